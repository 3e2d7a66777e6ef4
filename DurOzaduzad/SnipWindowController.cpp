/*
 * Drives one screen's overlay through the capture states held in the shared manager.
 * startCaptureWithScreen snapshots the screen, dresses the panel and shows it. In state 1, mouse
 * moves pick the window under the pointer, and a notification tells the controllers on other
 * screens when the pointer leaves. A press moves to state 2, dragging to 3 and release to 4, where
 * presses move or resize the selection; a drawing tool sets 5, where presses draw annotations.
 * redrawView hands the selection to the view on a later event-loop turn.
 */
#include "SnipWindowController.h"

#include "AutoHeightTextView.h"
#include "CGWindow.h"
#include "DrawPathInfo.h"
#include "DrawPathView.h"
#include "SnipManager.h"
#include "SnipUtil.h"
#include "SnipView.h"
#include "ToolContainer.h"

#include <QDebug>
#include <cmath>
#include <QPainter>
#include <QTimer>
#include <QWidget>

SnipWindowController::SnipWindowController() = default;

SnipWindowController::~SnipWindowController()
{
    if (m_observer >= 0)
        NSNotificationCenter::defaultCenter()->removeObserver(m_observer);
    // The panel's widget is the view's; the panel goes with it.
    if (SnipWindow *w = snipWindow()) {
        if (QWidget *host = w->hostWidget())
            host->deleteLater();
        else
            w->deleteLater();
    }
}

SnipWindow *SnipWindowController::snipWindow() const
{
    return qobject_cast<SnipWindow *>(window());
}

NSRect SnipWindowController::screenFrame() const
{
    return m_screen.frame();
}

void SnipWindowController::showWindow()
{
    if (SnipWindow *w = snipWindow())
        w->makeKeyAndOrderFront();
}

void SnipWindowController::startCaptureWithScreen(const NSScreen &screen)
{
    m_screen = screen;
    doSnapshot(screen);
    SnipWindow *w = snipWindow();
    if (!w)
        return;
    w->setBackgroundPattern(darkImage);
    w->setFrame(screen.frame(), true, false);
    snipView = qobject_cast<SnipView *>(w->contentView());
    // The controller is its own guard, so the panel stops forwarding mouse events once the
    // controller is destroyed.
    w->setMouseDelegate(this, this);
    if (snipView) {
        snipView->setupTrackingArea(screen.frame());
        snipView->resetCursorRects();
    }
    m_observer = NSNotificationCenter::defaultCenter()->addObserver(
        kNotifyMouseLocationChange, nullptr, [this](const NSNotification &n) { onNotifyMouseChange(n); });
    showWindow();
    captureAppScreen();
}

void SnipWindowController::doSnapshot(const NSScreen &screen)
{
    const QImage img = SnipUtil::screenShot(screen);
    const NSSize size = screen.frame().size;
    originImage = NSImage(img, size);
    // The premultiplied copy lets the painter compose onto it. SourceAtop keeps each pixel's alpha
    // and lays black at 0.33 opacity over it, which darkens the whole picture evenly.
    QImage dark = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (!dark.isNull()) {
        QPainter p(&dark);
        p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        p.fillRect(dark.rect(), QColor::fromRgbF(0, 0, 0, 0.33));
    }
    darkImage = NSImage(dark, size);
}

