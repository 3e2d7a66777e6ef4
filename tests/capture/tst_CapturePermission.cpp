// The permission side of the capture engine and its bridge: the microphone
// status codes, the screen-recording test over the window list, the prompt
// trigger, the System Preferences links, and what a permission request shows
// and does. The privacy and window-server answers come from in-memory
// backends; message boxes are answered by a timer that clicks their buttons.
#include "AppSettings.h"
#include "CGWindow.h"
#include "Capture.h"
#include "CapturePrivate.h"
#include "MyMessageBox.h"
#include "OCinterface.h"
#include "Privacy.h"

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QStandardPaths>
#include <QtTest>

namespace {

// The Security pane's address. Each privacy link adds a ?Privacy_ query to it.
const QString kPane = QStringLiteral("x-apple.systempreferences:com.apple.preference.security");
const QString kMicURL = kPane + QStringLiteral("?Privacy_Microphone");
const QString kScreenURL = kPane + QStringLiteral("?Privacy_ScreenCapture");

// Fixed process ids that init maps to application paths. kDaemonPid gets no path, so its windows
// belong to no application.
const qint64 kDockPid = 501;
const qint64 kFinderPid = 502;
const qint64 kDaemonPid = 503; // a process that is not an application
const qint64 kDockyardPid = 504;

// Counts how often the window list is read, to see when the screen is asked.
class CountingWindowServer : public MemoryWindowServerBackend
{
public:
    // Counts reads since construction. init builds a fresh server for each row, so the count
    // starts at 0 every time.
    int listReads = 0;
    QList<CGWindowRecord> windows() override
    {
        ++listReads;
        return MemoryWindowServerBackend::windows();
    }
};

// A window from its short form "owner:name", owner one of self, dock, finder,
// daemon, dockyard; name "-" for a window without a name; a leading "~" marks
// a window that is not on screen.
CGWindowRecord window(QString form)
{
    // Example: "~finder:-" gives an off-screen window owned by kFinderPid with no name. Every
    // window is 100x100 at the origin.
    CGWindowRecord w;
    if (form.startsWith('~')) {
        w.onScreen = false;
        form.remove(0, 1);
    }
    const QString owner = form.section(':', 0, 0);
    const QString name = form.section(':', 1);
    static const QHash<QString, qint64> pids{{"dock", kDockPid},
                                             {"finder", kFinderPid},
                                             {"daemon", kDaemonPid},
                                             {"dockyard", kDockyardPid}};
    // "self" maps to this test's own pid. An owner missing from the table gets pid 0 from value().
    w.ownerPID = owner == "self" ? QCoreApplication::applicationPid() : pids.value(owner);
    w.ownerName = owner;
    w.hasName = name != "-";
    if (w.hasName)
        w.name = name;
    w.bounds = QRect(0, 0, 100, 100);
    return w;
}

// Answers every permission box that comes up: 1 the right-hand button, 0 the
// left-hand one, 2 the close button, 3 Escape. Records each box's kind.
class BoxAnswerer : public QObject
{
public:
    // The timer fires every 20 ms for the answerer's whole life. The modal loop inside
    // requestPermission keeps delivering its events, so boxes are answered while that call is
    // still blocked.
    explicit BoxAnswerer(int answer) : m_answer(answer) { startTimer(20); }
    QList<int> kinds;

    void timerEvent(QTimerEvent *) override
    {
        // Only message boxes of type MyMessageBox count. Any other modal widget is left alone.
        auto *box = qobject_cast<MyMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        // The kind is recorded before answering, so kinds lists the boxes in the order they
        // appeared.
        kinds << box->type();
        const char *button = m_answer == 1 ? "btnBack" : m_answer == 0 ? "btnOK" : "btnMsgClose";
        if (m_answer == 3)
            QTest::keyClick(box, Qt::Key_Escape);
        else if (QPushButton *b = box->findChild<QPushButton *>(button))
            b->click();
        else
            box->reject(); // never leave the test stuck in a modal loop
    }

private:
    int m_answer;
};

} // namespace

