#pragma once

#include <QVector>

// A colour as its components in its colour space's order, alpha last: four
// for RGB (red, green, blue, alpha), two for grey (white, alpha).
class CGColor
{
public:
    CGColor() = default;
    static CGColor genericRGB(double red, double green, double blue, double alpha);
    static CGColor genericGray(double white, double alpha);

    int numberOfComponents() const { return m_components.size(); }
    const double *components() const { return m_components.constData(); }

private:
    QVector<double> m_components;
};