void SnipWindowController::captureAppScreen()
{
    SnipManager *manager = SnipManager::sharedInstance();
    const NSRect s = m_screen.frame();
    const NSPoint m = NSEvent::mouseLocation();
    // Falls back to the whole screen when no window matches. The first matching entry of arrayRect
    // wins, so its order decides between overlapping windows.
    captureWindowRect = s;
    for (const QVariantMap &info : manager->arrayRect) {
        QRectF bounds;
        CGRectMakeWithDictionaryRepresentation(info.value(QString::fromLatin1(kCGWindowBounds)).toMap(), &bounds);
        const NSRect r = SnipUtil::cgWindowRectToScreenRect(
            NSMakeRect(bounds.x(), bounds.y(), bounds.width(), bounds.height()));
        bool ok = false;
        const int layer = info.value(QString::fromLatin1(kCGWindowLayer)).toInt(&ok);
        const int32_t l = ok ? layer : 0;
        // Entries on a negative layer, or not under the pointer, are skipped; an entry without a
        // readable layer counts as layer 0.
        if (l < 0 || !SnipUtil::isPointInRect(m, r))
            continue;
        // Above layer 0, a window must be smaller in area than the screen; one as large as the
        // screen or larger is passed over.
        if (l > 0 && !(r.size.width * r.size.height < s.size.width * s.size.height))
            continue;
        captureWindowRect = r;
        break;
    }
    // With the pointer elsewhere, this screen drops its highlight and tells the other controllers.
    // It tags the notice with itself so that its own handler ignores it.
    if (SnipUtil::isPointInRect(m, s)) {
        redrawView(originImage);
    } else {
        redrawView(NSImage());
        QVariantMap info;
        info.insert(QStringLiteral("context"), QVariant::fromValue<QObject *>(this));
        NSNotificationCenter::defaultCenter()->postNotificationName(kNotifyMouseLocationChange, nullptr, info);
    }
}

void SnipWindowController::onNotifyMouseChange(const NSNotification &n)
{
    if (n.userInfo.value(QStringLiteral("context")).value<QObject *>() == this)
        return;
    // Acts only while the user is still picking a window; once a selection has begun, the other
    // screens stay as they are.
    if (SnipManager::sharedInstance()->captureState != 1)
        return;
    SnipWindow *w = snipWindow();
    if (!w || !w->isVisible())
        return;
    if (!SnipUtil::isPointInRect(NSEvent::mouseLocation(), m_screen.frame()))
        return;
    // The refresh runs on a later turn, and the weak pointer skips it if the controller has been
    // deleted by then.
    QPointer<SnipWindowController> weak(this);
    QTimer::singleShot(0, this, [weak] {
        if (!weak)
            return;
        weak->showWindow();
        weak->captureAppScreen();
    });
}

void SnipWindowController::redrawView(const NSImage &image)
{
    SnipWindow *w = snipWindow();
    if (!w)
        return;
    // Keeps the selection on this panel: a window that crosses into another screen is cut at the
    // panel's edge.
    captureWindowRect = NSIntersectionRect(captureWindowRect, w->frame());
    // Compares after truncation to whole points, so 10.2 and 10.7 count as the same and a change
    // under one point causes no redraw.
    const auto sameInts = [](NSRect a, NSRect b) {
        return int(a.origin.x) == int(b.origin.x) && int(a.origin.y) == int(b.origin.y)
            && int(a.size.width) == int(b.size.width) && int(a.size.height) == int(b.size.height);
    };
    // lastRect changes only when the deferred step below runs, so every call made before then is
    // compared with the older rectangle.
    if (image.isValid() && sameInts(lastRect, captureWindowRect))
        return;
    if (!image.isValid() && (!snipView || !snipView->image().isValid()))
        return;
    QTimer::singleShot(0, this, [this, image] {
        SnipWindow *win = snipWindow();
        if (!snipView || !win)
            return;
        snipView->setImage(image);
        snipView->setDrawingRect(win->convertRectFromScreen(captureWindowRect));
        snipView->setNeedsDisplay(true);
        lastRect = captureWindowRect;
    });
}

NSPoint SnipWindowController::dragPointCenter(int index) const
{
    return SnipView::handlePoint(index, captureWindowRect);
}

