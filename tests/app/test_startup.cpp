#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "../platform/appkit/PrivateDisplay.h"
#include "TestHome.h"

// Runs the built program as a child process with its own HOME and XDG
// folders, and finds and drives its windows with xdotool on the test's own
// display.
class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void firstStartShowsWindowAndCreatesFiles();
    void secondInstanceExitsAtOnce();
    void exitStatusFollowsLanguage_data();
    void exitStatusFollowsLanguage();
    void editedLanguageFileSurvivesRestart();
    void missingStyleSheetWarnsAndExits();

private:
    struct Window { QString id; QRect geometry; };
    void prepareEnvironment(QProcess &process, const QString &home);
    Window waitForWindow(const QString &title, int timeoutMs = 15000);
    int windowCount(const QString &title);
    void clickClose(const Window &window);
    QString settingsFolder(const QString &home) const { return home + QStringLiteral("/data/VelTo/Mossa"); }
};

namespace {
QString runXdotool(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    p.waitForFinished(5000);
    return QString::fromUtf8(p.readAllStandardOutput());
}
} // namespace

void TestStartup::initTestCase()
{
    QVERIFY2(QFile::exists(QStringLiteral(SR_SCREENRECORD)), SR_SCREENRECORD);
    QVERIFY2(QFile::exists(QStringLiteral(SR_SCREENRECORD_BARE)), SR_SCREENRECORD_BARE);
    QVERIFY(!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty());
}

