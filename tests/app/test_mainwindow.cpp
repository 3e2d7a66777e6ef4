/*
 * Drives MainWindow directly: the frameless fixed-size window, its title bar and "more" menu,
 * language switching from that menu, menu entries that open product addresses read from the
 * language file, closing with and without a recording, minimise and restore signals from the
 * record panel, a delayed init, and dragging. UrlCatcher is registered as the handler for http,
 * https, file and ftp, so tests see which addresses would have opened while nothing is launched.
 * setText edits the copied language file before a window is built, and cleanup deletes the folder
 * so those edits do not reach later tests.
 */
#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "LanguageText.h"
#include "MainWindow.h"
#include "MyMessageBox.h"
#include "ScreenRecordWidget.h"
#include "TestHome.h"

// Catches what the window hands to the desktop to open.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Every URL handed over, in order; init empties it before each test.
    QList<QUrl> opened;
public slots:
    // setUrlHandler names this slot by the string "open", so it must stay a slot with this exact
    // signature.
    void open(const QUrl &url) { opened << url; }
};

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void buildsTitleBarAndMenu();
    void languageSwitchReappliesTexts_data();
    void languageSwitchReappliesTexts();
    void menuOpensOnlyWebAddresses_data();
    void menuOpensOnlyWebAddresses();
    void aboutUsWithoutABrowserIsTold();
    void sharedTextActsOnFirstRow_data();
    void sharedTextActsOnFirstRow();
    void closeWithoutRecordingQuits();
    void closeDuringRecording_data();
    void closeDuringRecording();
    void panelSignalsMinimiseAndRestore();
    void delayedInitAfterOneSecond();
    void dragsOnlyByTopRows();

private:
    QAction *menuAction(MainWindow &w, const QString &text);
    void setProductUrl(const QString &key, const QString &value);
    void setText(const QString &sectionKey, const QString &value);
    // Lives for the whole test run because initTestCase registers it as the URL handler.
    UrlCatcher catcher;
};

void TestMainWindow::initTestCase()
{
    // The application stylesheet is applied first so the windows are styled as in the program; a
    // missing resource fails the whole run.
    QFile qss(QStringLiteral(":/stylesheet.qss"));
    QVERIFY(qss.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromLatin1(qss.readAll()));
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    // Also catching file and ftp means an address that is wrongly passed on is recorded rather
    // than opened, which the refused rows check for.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("ftp"), &catcher, "open");
}

void TestMainWindow::init()
{
    setLanguage(0);
    catcher.opened.clear();
}

void TestMainWindow::cleanup()
{
    // Removes the copied files along with any setText edits, so the next test starts from the
    // bundled texts.
    QDir(languageDir()).removeRecursively();
}

QAction *TestMainWindow::menuAction(MainWindow &w, const QString &text)
{
    // Assumes btnMainMenu exists and carries a menu.
    QMenu *menu = w.findChild<QPushButton *>("btnMainMenu")->menu();
    // findChildren searches recursively, so entries in the language submenu are found too.
    const QList<QAction *> all = menu->findChildren<QAction *>();
    for (QAction *a : all) {
        // The action that owns the language submenu is skipped by the menu check; the first match
        // in child order wins, and nullptr means no match.
        if (a->text() == text && !a->menu())
            return a;
    }
    return nullptr;
}

void TestMainWindow::setProductUrl(const QString &key, const QString &value)
{
    setText(QStringLiteral("Product/") + key, value);
}

void TestMainWindow::setText(const QString &sectionKey, const QString &value)
{
    // The lookup makes sure the copied files exist before the current one is edited.
    langText(QStringLiteral("Sundry"), QStringLiteral("title")); // copies the files out
    QSettings s(currentLanguageFile(), QSettings::IniFormat);
    s.setIniCodec("UTF-8");
    // The change reaches disk when s is destroyed at the end of this function.
    s.setValue(sectionKey, value);
}