int SnipWindowController::dragDirectionFromPoint(NSPoint p) const
{
    const NSRect r = captureWindowRect;
    // For a selection 16 points or less across, any point inside means a move (8), since an
    // 8-point inset would leave little or nothing of it.
    if ((r.size.width <= 16 || r.size.height <= 16) && SnipUtil::isPointInRect(p, r))
        return 8;
    if (SnipUtil::isPointInRect(p, NSInsetRect(r, 8, 8)))
        return 8;
    if (!SnipUtil::isPointInRect(p, NSInsetRect(r, -8, -8)))
        return -1;
    // What remains is the 8-point band around the edge. There the nearest of the eight handles
    // wins, provided it lies less than 64 points away.
    double best = 64;
    int result = -1;
    for (int i = 0; i < 8; ++i) {
        const double d = SnipUtil::pointDistance(dragPointCenter(i), p);
        if (d < best) {
            best = d;
            result = i;
        }
    }
    return result;
}

void SnipWindowController::setupToolClick()
{
    if (!snipView || !snipView->toolContainer())
        return;
    QPointer<SnipWindowController> self(this);
    // Any button first commits a text being edited. Tag 0 ends the capture and tag 1 confirms.
    // Tags 2 to 6 set drawType 0 to 4 and enter state 5; the pen, tag 5, becomes drawType 3, the
    // type that collects points.
    snipView->toolContainer()->toolClick = [self](qint64 tag) {
        if (!self)
            return;
        self->endEditText();
        SnipManager *manager = SnipManager::sharedInstance();
        if (tag == 0) {
            manager->endCapture();
        } else if (tag == 1) {
            self->onOK();
        } else if (tag >= 2 && tag <= 6) {
            manager->drawType = int32_t(tag - 2);
            manager->captureState = 5;
            if (self->snipView) {
                self->snipView->setupDrawPath();
                self->snipView->setNeedsDisplay(true);
            }
        }
    };
}

void SnipWindowController::mouseDown(const NSEvent &event)
{
    SnipManager *manager = SnipManager::sharedInstance();
    const NSPoint m = NSEvent::mouseLocation();
    // Outside state 1, a double click confirms the selection first, and the handling below still
    // runs for the same press.
    if (event.clickCount() == 2) {
        qDebug() << "double click";
        if (manager->captureState != 1)
            onOK();
    }
    if (manager->captureState == 1) {
        qDebug() << "mouse down at" << m.x << m.y;
        manager->captureState = 2;
        startPoint = m;
        if (snipView)
            snipView->setupTool();
        setupToolClick();
    } else if (manager->captureState == 4) {
        qDebug() << "mouse down at" << m.x << m.y;
        startPoint = m;
        // dragWindowRect starts from the normalised selection, and the press is tested against
        // that rectangle to choose a handle or the body.
        captureWindowRect = SnipUtil::uniformRect(captureWindowRect);
        dragWindowRect = captureWindowRect;
        dragDirection = dragDirectionFromPoint(m);
    }
    if (manager->captureState != 5) {
        if (snipView)
            snipView->hideToolkit();
        return;
    }
    annotationDown(m);
}