// init installs fresh in-memory backends before every row and cleanup removes them. Rows share
// nothing but the OCinterface and Capture singletons and the settings file, which is deleted each
// time.
class tst_CapturePermission : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void micStatusCodes_data();
    void micStatusCodes();
    void screenWindowWalk_data();
    void screenWindowWalk();
    void noGateMeansAllowed();
    void promptTrigger_data();
    void promptTrigger();
    void links_data();
    void links();
    void accessibilityAsksWithPrompt_data();
    void accessibilityAsksWithPrompt();
    void checkPermission_data();
    void checkPermission();
    void requestPermission_data();
    void requestPermission();
    void firstScreenRefusalPromptsThenBoxes();

private:
    void setScreenAllowed(bool allowed);

    // Kept as shared pointers so the test can change and read the same backends the code under
    // test uses after they are installed.
    std::shared_ptr<MemoryPrivacyBackend> m_privacy;
    std::shared_ptr<CountingWindowServer> m_windows;
};

void tst_CapturePermission::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    // The engine's thread logs while it starts up. A message from another
    // thread reads the name of the current row, which the test library
    // frees when the row ends: between quick rows that read freed memory
    // and now and then crashed the program. So it starts, and settles, here.
    QVERIFY(Capture::instance()->engine()->waitUntilHandled(30000));
}

// The stored permission answers are removed so a first-refusal row does not see an answer left
// over from an earlier row.
void tst_CapturePermission::init()
{
    m_privacy = std::make_shared<MemoryPrivacyBackend>();
    m_windows = std::make_shared<CountingWindowServer>();
    m_windows->applications.insert(kDockPid, "/System/Library/CoreServices/Dock.app/Contents/MacOS/Dock");
    m_windows->applications.insert(kFinderPid, "/System/Library/CoreServices/Finder.app/Contents/MacOS/Finder");
    m_windows->applications.insert(kDockyardPid, "/Applications/Dockyard.app/Contents/MacOS/Dockyard");
    m_windows->applications.insert(QCoreApplication::applicationPid(), QCoreApplication::applicationFilePath());
    PrivacySetBackend(m_privacy);
    CGWindowServerSetBackend(m_windows);
    QFile::remove(permissionSettingsFilePath());
}

void tst_CapturePermission::cleanup()
{
    // Installing nullptr hands the calls back to the default backends.
    PrivacySetBackend(nullptr);
    CGWindowServerSetBackend(nullptr);
    QFile::remove(permissionSettingsFilePath());
}

// The own and Dock windows never count towards the permission. Only the Finder window's name
// decides the result.
void tst_CapturePermission::setScreenAllowed(bool allowed)
{
    // Without the permission the names of other applications' windows are hidden.
    m_windows->windowList = {window("self:Recorder"), window("dock:Dock"),
                             window(allowed ? "finder:Documents" : "finder:-")};
}

// Mapping from the rows: raw 3 gives 0, raw 1 or 2 gives 1, raw 0 gives 2, any other value gives
// 3. Before 10.14 the code is 0 whatever the raw status, and no request is made.
void tst_CapturePermission::micStatusCodes_data()
{
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<int>("rawStatus");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("requestReachesSystem");

    QTest::newRow("authorised") << 10 << 14 << 3 << 0 << true;
    QTest::newRow("restricted") << 10 << 15 << 1 << 1 << true;
    QTest::newRow("denied") << 12 << 0 << 2 << 1 << true;
    QTest::newRow("not determined") << 11 << 2 << 0 << 2 << true;
    QTest::newRow("unknown status") << 13 << 0 << 4 << 3 << true;
    QTest::newRow("negative status") << 13 << 0 << -1 << 3 << true;
    // Before 10.14 there is no microphone permission: granted, nothing asked.
    QTest::newRow("10.13 denied") << 10 << 13 << 2 << 0 << false;
    QTest::newRow("10.13 not determined") << 10 << 13 << 0 << 0 << false;
    QTest::newRow("10.9 unknown") << 10 << 9 << 7 << 0 << false;
}