void TestMainWindow::buildsTitleBarAndMenu()
{
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Size, minimum and maximum are all 940x600, so the window cannot be resized.
    QCOMPARE(w.size(), QSize(940, 600));
    QCOMPARE(w.minimumSize(), QSize(940, 600));
    QCOMPARE(w.maximumSize(), QSize(940, 600));
    QVERIFY(w.windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(w.windowTitle(), QStringLiteral("塔沃屏幕录像工具"));
    QCOMPARE(w.findChild<QLabel *>("labelMainTitle")->text(), QStringLiteral("塔沃屏幕录像工具"));
    QVERIFY(!w.findChild<QPushButton *>("btnMainHome")->isVisible());
    QVERIFY(w.findChild<QPushButton *>("btnMainClose")->isVisible());
    QVERIFY(w.findChild<QPushButton *>("btnMainMin")->isVisible());
    QCOMPARE(w.findChild<QPushButton *>("btnMainClose")->toolTip(), langText("HomeView", "btnMainClose tooltip"));
    QVERIFY(!w.windowIcon().isNull());
    // Texts are applied to the record panel exactly once during construction.
    QCOMPARE(w.recordWidget()->initTextCalls, 1);

    QMenu *menu = w.findChild<QPushButton *>("btnMainMenu")->menu();
    QVERIFY(menu);
    QStringList texts;
    for (QAction *a : menu->actions())
        texts << a->text();
    // The fourth entry opens the language submenu and is compared with a literal, while the other
    // six come from HomeViewMenu keys.
    QCOMPARE(texts, QStringList({langText("HomeViewMenu", "popShowMore_VelTo_Contact"),
                                 langText("HomeViewMenu", "popShowMore_VelTo_ReportBug"),
                                 langText("HomeViewMenu", "popShowMore_VelTo_Homepage"), QStringLiteral("语言"),
                                 langText("HomeViewMenu", "popShowMore_About"),
                                 langText("HomeViewMenu", "popShowMore_QQGroup"),
                                 langText("HomeViewMenu", "popShowMore_Survey")}));
    QMenu *langMenu = menu->findChild<QMenu *>("langMenu");
    QVERIFY(langMenu);
    QStringList langs;
    // An icon marks the current language; appending "*" lets one comparison check both texts and
    // the mark, here on Simplified in row 1.
    for (QAction *a : langMenu->actions())
        langs << a->text() + (a->icon().isNull() ? QString() : QStringLiteral("*"));
    QCOMPARE(langs, QStringList({QStringLiteral("英语"), QStringLiteral("简体中文*"), QStringLiteral("繁体中文")}));
}

void TestMainWindow::languageSwitchReappliesTexts_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("markedRow");
    // The submenu lists English, Simplified and Traditional, so the marked row for languages 2, 0
    // and 1 is 0, 1 and 2.
    QTest::newRow("english") << "英语" << 2 << "Tawo Screen Recorder" << 0;
    QTest::newRow("traditional") << "繁体中文" << 1 << "塔沃螢幕錄影工具" << 2;
    // Choosing the current language again still rebuilds: the texts are reapplied a second time
    // and a new menu replaces the old one.
    QTest::newRow("same again") << "简体中文" << 0 << "塔沃屏幕录像工具" << 1;
}

void TestMainWindow::languageSwitchReappliesTexts()
{
    QFETCH(QString, entry);
    QFETCH(int, language);
    QFETCH(QString, title);
    QFETCH(int, markedRow);
    MainWindow w;
    // Kept only for its address, to show that the switch replaces the menu.
    QMenu *oldMenu = w.findChild<QPushButton *>("btnMainMenu")->menu();
    QAction *action = menuAction(w, entry);
    QVERIFY(action);
    action->trigger();
    QCOMPARE(currentLanguage(), language);
    QCOMPARE(w.windowTitle(), title);
    QCOMPARE(w.findChild<QLabel *>("labelMainTitle")->text(), title);
    QCOMPARE(w.recordWidget()->initTextCalls, 2);
    QMenu *menu = w.findChild<QPushButton *>("btnMainMenu")->menu();
    QVERIFY(menu != oldMenu);
    // Index 3 is the language entry, now read in the new language.
    QCOMPARE(menu->actions().at(3)->text(), langText("HomeViewMenu", "popShowMore_VelTo_Lang"));
    const QList<QAction *> langs = menu->findChild<QMenu *>("langMenu")->actions();
    // Exactly one row carries the icon, the one for the chosen language.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(!langs.at(i)->icon().isNull(), i == markedRow);
}

