#pragma once

#include "AppKitGeometry.h"

#include <QByteArray>
#include <QImage>
#include <QString>

// A bitmap image with a size in points (the pixel size divided by the scale).
class NSImage
{
public:
    NSImage() = default;
    NSImage(const QImage &pixels, NSSize pointSize);
    // Loads ":/bundle/<name>" (and "<name>.png"): the images the native-side
    // code takes from the application bundle. Null when there is none.
    static NSImage imageNamed(const QString &name);

    bool isValid() const { return !m_pixels.isNull(); }
    NSSize size() const { return m_size; }
    void setSize(NSSize s) { m_size = s; }
    const QImage &pixels() const { return m_pixels; }
    QByteArray PNGRepresentation() const;

private:
    QImage m_pixels;
    NSSize m_size;
};
