#pragma once

#include <QString>
#include <QVariant>

#include <memory>

extern const char *const kCAMediaTimingFunctionLinear;
extern const char *const kCAMediaTimingFunctionEaseIn;
extern const char *const kCAMediaTimingFunctionEaseOut;
extern const char *const kCAMediaTimingFunctionEaseInEaseOut;
extern const char *const kCAMediaTimingFunctionDefault;

// A cubic Bézier easing curve from (0, 0) to (1, 1).
class CAMediaTimingFunction
{
public:
    static std::shared_ptr<CAMediaTimingFunction> functionWithName(const QString &name);
    CAMediaTimingFunction(double c1x, double c1y, double c2x, double c2y);

    QString name() const { return m_name; }
    // The eased progress for a linear progress t in [0, 1].
    double valueAt(double t) const;

private:
    QString m_name;
    double m_c1x, m_c1y, m_c2x, m_c2y;
};

// An animation of one property from an old value to the layer's new one.
class CAAnimation
{
public:
    virtual ~CAAnimation() = default;

    double duration = 0.25;
    std::shared_ptr<CAMediaTimingFunction> timingFunction;
    // Seconds on the monotonic clock; set when the animation is added.
    double beginTime = 0;

    static double currentMediaTime();
    // Eased progress in [0, 1] at a time on the monotonic clock.
    double progressAt(double time) const;
};

class CABasicAnimation : public CAAnimation
{
public:
    static std::shared_ptr<CABasicAnimation> animationWithKeyPath(const QString &keyPath);

    QString keyPath;
    QVariant fromValue;
    QVariant toValue;
};