void TestMainWindow::menuOpensOnlyWebAddresses_data()
{
    QTest::addColumn<QString>("menuKey");
    QTest::addColumn<QString>("productKey");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("opened");
    QTest::newRow("contact https") << "popShowMore_VelTo_Contact" << "CustomerServiceURL" << "https://example.org/c" << true;
    QTest::newRow("bug http") << "popShowMore_VelTo_ReportBug" << "ProductFeedBack" << "http://example.org/b" << true;
    QTest::newRow("home") << "popShowMore_VelTo_Homepage" << "ProductHomePage" << "https://example.org/" << true;
    QTest::newRow("about") << "popShowMore_About" << "ProductAboutUs" << "https://example.org/a" << true;
    QTest::newRow("group") << "popShowMore_QQGroup" << "URLQQGroup" << "https://example.org/g" << true;
    QTest::newRow("survey") << "popShowMore_Survey" << "ProductSurvey" << "https://example.org/s" << true;
    // Only http and https are passed on; a file URL, a bare path, ftp and an empty address are
    // each refused with a warning.
    QTest::newRow("file") << "popShowMore_About" << "ProductAboutUs" << "file:///etc/passwd" << false;
    QTest::newRow("local path") << "popShowMore_About" << "ProductAboutUs" << "/usr/bin/xterm" << false;
    QTest::newRow("ftp") << "popShowMore_Survey" << "ProductSurvey" << "ftp://example.org/x" << false;
    QTest::newRow("empty") << "popShowMore_Survey" << "ProductSurvey" << "" << false;
}

void TestMainWindow::menuOpensOnlyWebAddresses()
{
    QFETCH(QString, menuKey);
    QFETCH(QString, productKey);
    QFETCH(QString, address);
    QFETCH(bool, opened);
    // The address goes into the language file before the window is built.
    setProductUrl(productKey, address);
    MainWindow w;
    QAction *action = menuAction(w, langText(QStringLiteral("HomeViewMenu"), menuKey));
    QVERIFY(action);
    // The expected warning must be registered before the trigger, and QTest fails the test if it
    // never arrives.
    if (!opened)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("not a web address")));
    action->trigger();
    if (opened)
        QCOMPARE(catcher.opened, QList<QUrl>({QUrl(address)}));
    else
        QVERIFY(catcher.opened.isEmpty());
}

