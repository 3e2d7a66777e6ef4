#pragma once

#include <QObject>
#include <QRect>

class QWidget;

// Qt entry to the area chooser: opens the native full-screen selection
// overlay and reports the chosen rectangle (Qt screen coordinates) or a cancel.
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
    void confirmCocoaRect(int x, int y, int width, int height);

signals:
    void chooseConfirm(QRect rect);
    void chooseCancel();
};
