#pragma once

// The one conversion between the three ways the recorder's platform names a
// place on the screens:
//  - Qt's global coordinates (logical pixels; a screen's top left is its
//    place on the X root, its size the X size over the scale factor);
//  - points: logical pixels with the origin at the top left of the primary
//    screen, y downwards. These are the window list's coordinates and the
//    recorder's own Qt rectangles; Cocoa's flip (y = H - y - height, H the
//    primary screen's height) is applied on top of them;
//  - X pixels on the root window, which is what a screen capture reads.
// Rectangles are half-open: a pixel belongs to the rectangle whose
// [left, right) x [top, bottom) holds its top left corner. The pointer names
// the pixel under it, so it is inside exactly the rectangles that pixel is in.

#include <QList>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QString>

class QScreen;

class ScreenGeometry
{
public:
    struct Display
    {
        QScreen *screen = nullptr;
        QRectF points; // its place in points
        QRect pixels;  // its place on the X root
    };

    // Every screen Qt reports, the primary one first.
    static QList<Display> displays();
    // The primary screen's top left in Qt's global coordinates.
    static QPointF primaryOrigin();
    // The primary screen's height in points, the height of every flip.
    static qreal primaryHeight();

    static QPointF pointsFromQt(const QPointF &global);
    static QRectF pointsFromQt(const QRectF &global);
    static QPointF qtFromPoints(const QPointF &points);
    static QRectF qtFromPoints(const QRectF &points);

    // X pixels of a rectangle in points, scaled by the screen that holds its
    // centre (the primary screen when none does); edges round to the nearest
    // pixel.
    static QRect pixelsFromPoints(const QRectF &points);
    // Points of a rectangle of X pixels, by the screen that holds its centre;
    // unrounded, so that pixelsFromPoints gives the same pixels back.
    static QRectF pointsFromPixels(const QRect &pixels);
    // The point (whole points from its screen's corner) whose square holds
    // the X pixel: at a scale factor several pixels share one point.
    static QPointF pointOfPixel(const QPoint &pixel);

    // The name of the environment variable that hands the screens to the
    // ffmpeg front end, and its value: one entry per screen, the primary
    // first, separated by ";", each "x y w h X Y W H" with the screen's
    // place in points and on the X root.
    static const char *frontEndVariable();
    static QString frontEndLayout();
};