// A desktop without any program that opens a web page: the user is told,
// with the address to open by hand, in the language of the program.
void TestMainWindow::aboutUsWithoutABrowserIsTold()
{
    // English, so the box texts below are compared in English.
    setLanguage(2);
    const QString address = QStringLiteral("https://example.org/about");
    setProductUrl(QStringLiteral("ProductAboutUs"), address);
    MainWindow w;
    QAction *action = menuAction(w, langText(QStringLiteral("HomeViewMenu"), QStringLiteral("popShowMore_About")));
    QVERIFY(action);

    // With the https handler gone, PATH pointing at an empty folder and BROWSER unset,
    // QDesktopServices finds nothing to open the page with.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QTemporaryDir emptyBin;
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(emptyBin.path()));
    const QByteArray browser = qgetenv("BROWSER");
    qunsetenv("BROWSER");
    QString title, body;
    // The failure box is modal and trigger does not return until it closes, so a timer firing
    // every 20 ms reads and dismisses it from inside that loop.
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        QWidget *box = QApplication::activeModalWidget();
        // Other modal widgets are ignored until the one named openFailedBox appears.
        if (!box || box->objectName() != QLatin1String("openFailedBox"))
            return;
        watch.stop();
        title = box->findChild<QLabel *>("labelTitle")->text();
        body = box->findChild<QLabel *>("labelBody")->text();
        QTest::mouseClick(box->findChild<QPushButton *>("btnBack"), Qt::LeftButton);
    });
    watch.start(20);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Unable to detect")));
    action->trigger();
    // The environment and the handler are restored before any check, so a failure cannot leave
    // them changed for later tests.
    qputenv("PATH", path);
    if (!browser.isEmpty())
        qputenv("BROWSER", browser);
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");

    QCOMPARE(title, QStringLiteral("Cannot open"));
    QVERIFY2(body.startsWith(QStringLiteral("No program was found to open the web page")), qPrintable(body));
    QVERIFY2(body.endsWith(address), qPrintable(body));
    // After btnBack, no modal box may remain open.
    QVERIFY(!QApplication::activeModalWidget());
}

// An edited language file may give two entries one text: the handler acts on
// the first row of its table that matches, in its fixed order.
void TestMainWindow::sharedTextActsOnFirstRow_data()
{
    QTest::addColumn<QString>("sharedKey");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("language");
    QTest::addColumn<bool>("opened");
    // English's text set to the survey entry's text: the survey link row comes first, so the page
    // opens and the language stays 0.
    QTest::newRow("web link before language") << "AllLanguage/English" << "用户调查" << 0 << true;
    // Traditional's text set to Simplified's: the Traditional row comes first, so the language
    // becomes 1 and nothing opens.
    QTest::newRow("traditional before simplified") << "AllLanguage/Chinese(Traditional)" << "简体中文" << 1 << false;
}

void TestMainWindow::sharedTextActsOnFirstRow()
{
    QFETCH(QString, sharedKey);
    QFETCH(QString, text);
    QFETCH(int, language);
    QFETCH(bool, opened);
    // Checks the survey entry's bundled text, so the first row really gives two entries the same
    // text.
    QCOMPARE(langText(QStringLiteral("HomeViewMenu"), QStringLiteral("popShowMore_Survey")), QStringLiteral("用户调查"));
    setProductUrl(QStringLiteral("ProductSurvey"), QStringLiteral("https://example.org/s"));
    setText(sharedKey, text);
    MainWindow w;
    QAction *action = menuAction(w, text);
    QVERIFY(action);
    action->trigger();
    QCOMPARE(currentLanguage(), language);
    QCOMPARE(catcher.opened.size(), opened ? 1 : 0);
}

void TestMainWindow::closeWithoutRecordingQuits()
{
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The click is queued with a zero delay so that it runs inside exec below.
    QTimer::singleShot(0, &w, [&w]() {
        QTest::mouseClick(w.findChild<QPushButton *>("btnMainClose"), Qt::LeftButton);
    });
    // After 3 s the loop exits with 42 so a window that fails to quit cannot hang the run; 0 means
    // the close itself ended the application.
    QTimer::singleShot(3000, []() { QCoreApplication::exit(42); });
    const int code = QCoreApplication::exec();
    QCOMPARE(code, 0);
}

void TestMainWindow::closeDuringRecording_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("quits");
    // The confirm button, the box's close button and Escape all count as quitting; only btnBack
    // keeps the program running.
    QTest::newRow("confirm") << "btnOK" << true;
    QTest::newRow("close button") << "btnMsgClose" << true;
    QTest::newRow("escape") << "escape" << true;
    QTest::newRow("cancel") << "btnBack" << false;
}

