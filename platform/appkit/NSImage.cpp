/*
 * Loads images from the resource bundle and encodes them as PNG. An image's point size is its
 * pixel size divided by its device pixel ratio.
 */
#include "NSImage.h"

#include <QBuffer>
#include <QFile>

NSImage::NSImage(const QImage &pixels, NSSize pointSize) : m_pixels(pixels), m_size(pointSize) {}

NSImage NSImage::imageNamed(const QString &name)
{
    for (const QString &path : {QStringLiteral(":/bundle/") + name, QStringLiteral(":/bundle/") + name + ".png"}) {
        if (!QFile::exists(path))
            continue;
        QImage img(path);
        if (!img.isNull())
            return NSImage(img, NSMakeSize(img.width() / img.devicePixelRatio(), img.height() / img.devicePixelRatio()));
    }
    return NSImage();
}

QByteArray NSImage::PNGRepresentation() const
{
    QByteArray bytes;
    // A null image gives an empty byte array, with nothing encoded.
    if (m_pixels.isNull())
        return bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    m_pixels.save(&buf, "PNG");
    return bytes;
}