void TestStartup::prepareEnvironment(QProcess &process, const QString &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *sub : {"home", "config", "data", "cache", "run"})
        QDir(home).mkpath(QLatin1String(sub));
    QFile::setPermissions(home + QStringLiteral("/run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QDir(home).mkpath(QStringLiteral("home/Desktop"));
    env.insert(QStringLiteral("HOME"), home + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // A start removes what a killed recorder left in the sound server; on the
    // shared one that would be the devices of a sound test running beside.
    env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:/nonexistent/screenrecord-test/native"));
    process.setProcessEnvironment(env);
    process.setProgram(QStringLiteral(SR_SCREENRECORD));
}

TestStartup::Window TestStartup::waitForWindow(const QString &title, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        const QStringList ids = runXdotool({"search", "--onlyvisible", "--name", "^" + title + "$"}).split('\n', Qt::SkipEmptyParts);
        if (!ids.isEmpty()) {
            const QString geo = runXdotool({"getwindowgeometry", "--shell", ids.first()});
            QMap<QString, int> v;
            for (const QString &line : geo.split('\n', Qt::SkipEmptyParts))
                v.insert(line.section('=', 0, 0), line.section('=', 1).toInt());
            return {ids.first(), QRect(v["X"], v["Y"], v["WIDTH"], v["HEIGHT"])};
        }
        QTest::qWait(100);
    }
    return {};
}

int TestStartup::windowCount(const QString &title)
{
    return runXdotool({"search", "--onlyvisible", "--name", "^" + title + "$"}).split('\n', Qt::SkipEmptyParts).size();
}

void TestStartup::clickClose(const Window &window)
{
    // The close button is the last one at the right end of the title bar.
    runXdotool({"mousemove", "--window", window.id, QString::number(window.geometry.width() - 9 - 10), "17"});
    QTest::qWait(150);
    runXdotool({"click", "1"});
}

void TestStartup::firstStartShowsWindowAndCreatesFiles()
{
    QTemporaryDir home;
    QProcess app;
    prepareEnvironment(app, home.path());
    app.start();
    QVERIFY(app.waitForStarted());

    const Window w = waitForWindow(QStringLiteral("塔沃屏幕录像工具"));
    QVERIFY2(!w.id.isEmpty(), app.readAllStandardError().constData());
    QCOMPARE(w.geometry.size(), QSize(940, 600));

    const QString ini = settingsFolder(home.path()) + QStringLiteral("/ScreenRecord.ini");
    QVERIFY(QFile::exists(ini));
    {
        QSettings s(ini, QSettings::IniFormat);
        QCOMPARE(s.value(QStringLiteral("Record/hide")).toString(), QStringLiteral("1"));
        // Start-up writes nothing else; the panel adds only its hotkey defaults.
        for (const QString &key : s.allKeys())
            QVERIFY2(key == QLatin1String("Record/hide") || key.startsWith(QLatin1String("HotKey/")), qPrintable(key));
        QVERIFY(!(QFile::permissions(ini) & (QFileDevice::WriteGroup | QFileDevice::WriteOther)));
    }
    for (const char *name : {"ScreenRecord_Chinese(Simplified).ini", "ScreenRecord_Chinese(Traditional).ini",
                             "ScreenRecord_English.ini"})
        QVERIFY(QFile::exists(settingsFolder(home.path()) + QStringLiteral("/Lang/") + QLatin1String(name)));
    // The lock is the user's own, not in the shared temporary folder.
    QVERIFY(QFile::exists(home.path() + QStringLiteral("/run/ScreenRecord.lock")));

    // Look of the window: dark title bar above a dark body, drawn images.
    QTest::qWait(1500);
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    const QString saveTo = qEnvironmentVariable("SR_SCREENSHOT");
    if (!saveTo.isEmpty())
        shot.copy(w.geometry.adjusted(-20, -20, 20, 20)).save(saveTo);
    const QColor titleBar = shot.pixelColor(w.geometry.topLeft() + QPoint(400, 5));
    QVERIFY2(qAbs(titleBar.red() - 82) <= 2 && qAbs(titleBar.green() - 82) <= 2 && qAbs(titleBar.blue() - 83) <= 2,
             qPrintable(titleBar.name()));

    clickClose(w);
    QVERIFY(app.waitForFinished(10000));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    const QByteArray err = app.readAllStandardError();
    QVERIFY2(!err.contains("Could not parse"), err.constData());
    QVERIFY(!QFile::exists(home.path() + QStringLiteral("/run/ScreenRecord.lock")));
}

void TestStartup::secondInstanceExitsAtOnce()
{
    QTemporaryDir home;
    QProcess first;
    prepareEnvironment(first, home.path());
    first.start();
    const Window w = waitForWindow(QStringLiteral("塔沃屏幕录像工具"));
    QVERIFY(!w.id.isEmpty());

    QProcess second;
    prepareEnvironment(second, home.path());
    QElapsedTimer timer;
    timer.start();
    second.start();
    // It ends by itself while the first one still runs, so it never waits
    // for the first to end, and it shows no window of its own.
    QVERIFY(second.waitForFinished(30000));
    qInfo("second instance ended after %lld ms", timer.elapsed());
    QCOMPARE(second.exitCode(), 255); // -1
    QVERIFY(first.state() == QProcess::Running);
    QCOMPARE(windowCount(QStringLiteral("塔沃屏幕录像工具")), 1);

    // Another user (another runtime folder) is not blocked by this one.
    QTemporaryDir otherHome;
    QProcess other;
    prepareEnvironment(other, otherHome.path());
    other.start();
    QTRY_COMPARE_WITH_TIMEOUT(windowCount(QStringLiteral("塔沃屏幕录像工具")), 2, 15000);
    other.terminate();
    other.waitForFinished(5000);

    clickClose(w);
    QVERIFY(first.waitForFinished(10000));
    QCOMPARE(first.exitCode(), 0);
}

void TestStartup::exitStatusFollowsLanguage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("status");
    QTest::newRow("en") << QStringList{"en"} << "Tawo Screen Recorder" << 2;
    QTest::newRow("zh-TW") << QStringList{"zh-TW"} << "塔沃螢幕錄影工具" << 1;
    QTest::newRow("zh-CN") << QStringList{"zh-CN"} << "塔沃屏幕录像工具" << 0;
    QTest::newRow("fr") << QStringList{"fr"} << "塔沃屏幕录像工具" << 0;
    QTest::newRow("capitals") << QStringList{"ZH-CN"} << "塔沃屏幕录像工具" << 0;
    QTest::newRow("two args") << QStringList{"en", "zh-TW"} << "塔沃屏幕录像工具" << 0;
}

