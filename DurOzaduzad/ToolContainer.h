#pragma once

#include "NSView.h"

#include <QList>
#include <functional>

class ImageButton;

// The toolbar under the selection. All seven buttons are made; only OK is
// laid out and shown.
class ToolContainer : public NSView
{
    Q_OBJECT
public:
    ToolContainer();

    // Button tags: 0 cancel, 1 OK, 2 rectangle, 3 ellipse, 4 arrow, 5 pen, 6 text.
    std::function<void(qint64)> toolClick;

    ImageButton *cancelButton = nullptr;
    ImageButton *okButton = nullptr;
    ImageButton *rectButton = nullptr;
    ImageButton *ellipseButton = nullptr;
    ImageButton *arrowButton = nullptr;
    ImageButton *penButton = nullptr;
    ImageButton *textButton = nullptr;
    QList<ImageButton *> tools;

    // Lays the shown buttons out after the frame changes.
    void setFrame(NSRect frame);
    void onToolClick(ImageButton *sender);
    void mouseDown(const NSEvent &event) override;

protected:
    void drawRect(NSRect dirtyRect) override;

private:
    void resetDrawingImages();
};