void tst_CapturePermission::micStatusCodes()
{
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(int, rawStatus);
    QFETCH(int, code);
    QFETCH(bool, requestReachesSystem);

    m_privacy->major = major;
    m_privacy->minor = minor;
    // The patch level is fixed, so only major and minor decide the version checks in these rows.
    m_privacy->patch = 6;
    m_privacy->audioStatus = rawStatus;
    m_privacy->videoStatus = 0;

    OCinterface *oc = OCinterface::instance();
    QCOMPARE(oc->micPermissionStatus(), code);
    oc->requestMicPermission();
    // On systems with the permission, each call records exactly one access request.
    QCOMPARE(m_privacy->accessRequests,
             requestReachesSystem ? QStringList{"soun"} : QStringList());
    // The discarded answer arrives later; it must not disturb anything.
    QCoreApplication::processEvents();
    QCOMPARE(oc->micPermissionStatus(), code);
}

// From the rows: access is reported only when some on-screen window has a name and belongs to an
// application other than this program and the Dock. The Dock is matched exactly, so Dockyard
// counts. Before 10.15 the answer is always true.
void tst_CapturePermission::screenWindowWalk_data()
{
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<QStringList>("windows");
    QTest::addColumn<bool>("allowed");

    const QStringList hidden{"self:Recorder", "self:-", "daemon:Menu", "finder:-", "dock:Dock",
                             "dock:-", "dockyard:-"};

    QTest::newRow("no windows") << 10 << 15 << QStringList() << false;
    QTest::newRow("own windows only") << 10 << 15 << QStringList{"self:Recorder", "self:Panel"} << false;
    QTest::newRow("not an application") << 10 << 15 << QStringList{"daemon:Menu"} << false;
    QTest::newRow("unnamed window of an application") << 11 << 0 << QStringList{"finder:-"} << false;
    QTest::newRow("the Dock") << 12 << 0 << QStringList{"dock:Dock", "dock:Wallpaper"} << false;
    QTest::newRow("everything that does not count") << 10 << 15 << hidden << false;
    QTest::newRow("named window first") << 10 << 15 << (QStringList{"finder:Documents"} + hidden) << true;
    QTest::newRow("named window last") << 10 << 15 << (hidden + QStringList{"finder:Documents"}) << true;
    QTest::newRow("named window in the middle")
        << 13 << 0 << (hidden.mid(0, 3) + QStringList{"finder:Documents"} + hidden.mid(3)) << true;
    QTest::newRow("name only prefixed by Dock") << 10 << 15 << QStringList{"dockyard:Boats"} << true;
    QTest::newRow("named window off screen") << 10 << 15 << QStringList{"~finder:Documents"} << false;
    // Before 10.15 screen recording needs no permission.
    QTest::newRow("10.14 with nothing on screen") << 10 << 14 << QStringList() << true;
    QTest::newRow("10.14 with hidden names") << 10 << 14 << hidden << true;
}

void tst_CapturePermission::screenWindowWalk()
{
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(QStringList, windows);
    QFETCH(bool, allowed);

    m_privacy->major = major;
    m_privacy->minor = minor;
    m_privacy->patch = 0;
    m_privacy->gated = true;
    for (const QString &w : windows)
        m_windows->windowList << window(w);

    // A qualifying window logs its owner's executable name, Finder, taken from the application
    // path rather than ownerName. ignoreMessage also fails the row if that line never comes.
    if (allowed && windows.contains("finder:Documents"))
        QTest::ignoreMessage(QtDebugMsg, "Windows executable name:Finder -- Documents");
    QCOMPARE(OCinterface::instance()->isScreenCaptureAllowed(), allowed);
}

