#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>

#include "SnipOverlay.h"

// Qt entry to the area chooser: opens the full-screen selection overlay and
// reports the chosen rectangle (Qt screen coordinates) or a cancel.
class SnipChoose : public QObject
{
    Q_OBJECT

public:
    SnipChoose();
    ~SnipChoose() override;

    // Opens the chooser; while one is already open it opens nothing new.
    void startChoose();

    // The overlay currently open, if any (for tests and diagnostics).
    SnipOverlay *overlay() const { return m_overlay; }

signals:
    void chooseConfirm(QRect rect);
    void chooseCancel();

private:
    QPointer<SnipOverlay> m_overlay;
};
