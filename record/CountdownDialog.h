#pragma once

#include <QDialog>

namespace Ui { class CountdownDialog; }
class WindowShapeMask;

// The see-through window that plays the start countdown. The recording flow
// owns the timing and hands it one frame after another.
class CountdownDialog : public QDialog
{
    Q_OBJECT

public:
    explicit CountdownDialog(QWidget *parent = nullptr);
    ~CountdownDialog() override;

    // Shows one frame scaled to the label and lets pending events run so the
    // frame is painted while the caller's loop holds the event loop.
    // Returns 0, or -1 when the image cannot be read.
    int showImage(const QString &path);

private:
    Ui::CountdownDialog *ui;
    WindowShapeMask *shape = nullptr;
};
