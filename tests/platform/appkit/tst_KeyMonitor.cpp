// Global and local key-down monitors on a private X display, driven by
// synthetic key presses from another client.
#include "NSEvent.h"
#include "PrivateDisplay.h"
#include "XRawKeyObserver.h"

#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QtTest>

class KeyMonitorTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void keyCodes_data();
    void keyCodes();
    void optionFlag();
    void ownWindowKeyReportedOnce();

private:
    void settle(int ms = 150)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    QList<NSEvent> m_global;
    QList<NSEvent> m_local;
};

void KeyMonitorTest::initTestCase()
{
    NSEvent::addGlobalMonitorForEventsMatchingMask(NSEventMaskKeyDown,
                                                   [this](const NSEvent &e) { m_global << e; });
    NSEvent::addLocalMonitorForEventsMatchingMask(NSEventMaskKeyDown, [this](NSEvent *e) {
        m_local << *e;
        return e;
    });
    QVERIFY(NSEvent::globalKeyObservationActive());
    settle();
}

void KeyMonitorTest::keyCodes_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("code");
    QTest::newRow("a") << "a" << 0;
    QTest::newRow("s") << "s" << 1;
    QTest::newRow("z") << "z" << 6;
    QTest::newRow("q") << "q" << 12;
    QTest::newRow("m") << "m" << 46;
    QTest::newRow("1") << "1" << 18;
    QTest::newRow("5") << "5" << 23;
    QTest::newRow("0") << "0" << 29;
    QTest::newRow("F1") << "F1" << 122;
    QTest::newRow("F4") << "F4" << 118;
    QTest::newRow("F5") << "F5" << 96;
    QTest::newRow("F12") << "F12" << 111;
    QTest::newRow("space") << "space" << 49;
    QTest::newRow("Escape") << "Escape" << 53;
    QTest::newRow("Return") << "Return" << 36;
    QTest::newRow("Left") << "Left" << 123;
}

void KeyMonitorTest::keyCodes()
{
    QFETCH(QString, key);
    QFETCH(int, code);
    m_global.clear();
    QSignalSpy released(XRawKeyObserver::instance(), &XRawKeyObserver::keyReleased);
    QCOMPARE(xdotool("key " + key.toStdString()), 0);
    // The release comes after every report of the press.
    QTRY_COMPARE_WITH_TIMEOUT(released.size(), 1, 5000);
    QCOMPARE(m_global.size(), 1);
    QCOMPARE(m_global[0].type(), NSEventTypeKeyDown);
    QCOMPARE(int(m_global[0].keyCode()), code);
    QCOMPARE(m_global[0].modifierFlags() & NSEventModifierFlagOption, 0ul);
}

void KeyMonitorTest::optionFlag()
{
    m_global.clear();
    QCOMPARE(xdotool("key alt+F1"), 0);
    // The Alt key itself is a key press too (code 58), without the flag.
    QTRY_COMPARE_WITH_TIMEOUT(m_global.size(), 2, 2000);
    QCOMPARE(int(m_global[0].keyCode()), 58);
    QCOMPARE(int(m_global[1].keyCode()), 122);
    QVERIFY(m_global[1].modifierFlags() & NSEventModifierFlagOption);

    m_global.clear();
    QCOMPARE(xdotool("key alt+shift+F1"), 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_global.size(), 3, 2000);
    QVERIFY(m_global[2].modifierFlags() & NSEventModifierFlagOption);
    QVERIFY(m_global[2].modifierFlags() & NSEventModifierFlagShift);

    m_global.clear();
    QCOMPARE(xdotool("key F1"), 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_global.size(), 1, 2000);
    QCOMPARE(m_global[0].modifierFlags() & NSEventModifierFlagOption, 0ul);
}

void KeyMonitorTest::ownWindowKeyReportedOnce()
{
    QLineEdit edit;
    edit.resize(200, 30);
    edit.show();
    edit.activateWindow();
    edit.setFocus();
    QVERIFY(QTest::qWaitForWindowActive(&edit));
    settle();
    m_global.clear();
    m_local.clear();
    QSignalSpy released(XRawKeyObserver::instance(), &XRawKeyObserver::keyReleased);
    QCOMPARE(xdotool("key x"), 0);
    // The widget has had the press and the observer the release, which
    // comes after every report of the press.
    QTRY_COMPARE_WITH_TIMEOUT(edit.text(), QString("x"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(released.size(), 1, 5000);
    // Seen by the root-window observer, not again by the local monitor, and
    // not taken from the focused widget.
    QCOMPARE(m_global.size(), 1);
    QCOMPARE(int(m_global[0].keyCode()), 7);
    QCOMPARE(m_local.size(), 0);
}

PRIVATE_DISPLAY_TEST_MAIN(KeyMonitorTest)

#include "tst_KeyMonitor.moc"
