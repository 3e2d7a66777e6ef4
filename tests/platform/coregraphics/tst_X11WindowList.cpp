// The window list read from a real X server (the test script's private
// display): a few windows of this process, made with xcb, come back front to
// back with their bounds, names, owner and layer.
#include "CGWindow.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QtTest>
#include <xcb/xcb.h>

class tst_X11WindowList : public QObject
{
    Q_OBJECT
private slots:
    void realWindows();
};

namespace {

xcb_window_t makeWindow(xcb_connection_t *c, xcb_screen_t *s, int x, int y, int w, int h,
                        const QByteArray &name, bool overrideRedirect)
{
    const xcb_window_t win = xcb_generate_id(c);
    const uint32_t values[] = {overrideRedirect ? 1u : 0u};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, win, s->root, int16_t(x), int16_t(y), uint16_t(w),
                      uint16_t(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual,
                      XCB_CW_OVERRIDE_REDIRECT, values);
    if (!name.isEmpty())
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            uint32_t(name.size()), name.constData());
    xcb_map_window(c, win);
    return win;
}

} // namespace

void tst_X11WindowList::realWindows()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("needs the test script's private X display");
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    QVERIFY(!xcb_connection_has_error(c));
    xcb_screen_t *s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;

    // Mapped in this order, so without a window manager the last is in front.
    const xcb_window_t back = makeWindow(c, s, 10, 20, 300, 200, "Back window", false);
    const xcb_window_t front = makeWindow(c, s, 50, 60, 320, 240, "Front window", false);
    const xcb_window_t menu = makeWindow(c, s, 70, 80, 100, 50, QByteArray(), true);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); // round trip: all made

    const QList<QVariantMap> list =
        CGWindowListCopyWindowInfo(kCGWindowListOptionOnScreenOnly, kCGNullWindowID);
    QMap<uint32_t, int> position;
    QMap<uint32_t, QVariantMap> info;
    for (int i = 0; i < list.size(); ++i) {
        const uint32_t id = list[i].value(kCGWindowNumber).toUInt();
        position[id] = i;
        info[id] = list[i];
    }
    for (xcb_window_t w : {back, front, menu})
        QVERIFY2(info.contains(w), qPrintable(QString("window %1 missing").arg(w)));

    // Front to back.
    QVERIFY(position[menu] < position[front]);
    QVERIFY(position[front] < position[back]);

    QRectF bounds;
    QVERIFY(CGRectMakeWithDictionaryRepresentation(info[front].value(kCGWindowBounds).toMap(), &bounds));
    QCOMPARE(bounds, QRectF(50, 60, 320, 240));
    QCOMPARE(info[front].value(kCGWindowName).toString(), QString("Front window"));
    QCOMPARE(info[back].value(kCGWindowName).toString(), QString("Back window"));
    QVERIFY(!info[menu].contains(kCGWindowName));

    // Owned by this process, found through the X-Resource extension.
    for (xcb_window_t w : {back, front, menu}) {
        QCOMPARE(info[w].value(kCGWindowOwnerPID).toLongLong(), QCoreApplication::applicationPid());
        QCOMPARE(info[w].value(kCGWindowOwnerName).toString(),
                 QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    }
    QCOMPARE(info[front].value(kCGWindowLayer).toInt(), 0);
    QCOMPARE(info[menu].value(kCGWindowLayer).toInt(), 101);

    // Raising the back window brings it to the front of the list.
    const uint32_t above[] = {XCB_STACK_MODE_ABOVE};
    xcb_configure_window(c, back, XCB_CONFIG_WINDOW_STACK_MODE, above);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    const QList<QVariantMap> again =
        CGWindowListCopyWindowInfo(kCGWindowListOptionOnScreenOnly, kCGNullWindowID);
    int backAt = -1, frontAt = -1;
    for (int i = 0; i < again.size(); ++i) {
        const uint32_t id = again[i].value(kCGWindowNumber).toUInt();
        if (id == back)
            backAt = i;
        if (id == front)
            frontAt = i;
    }
    QVERIFY(backAt >= 0 && backAt < frontAt);

    xcb_disconnect(c);
}

QTEST_MAIN(tst_X11WindowList)
#include "tst_X11WindowList.moc"
