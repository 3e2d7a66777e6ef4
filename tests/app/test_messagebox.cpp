/*
 * Tests the message box by building each kind and checking its texts, captions, colours, icon,
 * window flags, title and size. It also runs the box modally to see what each button, the close
 * button and Escape return, and checks that an unknown kind keeps the form's placeholders.
 * Dragging must move the box only when pressed in its top rows. The language set when a box is
 * constructed decides its texts, so tests switch language before building and set it back right
 * after.
 */
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "LanguageText.h"
#include "MyMessageBox.h"
#include "TestHome.h"

namespace {
// Runs the box modally and performs the action once it is shown.
int runBox(MyMessageBox &box, const std::function<void()> &action)
{
    // A zero delay queues the action into the event loop that exec starts, because exec blocks
    // until the box closes; QTRY_VERIFY then waits until the box is visible before acting.
    QTimer::singleShot(0, &box, [&box, action]() {
        QTRY_VERIFY(box.isVisible());
        action();
    });
    // exec's return value is the result code that results() compares against each row.
    return box.exec();
}
} // namespace

class TestMessageBox : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void kinds_data();
    void kinds();
    void results_data();
    void results();
    void englishKindZero();
    void unknownKindKeepsPlaceholders();
    void dragsOnlyByTitleStrip_data();
    void dragsOnlyByTitleStrip();
};

void TestMessageBox::initTestCase()
{
    // Language 0 is the default for every test, and tests that switch to language 2 restore it
    // right after constructing their box.
    setLanguage(0);
}

void TestMessageBox::kinds_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right");
    QTest::addColumn<QString>("rightColour");

    const QString ask = QStringLiteral("您的授权不完整,将影响您使用，请允许%1权限");
    QTest::newRow("0 close") << 0 << "温馨提示" << "软件关闭后将结束当前工作进程，确定要退出吗？" << "确定" << "取消" << "#2588FF";
    QTest::newRow("2 screen") << 2 << "温馨提示" << ask.arg(QStringLiteral("屏幕录制")) << "取消" << "打开设置" << "#DBB06B";
    QTest::newRow("3 mic") << 3 << "温馨提示" << ask.arg(QStringLiteral("麦克风")) << "取消" << "打开设置" << "#DBB06B";
    QTest::newRow("4 access") << 4 << "温馨提示" << ask.arg(QStringLiteral("辅助功能")) << "取消" << "打开设置" << "#DBB06B";
    QTest::newRow("5 install") << 5 << "温馨提示" << "请安装录制系统声音所需的声卡，拒绝您将无法使用声卡内录功能" << "拒绝" << "安装" << "#DBB06B";
    QTest::newRow("6 failed") << 6 << "温馨提示" << "安装失败，需要您的授权，请在隐私面板下方授权开发者安装声卡" << "取消" << "打开" << "#DBB06B";
}

void TestMessageBox::kinds()
{
    QFETCH(int, kind);
    QFETCH(QString, title);
    QFETCH(QString, body);
    QFETCH(QString, left);
    QFETCH(QString, right);
    QFETCH(QString, rightColour);

    // Kinds 2 to 6 keep their Chinese texts in any language.
    setLanguage(2);
    MyMessageBox box(kind, nullptr);
    setLanguage(0);
    // Kind 0 built under language 2 comes out in English, as englishKindZero checks, so its
    // Chinese title is read from a box built under language 0 instead.
    if (kind == 0) {
        MyMessageBox chinese(kind, nullptr);
        QCOMPARE(chinese.findChild<QLabel *>("labelTitle")->text(), title);
    } else {
        QCOMPARE(box.findChild<QLabel *>("labelTitle")->text(), title);
        QCOMPARE(box.findChild<QLabel *>("labelBody")->text(), body);
        QCOMPARE(box.findChild<QPushButton *>("btnOK")->text(), left);
        QCOMPARE(box.findChild<QPushButton *>("btnBack")->text(), right);
    }
    // This box is built under language 0, so every row, kind 0 included, must show the Chinese
    // texts. The right button's style sheet carries the row's colour: blue for kind 0 and gold for
    // kinds 2 to 6.
    MyMessageBox shown(kind, nullptr);
    QCOMPARE(shown.findChild<QLabel *>("labelBody")->text(), body);
    QCOMPARE(shown.findChild<QPushButton *>("btnOK")->text(), left);
    QCOMPARE(shown.findChild<QPushButton *>("btnBack")->text(), right);
    QVERIFY(shown.findChild<QPushButton *>("btnBack")->styleSheet().contains(rightColour));
    QVERIFY(shown.findChild<QLabel *>("labelIcon")->styleSheet().contains(":/label/label/icon_Information.png"));
    // Masking first lets the box carry other flags too, while both Tool and FramelessWindowHint
    // must be set.
    QCOMPARE(shown.windowFlags() & (Qt::Tool | Qt::FramelessWindowHint), Qt::Tool | Qt::FramelessWindowHint);
    QCOMPARE(shown.windowTitle(), QStringLiteral("塔沃屏幕录像工具"));
    QCOMPARE(shown.size(), QSize(560, 281));
}

