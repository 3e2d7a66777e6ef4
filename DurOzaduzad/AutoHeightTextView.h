#pragma once

#include <QTextEdit>

// The entry box of a text annotation: a Qt text editor with the overlay's
// look (clear background, a thin red border, red text and caret in the
// system font of 14 points, no inset). It has no behaviour of its own.
class AutoHeightTextView : public QTextEdit
{
    Q_OBJECT
public:
    explicit AutoHeightTextView(QWidget *parent = nullptr);

    static constexpr double kBorderWidth = 0.5;

protected:
    void paintEvent(QPaintEvent *event) override;
};
