#pragma once

#include <QObject>
#include <QRectF>

class QWidget;

// Qt entry to the area chooser: opens the native full-screen selection
// overlay and reports the chosen rectangle (Qt screen coordinates) or a cancel.
// A rectangle drawn by hand is whole points; a picked window at a scale
// factor may begin or end inside a point, and is reported so, unrounded.
class SnipChoose : public QObject
{
    Q_OBJECT

public:
    SnipChoose();

    // Installs this chooser's callbacks and opens the overlay; while one is
    // already open it opens nothing new, but the callbacks are replaced.
    void startChoose();

    // The first screen's panel of the overlay while one is open, else null
    // (for tests and diagnostics).
    QWidget *overlay() const;

    // The confirm handler, given the rectangle in Cocoa global coordinates.
    void confirmCocoaRect(double x, double y, double width, double height);

signals:
    void chooseConfirm(QRectF rect);
    void chooseCancel();
};