void TestMainWindow::closeDuringRecording()
{
    QFETCH(QString, answer);
    QFETCH(bool, quits);
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Emitting start marks the window as recording, which is what makes closing ask first.
    emit w.recordWidget()->start();
    QVERIFY(w.isRecording());

    bool sawBox = false;
    // Answer the box once it is up.
    QTimer *poll = new QTimer(&w);
    connect(poll, &QTimer::timeout, &w, [&]() {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<MyMessageBox *>(top);
            if (!box || !box->isVisible())
                continue;
            poll->stop();
            sawBox = true;
            // The box shown must be of type 0.
            QCOMPARE(box->type(), 0);
            if (answer == QLatin1String("escape"))
                QTest::keyClick(box, Qt::Key_Escape);
            else
                QTest::mouseClick(box->findChild<QPushButton *>(answer), Qt::LeftButton);
            return;
        }
    });
    poll->start(20);
    QTimer::singleShot(0, &w, [&w]() {
        QTest::mouseClick(w.findChild<QPushButton *>("btnMainClose"), Qt::LeftButton);
    });
    // The fallback after 2 s ends exec with 42, which the cancel row expects because the program
    // stayed open.
    QTimer::singleShot(2000, []() { QCoreApplication::exit(42); });
    const int code = QCoreApplication::exec();
    QVERIFY(sawBox);
    QCOMPARE(code, quits ? 0 : 42);
}

void TestMainWindow::panelSignalsMinimiseAndRestore()
{
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    // A stop while not minimised clears the mark and changes nothing else.
    emit w.recordWidget()->start();
    // A stop signal arriving while the window is not minimised clears the recording mark and
    // leaves the window state alone.
    emit w.recordWidget()->SetMainWindowMax();
    QVERIFY(!w.isRecording());
    QVERIFY(!w.isMinimized());

    emit w.recordWidget()->start();
    emit w.recordWidget()->SetMainWindowMin();
    // QTRY is used because the window system applies minimising asynchronously.
    QTRY_VERIFY(w.isMinimized());
    // The state must be minimised alone, with no other state flag set.
    QCOMPARE(w.windowState(), Qt::WindowMinimized);
    QVERIFY(w.isRecording());
    emit w.recordWidget()->SetMainWindowMax();
    QVERIFY(!w.isRecording());
    QTRY_VERIFY(!w.isMinimized());
    QVERIFY(w.isVisible());
}

void TestMainWindow::delayedInitAfterOneSecond()
{
    MainWindow w;
    w.startDelayedInit();
    QTest::qWait(800);
    // At 800 ms nothing has run yet; the check below allows up to 1800 ms in all, so the delayed
    // init must run exactly once in that window.
    QCOMPARE(w.recordWidget()->delayedInitCalls, 0);
    QTRY_COMPARE_WITH_TIMEOUT(w.recordWidget()->delayedInitCalls, 1, 1000);
}

void TestMainWindow::dragsOnlyByTopRows()
{
    MainWindow w;
    w.move(100, 100);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // A press at y 0 to 33 starts a drag and one at 34 or lower down does not; each case presses,
    // moves by (25, 15) and releases.
    const struct { int y; bool moves; } cases[] = {{5, true}, {33, true}, {34, false}, {300, false}};
    for (const auto &c : cases) {
        const QPoint start = w.pos();
        const QPoint local(400, c.y);
        // Global positions are derived from the local ones, so the move's global offset equals its
        // local offset of (25, 15).
        const QPoint global = w.mapToGlobal(local);
        QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        // Events go straight to the window through sendEvent, not through the window system.
        QApplication::sendEvent(&w, &press);
        QMouseEvent move(QEvent::MouseMove, local + QPoint(25, 15), global + QPoint(25, 15), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&w, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&w, &release);
        // A drag moves the window by exactly the mouse offset; any other press leaves it where it
        // was.
        QCOMPARE(w.pos(), c.moves ? start + QPoint(25, 15) : start);
    }
}

SR_TEST_MAIN(TestMainWindow)
#include "test_mainwindow.moc"