void SnipWindowController::mouseDragged(const NSEvent &event)
{
    Q_UNUSED(event);
    SnipManager *manager = SnipManager::sharedInstance();
    SnipWindow *w = snipWindow();
    if (!w)
        return;
    const NSPoint m = NSEvent::mouseLocation();
    const int64_t state = manager->captureState;
    if (state == 2 || state == 3) {
        manager->captureState = 3;
        endPoint = m;
        // Unit rectangles at both points make the union cover both ends: from (10, 10) to (5, 20),
        // the selection is 6 by 11 at (5, 10).
        captureWindowRect = NSUnionRect(NSMakeRect(startPoint.x, startPoint.y, 1, 1),
                                        NSMakeRect(endPoint.x, endPoint.y, 1, 1));
        captureWindowRect = NSIntersectionRect(captureWindowRect, w->frame());
        qDebug() << "dragging out" << SnipUtil::stringFromRect(captureWindowRect);
        redrawView(originImage);
    } else if (state == 4 && dragDirection != -1) {
        endPoint = m;
        // The delta is counted from the previous event, because startPoint moves to endPoint after
        // each step; dragWindowRect thus gathers the motion bit by bit.
        const CGFloat dx = endPoint.x - startPoint.x;
        const CGFloat dy = endPoint.y - startPoint.y;
        NSRect r = dragWindowRect;
        const NSPoint origin0 = r.origin;
        switch (dragDirection) {
        // Each handle moves its own edges and keeps the opposite ones fixed: case 4 moves only the
        // edge at origin.x + width, and case 6 only the edge at origin.y. Edges that cross leave a
        // negative size, which uniformRect undoes below.
        case 0: r.origin.x += dx; r.size.width -= dx; r.size.height += dy; break;
        case 1: r.size.height += dy; break;
        case 2: r.size.width += dx; r.size.height += dy; break;
        case 3: r.origin.x += dx; r.size.width -= dx; break;
        case 4: r.size.width += dx; break;
        case 5: r.origin.x += dx; r.origin.y += dy; r.size.width -= dx; r.size.height -= dy; break;
        case 6: r.origin.y += dy; r.size.height -= dy; break;
        case 7: r.origin.y += dy; r.size.width += dx; r.size.height -= dy; break;
        case 8: r = NSOffsetRect(r, dx, dy); break;
        default: break;
        }
        const NSRect f = w->frame();
        // A moved selection is pushed back inside the panel at the same size: on a panel 1000
        // wide, x 950 with width 100 becomes 900. The anchor then lags the mouse, so the selection
        // moves back only once the mouse returns to where it met the edge.
        if (dragDirection == 8 && !NSContainsRect(f, r)) {
            r.origin.x = std::max(r.origin.x, f.origin.x);
            r.origin.y = std::max(r.origin.y, f.origin.y);
            if (r.origin.x > f.origin.x + f.size.width - r.size.width)
                r.origin.x = f.origin.x + f.size.width - r.size.width;
            if (r.origin.y > f.origin.y + f.size.height - r.size.height)
                r.origin.y = f.origin.y + f.size.height - r.size.height;
            // The anchor moves only as far as the rectangle really did.
            endPoint = NSMakePoint(startPoint.x + r.origin.x - origin0.x, startPoint.y + r.origin.y - origin0.y);
        }
        dragWindowRect = r;
        // Resizing stops at the smallest recordable size.
        NSRect copy = r;
        // A side shorter than kMinimumSide in either sign becomes kMinimumSide, so a width of -1
        // is stored as 2.
        if (std::abs(copy.size.width) < kMinimumSide)
            copy.size.width = kMinimumSide;
        if (std::abs(copy.size.height) < kMinimumSide)
            copy.size.height = kMinimumSide;
        captureWindowRect = SnipUtil::uniformRect(copy);
        startPoint = endPoint;
        if (snipView)
            snipView->showTip();
        redrawView(originImage);
    } else if (state == 5) {
        annotationDragged(m);
    }
}

void SnipWindowController::mouseUp(const NSEvent &event)
{
    Q_UNUSED(event);
    SnipManager *manager = SnipManager::sharedInstance();
    // A press, with or without a drag, ends in state 4, where the selection can be moved and
    // resized.
    if (manager->captureState == 2 || manager->captureState == 3) {
        manager->captureState = 4;
        if (snipView)
            snipView->setNeedsDisplay(true);
    }
    if (manager->captureState != 5) {
        if (snipView) {
            // The OK button only for a selection that can be recorded.
            if (canConfirm())
                snipView->showToolkit();
            else
                snipView->hideToolkit();
            snipView->hideTip();
            snipView->setNeedsDisplay(true);
        }
        return;
    }
    annotationUp(NSEvent::mouseLocation());
}

void SnipWindowController::mouseMoved(const NSEvent &event)
{
    Q_UNUSED(event);
    if (SnipManager::sharedInstance()->captureState == 1)
        captureAppScreen();
}

bool SnipWindowController::canConfirm() const
{
    return captureWindowRect.size.width >= kMinimumSide && captureWindowRect.size.height >= kMinimumSide;
}

