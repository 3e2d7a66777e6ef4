#pragma once

#include "NSView.h"

#include <QString>

// The size tip of the selection overlay: a rounded dark label.
class SimpleLabelView : public NSView
{
    Q_OBJECT
public:
    SimpleLabelView();

    QString text() const { return m_text; }
    void setText(const QString &text);

protected:
    void drawRect(NSRect dirtyRect) override;

private:
    QString m_text;
};
