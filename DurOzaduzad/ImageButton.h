#pragma once

#include "NSImage.h"
#include "NSView.h"

#include <functional>

// An image that acts on the press itself: no tracking, no highlight.
class ImageButton : public NSView
{
    Q_OBJECT
public:
    ImageButton();

    NSImage image() const { return m_image; }
    void setImage(const NSImage &image);
    long tag() const { return m_tag; }
    void setTag(long tag) { m_tag = tag; }
    // The target's action, sent with this button.
    void setAction(std::function<void(ImageButton *)> action) { m_action = std::move(action); }

    void mouseDown(const NSEvent &event) override;

protected:
    void drawRect(NSRect dirtyRect) override;

private:
    NSImage m_image;
    long m_tag = 0;
    std::function<void(ImageButton *)> m_action;
};
