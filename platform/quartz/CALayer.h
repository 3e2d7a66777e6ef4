#pragma once

#include "AppKitGeometry.h"
#include "CAAnimation.h"

#include <QColor>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QPainter;

// A layer: a rectangle of content drawn by a widget. Coordinates are Cocoa's
// (origin at the bottom left); the painter handed to renderInContext must be
// set up that way, as a view's drawRect painter is. Colours are QColor, an
// invalid QColor meaning no colour. A layer owns its sublayers. Properties
// may be set from any thread; the root's display handler is then called so
// that the hosting widget repaints on its own thread.
class CALayer
{
public:
    CALayer();
    virtual ~CALayer();
    CALayer(const CALayer &) = delete;
    CALayer &operator=(const CALayer &) = delete;

    CGRect frame() const;
    void setFrame(CGRect frame);
    CGRect bounds() const;

    QColor backgroundColor() const;
    void setBackgroundColor(const QColor &color);
    bool isOpaque() const;
    void setOpaque(bool opaque);

    CALayer *superlayer() const { return m_superlayer; }
    std::vector<CALayer *> sublayers() const;
    void addSublayer(CALayer *layer);
    void insertSublayer(CALayer *layer, unsigned index);
    // Gives up the layer; the caller owns it again.
    void removeFromSuperlayer();

    // The action for a changed property, null for none. The base gives a
    // basic animation under the current transaction unless actions are off.
    virtual std::shared_ptr<CAAnimation> actionForKey(const QString &key);
    void addAnimation(std::shared_ptr<CAAnimation> animation, const QString &key);
    std::shared_ptr<CAAnimation> animationForKey(const QString &key) const;
    void removeAllAnimations();
    // Whether any animation of this layer or its sublayers is still running.
    bool hasRunningAnimations() const;

    // Called when the layer tree needs to be drawn again (root layer only).
    void setDisplayHandler(std::function<void()> handler);
    void setNeedsDisplay();

    // Draws the layer and its sublayers; the painter's origin is the
    // superlayer's.
    void renderInContext(QPainter *painter);

protected:
    // Draws the layer's own content in its bounds.
    virtual void drawInContext(QPainter *painter, double now) {}
    // Runs the property's action, if any, for a change from the old value.
    void runActionForKey(const QString &key, const QVariant &from, const QVariant &to);

    mutable std::recursive_mutex m_mutex;

private:
    CGRect m_frame = NSZeroRect;
    QColor m_backgroundColor;
    bool m_opaque = false;
    CALayer *m_superlayer = nullptr;
    std::vector<CALayer *> m_sublayers;
    QMap<QString, std::shared_ptr<CAAnimation>> m_animations;
    std::function<void()> m_displayHandler;
};
