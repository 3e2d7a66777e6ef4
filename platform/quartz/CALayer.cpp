/*
 * Keeps a tree of layers whose properties may change on any thread while one widget paints the
 * tree. Each layer guards its state with its own recursive mutex. A change stores the value under
 * that lock, releases it, and then calls setNeedsDisplay, which climbs to the root and runs the
 * root's display handler. Animations live in a per-layer map keyed by property; they are started
 * through actionForKey and runActionForKey under the current transaction, and renderInContext
 * drops them once their time has passed.
 */
#include "CALayer.h"

#include "CATransaction.h"

#include <QPainter>

#include <algorithm>

CALayer::CALayer() = default;

CALayer::~CALayer()
{
    // Each child's back pointer is cleared first, so the child's own destructor does not try to
    // erase it from the vector being iterated.
    for (CALayer *l : m_sublayers) {
        l->m_superlayer = nullptr;
        delete l;
    }
    // A layer destroyed while attached removes itself from its parent's list, so the parent will
    // not delete it a second time.
    if (m_superlayer) {
        auto &siblings = m_superlayer->m_sublayers;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
}

CGRect CALayer::frame() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_frame;
}

void CALayer::setFrame(CGRect frame)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_frame = frame;
    }
    // Called after the lock is released, so the display handler runs without this layer locked.
    setNeedsDisplay();
}

CGRect CALayer::bounds() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return NSMakeRect(0, 0, m_frame.size.width, m_frame.size.height);
}

QColor CALayer::backgroundColor() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_backgroundColor;
}

void CALayer::setBackgroundColor(const QColor &color)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_backgroundColor = color;
    }
    setNeedsDisplay();
}

bool CALayer::isOpaque() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_opaque;
}

void CALayer::setOpaque(bool opaque)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_opaque = opaque;
}

std::vector<CALayer *> CALayer::sublayers() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_sublayers;
}

void CALayer::addSublayer(CALayer *layer)
{
    // The end index is taken from a copy of the list; insertSublayer clamps it again under the
    // lock.
    insertSublayer(layer, unsigned(sublayers().size()));
}

void CALayer::insertSublayer(CALayer *layer, unsigned index)
{
    // A null layer and insertion of a layer into itself are both ignored.
    if (!layer || layer == this)
        return;
    // Detaching first means a layer already under this one moves instead of appearing twice.
    // Inserting A of [A, B, C] at index 3 removes it, clamps 3 to 2, and yields [B, C, A].
    layer->removeFromSuperlayer();
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        index = std::min<unsigned>(index, unsigned(m_sublayers.size()));
        m_sublayers.insert(m_sublayers.begin() + index, layer);
        layer->m_superlayer = this;
    }
    setNeedsDisplay();
}

void CALayer::removeFromSuperlayer()
{
    CALayer *super = m_superlayer;
    if (!super)
        return;
    {
        // The sibling list belongs to the superlayer, so the superlayer's mutex is the one taken.
        std::lock_guard<std::recursive_mutex> lock(super->m_mutex);
        auto &siblings = super->m_sublayers;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
        m_superlayer = nullptr;
    }
    // The old parent is redrawn because this layer can no longer reach that tree's root.
    super->setNeedsDisplay();
}

std::shared_ptr<CAAnimation> CALayer::actionForKey(const QString &key)
{
    // With actions disabled, runActionForKey gets null and removes any running animation of the
    // key instead.
    if (CATransaction::disableActions())
        return nullptr;
    auto animation = CABasicAnimation::animationWithKeyPath(key);
    animation->duration = CATransaction::animationDuration();
    animation->timingFunction = CATransaction::animationTimingFunction();
    return animation;
}

void CALayer::addAnimation(std::shared_ptr<CAAnimation> animation, const QString &key)
{
    if (!animation)
        return;
    // The start time is stamped on insertion, so any beginTime set by the caller is overwritten. A
    // second animation under the same key replaces the first.
    animation->beginTime = CAAnimation::currentMediaTime();
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_animations.insert(key, std::move(animation));
    }
    setNeedsDisplay();
}

std::shared_ptr<CAAnimation> CALayer::animationForKey(const QString &key) const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_animations.value(key);
}

void CALayer::removeAllAnimations()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_animations.clear();
}

bool CALayer::hasRunningAnimations() const
{
    // An animation counts as running until beginTime + duration. Sublayers are searched
    // recursively while this layer stays locked.
    const double now = CAAnimation::currentMediaTime();
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (const auto &a : m_animations) {
        if (now < a->beginTime + a->duration)
            return true;
    }
    for (CALayer *l : m_sublayers) {
        if (l->hasRunningAnimations())
            return true;
    }
    return false;
}

void CALayer::runActionForKey(const QString &key, const QVariant &from, const QVariant &to)
{
    std::shared_ptr<CAAnimation> action = actionForKey(key);
    // A subclass action may arrive with its own values; only the ones it left invalid are filled
    // with the old and new property values.
    if (auto *basic = dynamic_cast<CABasicAnimation *>(action.get())) {
        if (!basic->fromValue.isValid())
            basic->fromValue = from;
        if (!basic->toValue.isValid())
            basic->toValue = to;
    }
    if (action) {
        addAnimation(action, key);
    } else {
        // A change without an action replaces any animation of the property.
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_animations.remove(key);
    }
}

void CALayer::setDisplayHandler(std::function<void()> handler)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_displayHandler = std::move(handler);
}

void CALayer::setNeedsDisplay()
{
    // The display handler lives on the root only, so the walk first goes up the superlayer chain.
    CALayer *root = this;
    while (root->m_superlayer)
        root = root->m_superlayer;
    std::function<void()> handler;
    {
        std::lock_guard<std::recursive_mutex> lock(root->m_mutex);
        // The handler is copied under the root's lock and called after the lock is released, so it
        // may itself lock layers or replace the handler.
        handler = root->m_displayHandler;
    }
    if (handler)
        handler();
}

void CALayer::renderInContext(QPainter *painter)
{
    // The whole subtree is drawn under this layer's lock, so a property set elsewhere waits until
    // drawing finishes. The time is read once, so drawing and pruning use the same now.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const double now = CAAnimation::currentMediaTime();
    // save and restore keep this layer's translation from leaking to its siblings, while each
    // sublayer's frame is taken relative to this layer's origin.
    painter->save();
    painter->translate(m_frame.origin.x, m_frame.origin.y);
    const QRectF local(0, 0, m_frame.size.width, m_frame.size.height);
    if (m_backgroundColor.isValid())
        painter->fillRect(local, m_backgroundColor);
    drawInContext(painter, now);
    // Sublayers are drawn after this layer's content and in list order, so later sublayers cover
    // earlier ones.
    for (CALayer *l : m_sublayers)
        l->renderInContext(painter);
    // Finished animations leave the model value on screen.
    for (auto it = m_animations.begin(); it != m_animations.end();) {
        // Pruning happens after drawing with the same now, so drawInContext still sees an
        // animation during the frame in which it ends.
        if (now >= (*it)->beginTime + (*it)->duration)
            it = m_animations.erase(it);
        else
            ++it;
    }
    painter->restore();
}