void TestMessageBox::results_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("result");
    // Kinds 0 and 3 put different captions on the same two buttons, yet in both the left button
    // returns 0 and the right returns 1. The close button and Escape also return 0.
    for (int kind : {0, 3}) {
        const QByteArray k = QByteArray::number(kind);
        QTest::newRow(k + " left") << kind << "btnOK" << 0;
        QTest::newRow(k + " right") << kind << "btnBack" << 1;
        QTest::newRow(k + " close") << kind << "btnMsgClose" << 0;
        QTest::newRow(k + " escape") << kind << "escape" << 0;
    }
}

void TestMessageBox::results()
{
    QFETCH(int, kind);
    QFETCH(QString, how);
    QFETCH(int, result);
    MyMessageBox box(kind, nullptr);
    const int got = runBox(box, [&]() {
        // Escape is sent to the box itself, while the other rows click the push button whose
        // object name is in the row.
        if (how == QLatin1String("escape"))
            QTest::keyClick(&box, Qt::Key_Escape);
        else
            QTest::mouseClick(box.findChild<QPushButton *>(how), Qt::LeftButton);
    });
    QCOMPARE(got, result);
}

void TestMessageBox::englishKindZero()
{
    setLanguage(2);
    MyMessageBox box(0, nullptr);
    setLanguage(0);
    QCOMPARE(box.findChild<QLabel *>("labelTitle")->text(), QStringLiteral("Tips"));
    QCOMPARE(box.findChild<QLabel *>("labelBody")->text(), QStringLiteral("Current work will be stopped. Are you sure to exit？"));
    QCOMPARE(box.findChild<QPushButton *>("btnOK")->text(), QStringLiteral("Confirm"));
    QCOMPARE(box.findChild<QPushButton *>("btnBack")->text(), QStringLiteral("Cancel"));
}

void TestMessageBox::unknownKindKeepsPlaceholders()
{
    // Kind 1 has no row in kinds_data, and its box keeps empty labels, no icon style and the
    // form's "PushButton" captions.
    MyMessageBox box(1, nullptr);
    QCOMPARE(box.findChild<QLabel *>("labelTitle")->text(), QString());
    QCOMPARE(box.findChild<QLabel *>("labelBody")->text(), QString());
    QCOMPARE(box.findChild<QLabel *>("labelIcon")->styleSheet(), QString());
    QCOMPARE(box.findChild<QPushButton *>("btnOK")->text(), QStringLiteral("PushButton"));
    QCOMPARE(box.findChild<QPushButton *>("btnBack")->text(), QStringLiteral("PushButton"));
}

void TestMessageBox::dragsOnlyByTitleStrip_data()
{
    QTest::addColumn<int>("pressY");
    QTest::addColumn<bool>("moves");
    // Rows at y 33 and 34 bracket the edge: a press at y 33 starts a drag and one at y 34 does
    // not, so the strip covers y 0 to 33.
    QTest::newRow("in strip") << 10 << true;
    QTest::newRow("last strip row") << 33 << true;
    QTest::newRow("below strip") << 34 << false;
    QTest::newRow("body") << 150 << false;
}

void TestMessageBox::dragsOnlyByTitleStrip()
{
    QFETCH(int, pressY);
    QFETCH(bool, moves);
    MyMessageBox box(0, nullptr);
    box.move(200, 200);
    box.show();
    // Waiting for exposure makes pos() and mapToGlobal reflect the window as actually placed at
    // 200,200.
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    const QPoint start = box.pos();

    // Synthetic events at the box itself, as the toolkit delivers presses
    // that no child takes.
    const QPoint local(5, pressY);
    const QPoint global = box.mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&box, &press);
    QMouseEvent move(QEvent::MouseMove, local + QPoint(40, 30), global + QPoint(40, 30), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&box, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global + QPoint(40, 30), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(&box, &release);

    // A drag moves the box by the pointer's own offset, 40 right and 30 down; otherwise the box
    // stays where it started.
    QCOMPARE(box.pos(), moves ? start + QPoint(40, 30) : start);
}

SR_TEST_MAIN(TestMessageBox)
#include "test_messagebox.moc"