void SnipWindowController::onOK()
{
    if (!canConfirm()) {
        qDebug() << "selection too small to record:" << SnipUtil::stringFromRect(captureWindowRect);
        return;
    }
    SnipManager::sharedInstance()->endCaptureRect(captureWindowRect);
    if (window())
        window()->orderOut();
}

void SnipWindowController::endEditText()
{
    // Runs only for the text tool while an editor sits in a view; otherwise there is nothing to
    // commit.
    if (SnipManager::sharedInstance()->drawType != 4 || !editTextView || !editTextView->parentWidget())
        return;
    NSView *box = NSView::viewForWidget(editTextView);
    const NSSize size = box->frame().size;
    box->removeFromSuperview();
    editTextView->hide();
    rectDrawing = false;
    // rectBeginPoint is the box's top-left corner, so the end lies one box width right and one box
    // height lower: a 120 by 24 box from (50, 300) ends at (170, 276).
    rectEndPoint = NSMakePoint(rectBeginPoint.x + size.width, rectBeginPoint.y - size.height);
    // The text becomes a shape of the annotation layer, drawn from now on.
    if (snipView && snipView->pathView())
        snipView->pathView()->appendShape(
            new DrawPathInfo(rectBeginPoint, rectEndPoint, editTextView->toPlainText(), 4));
    // Deleted later, so the QPointer in editTextView turns null once the event loop runs.
    editTextView->deleteLater();
    if (snipView)
        snipView->setNeedsDisplay(true);
}

void SnipWindowController::annotationDown(NSPoint m)
{
    if (!SnipUtil::isPointInRect(m, captureWindowRect))
        return;
    const bool text = SnipManager::sharedInstance()->drawType == 4;
    const bool editing = editTextView && editTextView->parentWidget();
    // While a text box is open, a press only commits it; the next press starts a new one.
    if (text && editing) {
        endEditText();
        return;
    }
    rectBeginPoint = m;
    rectDrawing = true;
    linePoints.clear();
    if (!text || !snipView)
        return;
    auto *edit = new AutoHeightTextView;
    NSView *box = NSView::viewForWidget(edit);
    snipView->addSubview(box);
    // The 120 by 24 box is centred vertically on the press, and rectBeginPoint is set to its top
    // edge: a press at y 300 gives a box from 288 to 312 and a begin point at 312.
    box->setFrame(NSMakeRect(m.x, m.y - 12, 120, 24));
    edit->show();
    edit->raise();
    rectBeginPoint = NSMakePoint(m.x, m.y + 12);
    edit->moveCursor(QTextCursor::Start);
    edit->setFocus();
    editTextView = edit;
}

static DrawPathInfo *shapeFrom(int32_t type, NSPoint begin, NSPoint end, const QList<NSPoint> &points)
{
    // The pen (type 3) is a path through the collected points; every other type is a shape between
    // two points.
    if (type == 3)
        return new DrawPathInfo(points, type);
    return new DrawPathInfo(begin, end, type);
}

void SnipWindowController::annotationDragged(NSPoint m)
{
    if (!rectDrawing || !snipView || !snipView->pathView())
        return;
    rectEndPoint = m;
    const int32_t type = SnipManager::sharedInstance()->drawType;
    // The pen keeps every point, while the other tools only move the end of their preview.
    if (type == 3)
        linePoints << m;
    // The preview is replaced on each move; only annotationUp adds a shape for good.
    snipView->pathView()->setCurrentInfo(shapeFrom(type, rectBeginPoint, rectEndPoint, linePoints));
    snipView->pathView()->setNeedsDisplay(true);
}

void SnipWindowController::annotationUp(NSPoint m)
{
    if (!rectDrawing || !snipView || !snipView->pathView())
        return;
    rectDrawing = false;
    rectEndPoint = m;
    const int32_t type = SnipManager::sharedInstance()->drawType;
    snipView->pathView()->appendShape(shapeFrom(type, rectBeginPoint, rectEndPoint, linePoints));
    snipView->setNeedsDisplay(true);
}
