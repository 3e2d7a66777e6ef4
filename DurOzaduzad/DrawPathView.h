/*
 * Declares the annotation view: a list of finished shapes and one current shape. It offers calls
 * that paint them live or, through drawFinishCommentInRect, with window-only conversion.
 */
#pragma once

#include "DrawPathInfo.h"
#include "NSView.h"

#include <QList>
#include <QPointer>

// The annotations over the selection, drawn in red.
class DrawPathView : public NSView
{
    Q_OBJECT
public:
    DrawPathView();

    // Returns a copy of the list, but the shapes themselves stay owned by the view.
    QList<DrawPathInfo *> rectArray() const { return m_rectArray; }
    void appendShape(DrawPathInfo *info);
    DrawPathInfo *currentInfo() const { return m_currentInfo; }
    void setCurrentInfo(DrawPathInfo *info);

    // A global rectangle in this view's coordinates.
    NSRect rectFromScreen(NSRect rect) const;
    void drawCommentInRect(NSRect rect);
    void drawFinishCommentInRect(NSRect rect);
    void drawShape(const DrawPathInfo *info, bool inBackground);

protected:
    void drawRect(NSRect dirtyRect) override;

private:
    QList<DrawPathInfo *> m_rectArray;
    // QPointer becomes null by itself if the shape is destroyed elsewhere.
    QPointer<DrawPathInfo> m_currentInfo;
};