void tst_CapturePermission::noGateMeansAllowed()
{
    // Linux holds screen recording behind no permission: allowed, whatever
    // the window list says, and the list is not even read.
    m_privacy->gated = false;
    m_windows->windowList = {window("self:Recorder"), window("finder:-")};
    QVERIFY(OCinterface::instance()->isScreenCaptureAllowed());
    QCOMPARE(m_windows->listReads, 0);

    // The same through the system's own backend.
    PrivacySetBackend(nullptr);
    QVERIFY(OCinterface::instance()->isScreenCaptureAllowed());
    QCOMPARE(OCinterface::instance()->micPermissionStatus(), 0);
    QVERIFY(Capture::instance()->checkPermission());
    QCOMPARE(m_windows->listReads, 0);
}

void tst_CapturePermission::promptTrigger_data()
{
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<bool>("captures");

    QTest::newRow("10.14.6") << 10 << 14 << false;
    QTest::newRow("10.15") << 10 << 15 << true;
    QTest::newRow("11.0") << 11 << 0 << true;
    QTest::newRow("14.2") << 14 << 2 << true;
}

void tst_CapturePermission::promptTrigger()
{
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(bool, captures);

    m_privacy->major = major;
    m_privacy->minor = minor;
    // The patch level is 6 only for the 10.14 row, matching its name "10.14.6".
    m_privacy->patch = captures ? 0 : 6;
    OCinterface::instance()->triggerScreenCapturePrompt();
    // On 10.15 and later, the prompt is triggered by grabbing one 1x1 rectangle at the origin.
    // Earlier systems grab nothing.
    QCOMPARE(m_windows->grabs, captures ? QList<QRect>{QRect(0, 0, 1, 1)} : QList<QRect>());
    QVERIFY(m_privacy->openedURLs.isEmpty());
}

void tst_CapturePermission::links_data()
{
    QTest::addColumn<int>("which");
    QTest::addColumn<QString>("url");

    QTest::newRow("microphone") << 0 << kMicURL;
    QTest::newRow("screen capture") << 1 << kScreenURL;
    QTest::newRow("accessibility") << 2 << QString(kPane + "?Privacy_Assistive");
    QTest::newRow("security pane") << 3 << kPane;
}

void tst_CapturePermission::links()
{
    QFETCH(int, which);
    QFETCH(QString, url);

    OCinterface *oc = OCinterface::instance();
    switch (which) {
    case 0: oc->openMicPrivacySettings(); break;
    case 1: oc->openScreenCapturePrivacySettings(); break;
    case 2: oc->openAccessibilityPrivacySettings(); break;
    default: oc->openSecurityPreferences(); break;
    }
    // Each opener opens exactly one URL, and nothing else is opened.
    QCOMPARE(m_privacy->openedURLs, QStringList{url});
    const QUrl parsed(url);
    QVERIFY(parsed.isValid());
    QCOMPARE(parsed.scheme(), QString("x-apple.systempreferences"));
    // The query of the parsed URL must match the text after '?', so the link must parse cleanly as
    // a URL.
    QCOMPARE(parsed.query(), url.section('?', 1));
}

void tst_CapturePermission::accessibilityAsksWithPrompt_data()
{
    QTest::addColumn<bool>("trusted");
    QTest::newRow("trusted") << true;
    QTest::newRow("not trusted") << false;
}

void tst_CapturePermission::accessibilityAsksWithPrompt()
{
    QFETCH(bool, trusted);
    m_privacy->trusted = trusted;
    QCOMPARE(OCinterface::instance()->checkAccessibility(), trusted);
    // Either way, trust is checked exactly once, with the prompt asked for.
    QCOMPARE(m_privacy->trustPrompts, QList<bool>{true});
}

void tst_CapturePermission::checkPermission_data()
{
    QTest::addColumn<int>("rawStatus");
    QTest::addColumn<bool>("screenAllowed");
    QTest::addColumn<bool>("granted");
    QTest::addColumn<int>("listReads");

    // Permission is granted only when the raw microphone status is 3 and the screen test passes.
    // The window list is read once in those rows.
    QTest::newRow("both granted") << 3 << true << true << 1;
    QTest::newRow("screen missing") << 3 << false << false << 1;
    // The screen is asked only once the microphone is granted.
    QTest::newRow("mic denied") << 2 << true << false << 0;
    QTest::newRow("mic restricted") << 1 << true << false << 0;
    QTest::newRow("mic not determined") << 0 << true << false << 0;
    QTest::newRow("mic unknown") << 9 << true << false << 0;
}