void TestStartup::exitStatusFollowsLanguage()
{
    QFETCH(QStringList, args);
    QFETCH(QString, title);
    QFETCH(int, status);
    QTemporaryDir home;
    QProcess app;
    prepareEnvironment(app, home.path());
    app.setArguments(args);
    app.start();
    const Window w = waitForWindow(title);
    QVERIFY2(!w.id.isEmpty(), app.readAllStandardError().constData());
    clickClose(w);
    QVERIFY(app.waitForFinished(10000));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), status);
}

void TestStartup::editedLanguageFileSurvivesRestart()
{
    QTemporaryDir home;
    for (int run = 0; run < 2; ++run) {
        QProcess app;
        prepareEnvironment(app, home.path());
        app.setArguments({QStringLiteral("en")});
        app.start();
        const QString title = run == 0 ? QStringLiteral("Tawo Screen Recorder") : QStringLiteral("My Own Recorder");
        const Window w = waitForWindow(title);
        QVERIFY2(!w.id.isEmpty(), qPrintable(title));
        clickClose(w);
        QVERIFY(app.waitForFinished(10000));
        QCOMPARE(app.exitCode(), 2);
        if (run == 0) {
            const QString file = settingsFolder(home.path()) + QStringLiteral("/Lang/ScreenRecord_English.ini");
            QSettings s(file, QSettings::IniFormat);
            s.setIniCodec("UTF-8");
            s.setValue(QStringLiteral("HomeView/labelMainTitle"), QStringLiteral("My Own Recorder"));
        }
    }
}

// The program built without its resource collection cannot open its style
// sheet: it warns with the Simplified Chinese texts (the language is not
// chosen yet) and ends with -1 before it writes settings or takes the lock.
void TestStartup::missingStyleSheetWarnsAndExits()
{
    QTemporaryDir home;
    // That build carries no language files either: give it the copy a
    // previous start would have left.
    const QString lang = settingsFolder(home.path()) + QStringLiteral("/Lang");
    QVERIFY(QDir().mkpath(lang));
    QVERIFY(QFile::copy(QStringLiteral(SR_SOURCE_DIR "/resources/Lang/ScreenRecord_Chinese(Simplified).ini"),
                        lang + QStringLiteral("/ScreenRecord_Chinese(Simplified).ini")));

    QProcess app;
    prepareEnvironment(app, home.path());
    app.setProgram(QStringLiteral(SR_SCREENRECORD_BARE));
    app.setArguments({QStringLiteral("en")});
    app.start();
    const Window box = waitForWindow(QStringLiteral("警告"));
    QVERIFY2(!box.id.isEmpty(), app.readAllStandardError().constData());
    QCOMPARE(windowCount(QStringLiteral("Tawo Screen Recorder")), 0);
    QVERIFY(!QFile::exists(settingsFolder(home.path()) + QStringLiteral("/ScreenRecord.ini")));
    QVERIFY(!QFile::exists(home.path() + QStringLiteral("/run/ScreenRecord.lock")));
    QVERIFY(app.state() == QProcess::Running);

    runXdotool({"windowfocus", "--sync", box.id});
    runXdotool({"key", "Return"});
    QVERIFY(app.waitForFinished(10000));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 255); // -1
    QVERIFY(!QFile::exists(settingsFolder(home.path()) + QStringLiteral("/ScreenRecord.ini")));
}

// The program's windows are found by name and driven with xdotool, so the test
// brings its own display: windows and pointer moves of tests running beside it
// cannot get in the way.
int main(int argc, char **argv)
{
    isolateUserFolders();
    PrivateDisplay display;
    if (!display.start()) {
        qWarning("could not start a private display");
        return 1;
    }
    QApplication app(argc, argv);
    TestStartup tc;
    return QTest::qExec(&tc, argc, argv);
}
#include "test_startup.moc"