// Major and minor are not set, so the backend's defaults decide the version checks here.
void tst_CapturePermission::checkPermission()
{
    QFETCH(int, rawStatus);
    QFETCH(bool, screenAllowed);
    QFETCH(bool, granted);
    QFETCH(int, listReads);

    m_privacy->audioStatus = rawStatus;
    setScreenAllowed(screenAllowed);
    QCOMPARE(Capture::instance()->checkPermission(), granted);
    QCOMPARE(m_windows->listReads, listReads);
}

// boxes lists the box kinds in the order they were shown, as returned by MyMessageBox::type().
// prompts is the number of screen grabs. storedMicScreen and micScreenAfter are the
// "Other/Mic_Screen" setting before and after the call.
void tst_CapturePermission::requestPermission_data()
{
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<int>("rawStatus");
    QTest::addColumn<bool>("screenAllowed");
    QTest::addColumn<QString>("storedMicScreen"); // empty: no file
    QTest::addColumn<int>("answer");              // 1 open settings, 0 cancel, 2 close, 3 Escape
    QTest::addColumn<QList<int>>("boxes");
    QTest::addColumn<QStringList>("urls");
    QTest::addColumn<QStringList>("accessRequests");
    QTest::addColumn<int>("prompts");
    QTest::addColumn<QString>("micScreenAfter");

    const QList<int> none;
    const QList<int> micBox{3};
    const QList<int> screenBox{2};

    QTest::newRow("mic not determined: system asks")
        << 10 << 15 << 0 << false << "" << 1 << none << QStringList() << QStringList{"soun"} << 0 << "";
    QTest::newRow("mic denied, open settings")
        << 10 << 15 << 2 << true << "" << 1 << micBox << QStringList{kMicURL} << QStringList() << 0 << "";
    QTest::newRow("mic restricted, open settings")
        << 11 << 0 << 1 << true << "" << 1 << micBox << QStringList{kMicURL} << QStringList() << 0 << "";
    QTest::newRow("mic denied, cancel")
        << 10 << 15 << 2 << true << "" << 0 << micBox << QStringList() << QStringList() << 0 << "";
    QTest::newRow("mic denied, close button")
        << 10 << 15 << 2 << true << "" << 2 << micBox << QStringList() << QStringList() << 0 << "";
    QTest::newRow("mic denied, Escape")
        << 10 << 15 << 2 << true << "" << 3 << micBox << QStringList() << QStringList() << 0 << "";
    QTest::newRow("mic unknown, open settings")
        << 12 << 0 << 5 << true << "" << 1 << micBox << QStringList{kMicURL} << QStringList() << 0 << "";
    QTest::newRow("mic unknown, cancel")
        << 12 << 0 << 5 << true << "" << 0 << micBox << QStringList() << QStringList() << 0 << "";
    QTest::newRow("everything granted: nothing happens")
        << 10 << 15 << 3 << true << "" << 1 << none << QStringList() << QStringList() << 0 << "";
    // The first screen refusal shows no box: it grabs once to trigger the system prompt and stores
    // "1".
    QTest::newRow("screen missing, first time: system prompt only")
        << 10 << 15 << 3 << false << "" << 1 << none << QStringList() << QStringList() << 1 << "1";
    // Once "1" is stored, the screen box is shown as well as the grab. Only the settings answer
    // opens the screen URL.
    QTest::newRow("screen missing again, open settings")
        << 10 << 15 << 3 << false << "1" << 1 << screenBox << QStringList{kScreenURL} << QStringList() << 1 << "1";
    QTest::newRow("screen missing again, cancel")
        << 11 << 0 << 3 << false << "1" << 0 << screenBox << QStringList() << QStringList() << 1 << "1";
    QTest::newRow("screen missing again, close button")
        << 11 << 0 << 3 << false << "1" << 2 << screenBox << QStringList() << QStringList() << 1 << "1";
    // Older systems: no microphone permission before 10.14, no screen one before 10.15.
    QTest::newRow("10.13 asks nothing")
        << 10 << 13 << 2 << false << "" << 1 << none << QStringList() << QStringList() << 0 << "";
    QTest::newRow("10.14 mic not determined")
        << 10 << 14 << 0 << false << "" << 1 << none << QStringList() << QStringList{"soun"} << 0 << "";
    QTest::newRow("10.14 mic granted: screen needs nothing")
        << 10 << 14 << 3 << false << "1" << 1 << none << QStringList() << QStringList() << 0 << "1";
}

// requestPermission blocks while its boxes are open. The answerer, created first, closes them from
// inside that loop, and no modal widget may be left once it returns.
void tst_CapturePermission::requestPermission()
{
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(int, rawStatus);
    QFETCH(bool, screenAllowed);
    QFETCH(QString, storedMicScreen);
    QFETCH(int, answer);
    QFETCH(QList<int>, boxes);
    QFETCH(QStringList, urls);
    QFETCH(QStringList, accessRequests);
    QFETCH(int, prompts);
    QFETCH(QString, micScreenAfter);

    m_privacy->major = major;
    m_privacy->minor = minor;
    m_privacy->patch = 0;
    m_privacy->audioStatus = rawStatus;
    setScreenAllowed(screenAllowed);
    // Writing the setting first makes the row behave as if an earlier refusal had already been
    // recorded.
    if (!storedMicScreen.isEmpty())
        writePermissionSetting("Other/Mic_Screen", storedMicScreen);

    BoxAnswerer answerer(answer);
    Capture::instance()->requestPermission();

    QCOMPARE(answerer.kinds, boxes);
    QCOMPARE(m_privacy->openedURLs, urls);
    QCOMPARE(m_privacy->accessRequests, accessRequests);
    QCOMPARE(m_windows->grabs.size(), prompts);
    QCOMPARE(readPermissionSetting("Other/Mic_Screen", QString()).toString(), micScreenAfter);
    // The settings file exists exactly when something was stored.
    QCOMPARE(QFile::exists(permissionSettingsFilePath()), !micScreenAfter.isEmpty());
    QVERIFY(!QApplication::activeModalWidget());
}

// Three requests share one answerer set to cancel. The first only grabs; the next two each show a
// screen box and grab again, which brings the total to three grabs. After access is allowed,
// nothing more is shown or grabbed.
void tst_CapturePermission::firstScreenRefusalPromptsThenBoxes()
{
    // The first refusal relies on the system's own prompt; every later
    // request shows the box as well.
    setScreenAllowed(false);
    BoxAnswerer answerer(0);
    Capture *capture = Capture::instance();

    capture->requestPermission();
    QCOMPARE(answerer.kinds, QList<int>());
    QCOMPARE(m_windows->grabs.size(), 1);
    QCOMPARE(readPermissionSetting("Other/Mic_Screen").toString(), QString("1"));

    capture->requestPermission();
    capture->requestPermission();
    QCOMPARE(answerer.kinds, (QList<int>{2, 2}));
    QCOMPARE(m_windows->grabs.size(), 3);
    QVERIFY(m_privacy->openedURLs.isEmpty());

    // Once the user has allowed it, nothing is asked any more.
    setScreenAllowed(true);
    QVERIFY(capture->checkPermission());
    capture->requestPermission();
    QCOMPARE(answerer.kinds.size(), 2);
    QCOMPARE(m_windows->grabs.size(), 3);
}

// A hand-written main sets the platform before QApplication is built, because the platform plugin
// is chosen when it is constructed.
int main(int argc, char *argv[])
{
    // Message boxes need widgets but no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // A fixed 96 DPI keeps the layout of the message boxes independent of any screen setting.
    app.setAttribute(Qt::AA_Use96Dpi, true);
    tst_CapturePermission tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_CapturePermission.moc"
