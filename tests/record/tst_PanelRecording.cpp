// The recording panel driven as a person would, with the real engine, under
// the private X display and sound server: real ffmpeg, real files.
#include <QtTest>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QLabel>
#include <QProcess>
#include <QScopeGuard>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <csignal>
#include <unistd.h>

#include "AppSettings.h"
#include "AppShutdown.h"
#include "Capture.h"
#include "../ProcessProbe.h"
#include "CapturePrivate.h"
#include "CountdownDialog.h"
#include "HaveSaveWidget.h"
#include "HotKeyHelper.h"
#include "LanguageText.h"
#include "ScreenRecordWidget.h"
#include "SuspendedWindow.h"
#include "../FileProbe.h"
#include "RealInput.h"

namespace {

using FileProbe::probe;

double duration(const QString &file)
{
    return probe(file, {"-show_entries", "format=duration", "-of", "csv=p=0"}).toDouble();
}

QStringList streamTypes(const QString &file)
{
    return probe(file, {"-show_entries", "stream=codec_type", "-of", "csv=p=0"}).split('\n', Qt::SkipEmptyParts);
}

int parseClock(const QString &text)
{
    const QStringList p = text.split(':');
    return p.size() == 3 ? p[0].toInt() * 3600 + p[1].toInt() * 60 + p[2].toInt() : -1;
}

// Closes every modal box that comes up, keeping the text it showed.
class BoxCloser : public QObject
{
public:
    QStringList texts;
    QStringList folders;
    QList<int> widths;
    QStringList openButtons; // the left button's text when it is shown
    BoxCloser() { startTimer(100); }
    void timerEvent(QTimerEvent *) override
    {
        QWidget *box = QApplication::activeModalWidget();
        if (!box || box->objectName() != "saveFailedBox")
            return;
        if (QLabel *body = box->findChild<QLabel *>("labelBody"))
            texts << body->text();
        folders << box->property("folder").toString();
        widths << box->frameGeometry().width();
        QPushButton *open = box->findChild<QPushButton *>("btnOK");
        openButtons << (open && open->isVisible() ? open->text() : QString());
        if (QPushButton *b = box->findChild<QPushButton *>("btnBack"))
            b->click();
    }
};

// Kills the real ffmpeg under the front end of the screen process, as if it
// had died by itself.
bool killScreenCapture()
{
    const qint64 screen = Capture::instance()->engine()->screenProcessId();
    const qint64 pid = screen > 0 ? ProcessProbe::runOf(screen) : 0;
    return pid > 0 && ::kill(pid_t(pid), SIGKILL) == 0;
}

} // namespace

class tst_PanelRecording : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void startPauseResumeStopSavesOneFile();
    void shownTimeIsTheFileLengthAcrossPauses();
    void optionsRestoredChooseTheFile();
    void areaRecordingHasTheAreaSize();
    void hotkeysDriveTheRecording();
    void unwritableFolderReportsFailure();
    void partLeftOutIsToldWithTheSavedFile_data();
    void partLeftOutIsToldWithTheSavedFile();
    void ffmpegThatNeverRunsCountsNoTime();
    void closingWhileRecordingKeepsTheFile();
    void closingRightAfterTheCaptureDiedKeepsTheFile();
    void stopDuringCountdownRecordsNothing();
    void screenCaptureDyingStopsAndSaves();
    // Last: the program ends the way a logout ends it.
    void terminationSignalSavesTheRecording();

private:
    ScreenRecordWidget *makePanel();
    void click(const char *name);
    // Waits for the next elapsed-time tick, then half a tick, so an action
    // lands between two ticks.
    void waitTicks(int ticks);
    QString timeText() const;
    QStringList recordings() const;

    QScopedPointer<QTemporaryDir> m_dir;
    QString m_save;
    ScreenRecordWidget *m_panel = nullptr;
};

void tst_PanelRecording::initTestCase()
{
    QFile qss(":/stylesheet.qss");
    QVERIFY(qss.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(qss.readAll()));
    setLanguage(2);
    Capture::instance();
}

void tst_PanelRecording::init()
{
    m_dir.reset(new QTemporaryDir);
    m_save = m_dir->path() + "/videos";
    QDir().mkpath(m_save);
    QFile::remove(settingsFilePath());
    writeSetting("Record/hide", 0);
    writeSetting("Other/SavePath", m_save);
}

void tst_PanelRecording::cleanup()
{
    delete m_panel;
    m_panel = nullptr;
}

ScreenRecordWidget *tst_PanelRecording::makePanel()
{
    delete m_panel;
    m_panel = new ScreenRecordWidget(nullptr);
    m_panel->resize(940, 560);
    m_panel->show();
    if (!QTest::qWaitForWindowExposed(m_panel))
        qWarning("panel not exposed");
    return m_panel;
}

void tst_PanelRecording::click(const char *name)
{
    QAbstractButton *b = m_panel->findChild<QAbstractButton *>(name);
    QVERIFY2(b, name);
    QVERIFY2(b->isEnabled(), name);
    QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, QPoint(b->width() / 2, b->height() / 2));
}

void tst_PanelRecording::waitTicks(int ticks)
{
    QSignalSpy spy(m_panel, &ScreenRecordWidget::settime);
    for (int i = 0; i < ticks; ++i)
        QVERIFY(spy.wait(3000));
    QTest::qWait(450);
}

QString tst_PanelRecording::timeText() const
{
    return m_panel->findChild<QLabel *>("labelRecordTimeKeep")->text();
}

QStringList tst_PanelRecording::recordings() const
{
    return QDir(m_save).entryList({"Rec*"}, QDir::Files);
}

void tst_PanelRecording::startPauseResumeStopSavesOneFile()
{
    makePanel();
    QVERIFY(m_panel->findChild<QRadioButton *>("rbFormatMp4")->isChecked());
    click("cbSuspendFrame");
    SuspendedWindow *box = m_panel->floatingBox();
    QVERIFY(box->isVisible());
    QLabel *boxTime = box->findChild<QLabel *>("labelTimeKeep");
    QPushButton *start = m_panel->findChild<QPushButton *>("btnStartRecord");
    const QString startText = start->text();

    // The countdown runs after the click, with the panel still idle, and the
    // recording begins only once its last frame has been shown.
    click("btnStartRecord");
    QVERIFY(m_panel->isCountingDown());
    QCOMPARE(m_panel->currentStatus(), 0);
    QPointer<QLabel> countdownFrame;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<CountdownDialog *>(w) && w->isVisible())
            countdownFrame = w->findChild<QLabel *>("label");
    QVERIFY(countdownFrame);
    QImage shownAtStart, last;
    const auto atStart = connect(m_panel, &ScreenRecordWidget::recordStatus, this, [&](int s) {
        if (s != 1 || !countdownFrame)
            return;
        shownAtStart = countdownFrame->pixmap(Qt::ReturnByValue).toImage();
        last = QPixmap::fromImage(QImage(":/Images/countdown/daojishi_00074.png"))
                   .scaled(countdownFrame->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)
                   .toImage();
    });
    QTRY_COMPARE_WITH_TIMEOUT(m_panel->currentStatus(), 1, 8000);
    disconnect(atStart);
    QVERIFY(!shownAtStart.isNull());
    QCOMPARE(shownAtStart, last);
    QCOMPARE(start->text(), langText("ScreenRecord", "btnPauseRecord"));
    QVERIFY(!m_panel->findChild<QWidget *>("widgetParameter")->isEnabled());

    // Wait until the engine really records, then count.
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->elapsedSeconds() >= 1, 8000);
    waitTicks(2);
    const int beforePause = parseClock(timeText());
    QVERIFY(beforePause >= 2);
    QCOMPARE(boxTime->text(), timeText());

    click("btnStartRecord"); // pause
    QCOMPARE(m_panel->currentStatus(), 2);
    QCOMPARE(start->text(), langText("ScreenRecord", "btnNextRecord"));
    QTest::qWait(2000);
    QCOMPARE(parseClock(timeText()), beforePause);
    QCOMPARE(boxTime->text(), timeText());

    click("btnStartRecord"); // continue
    QCOMPARE(m_panel->currentStatus(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->elapsedSeconds() > beforePause, 8000);
    waitTicks(2);
    const int shown = parseClock(timeText());
    QVERIFY(shown > beforePause);

    QSignalSpy saved(m_panel, &ScreenRecordWidget::recordingSaved);
    click("btnStopRecord");
    QCOMPARE(m_panel->currentStatus(), 0);
    QCOMPARE(start->text(), startText);
    // Until the file exists the panel says it is being saved.
    QCOMPARE(timeText(), langText("ScreenRecord", "saving"));
    QCOMPARE(boxTime->text(), QString("00:00:00"));
    QVERIFY(!m_panel->savedNotice()->isVisible()); // not before the file exists
    QVERIFY(saved.wait(60000));
    QVERIFY(m_panel->savedNotice()->isVisible());
    QCOMPARE(timeText(), QString("00:00:00"));

    const QString file = saved.first().at(0).toString();
    QCOMPARE(recordings(), QStringList{"Rec0001.mp4"});
    QCOMPARE(QFileInfo(file).fileName(), QString("Rec0001.mp4"));
    const double d = duration(file);
    qInfo() << "shown" << shown << "s, file" << d << "s";
    QVERIFY2(qAbs(d - shown) <= 1.0, qPrintable(QString("duration %1 vs shown %2").arg(d).arg(shown)));
    QCOMPARE(streamTypes(file), (QStringList{"video", "audio"}));
    QTRY_VERIFY_WITH_TIMEOUT(!m_panel->savedNotice()->isVisible(), 4000);
}

// Each pause comes most of a second after the shown time last changed, so a
// panel that counts whole seconds of its own loses most of one per segment;
// the stop comes in the middle of a second, where the time shown is the
// file's length to within rounding.
void tst_PanelRecording::shownTimeIsTheFileLengthAcrossPauses()
{
    makePanel();
    // Pressed as a person would, through the display.
    const auto press = [this](const char *name) {
        QAbstractButton *b = m_panel->findChild<QAbstractButton *>(name);
        return b && b->isEnabled() && RealInput::click(b);
    };
    QSignalSpy saved(m_panel, &ScreenRecordWidget::recordingSaved);
    QVERIFY(press("btnStartRecord"));
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->elapsedSeconds() >= 1, 8000);
    for (int segment = 0; segment < 3; ++segment) {
        if (segment > 0) {
            QVERIFY(press("btnStartRecord")); // continue
            QTRY_COMPARE_WITH_TIMEOUT(m_panel->currentStatus(), 1, 2000);
        }
        QSignalSpy ticks(m_panel, &ScreenRecordWidget::settime);
        QVERIFY(ticks.wait(3000));
        QTest::qWait(900);
        QVERIFY(press("btnStartRecord")); // pause
        QCOMPARE(m_panel->currentStatus(), 2);
        QTest::qWait(400);
    }
    QVERIFY(press("btnStartRecord")); // continue
    QSignalSpy ticks(m_panel, &ScreenRecordWidget::settime);
    QVERIFY(ticks.wait(3000));
    QTest::qWait(500);
    const int shown = parseClock(timeText());
    QVERIFY(press("btnStopRecord"));
    QVERIFY(saved.wait(60000));
    const double d = duration(saved.first().at(0).toString());
    qInfo() << "shown" << shown << "s, file" << d << "s";
    QVERIFY2(qAbs(d - shown) <= 0.5, qPrintable(QString("file %1 s, shown %2 s").arg(d).arg(shown)));
}

void tst_PanelRecording::optionsRestoredChooseTheFile()
{
    makePanel();
    click("rbFormatFlv");
    click("rbQualityStandard");
    click("rbAudioNone");
    QCOMPARE(readSetting("Other/RECORD_FORMAT").toInt(), 2);
    // A restart of the application: a new panel reads the stored choices.
    makePanel();
    QVERIFY(m_panel->findChild<QRadioButton *>("rbFormatFlv")->isChecked());
    QVERIFY(m_panel->findChild<QRadioButton *>("rbQualityStandard")->isChecked());
    QVERIFY(m_panel->findChild<QRadioButton *>("rbAudioNone")->isChecked());

    QSignalSpy saved(m_panel, &ScreenRecordWidget::recordingSaved);
    click("btnStartRecord");
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->elapsedSeconds() >= 1, 8000);
    waitTicks(1);
    click("btnStopRecord");
    QVERIFY(saved.wait(60000));
    const QString file = saved.first().at(0).toString();
    QCOMPARE(QFileInfo(file).fileName(), QString("Rec0001.flv"));
    QCOMPARE(streamTypes(file), QStringList{"video"});
    const int bitrate = probe(file, {"-select_streams", "v", "-show_entries", "format=bit_rate",
                                     "-of", "csv=p=0"}).toInt();
    QVERIFY(bitrate > 0);
    QCOMPARE(Capture::instance()->engine()->params.quality, 0);
}

void tst_PanelRecording::areaRecordingHasTheAreaSize()
{
    makePanel();
    click("rbAreaRecord");
    click("btnStartRecord");
    QCOMPARE(m_panel->currentStatus(), 0); // no countdown before a choice
    // The chooser opens a moment later: its windows are the ones that come.
    const QWidgetList before = QApplication::topLevelWidgets();
    auto chooserWindows = [&before]() {
        QWidgetList opened;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible() && !before.contains(w))
                opened << w;
        return opened;
    };
    QTRY_VERIFY_WITH_TIMEOUT(!chooserWindows().isEmpty(), 3000);

    // The chooser reports the rectangle from (100, 50) to (739, 529) and goes
    // away; the countdown follows.
    emit m_panel->areaChooser()->chooseConfirm(QRect(QPoint(100, 50), QPoint(739, 529)));
    for (QWidget *w : chooserWindows())
        w->close();
    QTRY_COMPARE_WITH_TIMEOUT(m_panel->currentStatus(), 1, 8000);
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->elapsedSeconds() >= 1, 8000);
    waitTicks(2);

    QSignalSpy saved(m_panel, &ScreenRecordWidget::recordingSaved);
    click("btnStopRecord");
    QVERIFY(saved.wait(60000));
    const QString file = saved.first().at(0).toString();
    QCOMPARE(probe(file, {"-select_streams", "v", "-show_entries", "stream=width,height", "-of", "csv=p=0"}),
             QString("640,480"));
    QVERIFY(duration(file) >= 1.5);
}

void tst_PanelRecording::hotkeysDriveTheRecording()
{
    if (QStandardPaths::findExecutable("xdotool").isEmpty())
        QSKIP("xdotool missing");
    makePanel();
    HotKeyHelper::instance()->setEnabled(true);
    QTest::qWait(300);
    auto key = [](const char *k) { QProcess::execute("xdotool", {"key", k}); };
    QSignalSpy status(m_panel, &ScreenRecordWidget::recordStatus);

    key("alt+F1"); // start: the countdown runs in the queued slot
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->currentStatus() == 1, 8000);
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->elapsedSeconds() >= 1, 8000);
    waitTicks(1);
    key("alt+F1"); // pause
    QTRY_COMPARE_WITH_TIMEOUT(m_panel->currentStatus(), 2, 3000);
    const int beforePause = parseClock(timeText());
    QTest::qWait(1200);
    key("alt+F1"); // continue
    QTRY_COMPARE_WITH_TIMEOUT(m_panel->currentStatus(), 1, 3000);
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->elapsedSeconds() > beforePause, 8000);
    waitTicks(1);
    const int shown = parseClock(timeText());
    QSignalSpy saved(m_panel, &ScreenRecordWidget::recordingSaved);
    key("alt+F2"); // stop
    QVERIFY(saved.wait(60000));
    QCOMPARE(m_panel->currentStatus(), 0);
    const QString file = saved.first().at(0).toString();
    QCOMPARE(recordings(), QStringList{"Rec0001.mp4"});
    const double d = duration(file);
    qInfo() << "shown" << shown << "s, file" << d << "s";
    QVERIFY(qAbs(d - shown) <= 1.0);
    HotKeyHelper::instance()->setEnabled(false);
}

void tst_PanelRecording::unwritableFolderReportsFailure()
{
    // A folder nobody can write into; as root permissions do not hold, so a
    // plain file stands where a folder on the path should be.
    QString target;
    if (geteuid() == 0) {
        QFile blocker(m_dir->path() + "/blocker");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // Long enough that a box sized to its text would leave the screen.
        target = blocker.fileName() + "/videos" + QString("/a-rather-long-folder-name").repeated(12);
    } else {
        target = m_dir->path() + "/locked";
        QDir().mkpath(target);
        QFile::setPermissions(target, QFile::ReadOwner | QFile::ExeOwner);
    }
    writeSetting("Other/SavePath", target);
    makePanel();
    QCOMPARE(m_panel->currentSavePath(), target);
    BoxCloser closer;
    QSignalSpy failed(m_panel, &ScreenRecordWidget::recordingFailed);
    QSignalSpy saved(m_panel, &ScreenRecordWidget::recordingSaved);
    click("btnStartRecord");
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->elapsedSeconds() >= 1, 8000);
    waitTicks(1);
    click("btnStopRecord");
    QVERIFY(failed.wait(60000));
    QTRY_COMPARE_WITH_TIMEOUT(closer.texts.size(), 1, 5000);
    QCOMPARE(saved.count(), 0);
    QVERIFY(!m_panel->savedNotice()->isVisible());
    QCOMPARE(m_panel->currentStatus(), 0);
    const QString reason = failed.first().at(0).toString();
    // The box says why, and where the segments are, and they are there.
    QVERIFY2(closer.texts.first().contains("could not be created"), qPrintable(closer.texts.first()));
    const QRegularExpression kept("kept in (.+)\\.$");
    const QRegularExpressionMatch m = kept.match(reason);
    QVERIFY2(m.hasMatch(), qPrintable(reason));
    const QDir segments(m.captured(1));
    QVERIFY(segments.exists());
    QCOMPARE(closer.folders.first(), m.captured(1));
    // It fits on the screen and offers to open the folder that was kept.
    QVERIFY2(closer.widths.first() <= 700, qPrintable(QString::number(closer.widths.first())));
    QCOMPARE(closer.openButtons.first(), langText("ScreenRecord", "btnOpen"));
    QVERIFY(!segments.entryList({"Rec*"}, QDir::Files).isEmpty());
    if (geteuid() != 0)
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void tst_PanelRecording::partLeftOutIsToldWithTheSavedFile_data()
{
    QTest::addColumn<bool>("leftover");
    QTest::newRow("this recording") << false;
    QTest::newRow("an earlier run's") << true;
}

// The engine's reports as they come when one segment would not merge: the
// saved file is named, and so are the missing part and where it is kept.
void tst_PanelRecording::partLeftOutIsToldWithTheSavedFile()
{
    QFETCH(bool, leftover);
    makePanel();
    BoxCloser closer;
    QSignalSpy saved(m_panel, &ScreenRecordWidget::recordingSaved);
    CapturePrivate *engine = Capture::instance()->engine();
    CaptureFailure why;
    why.cause = CaptureFailure::PartFailed;
    why.detail = QStringLiteral("Invalid data found when processing input");
    why.keptFolder = m_dir->path() + "/Unsaved-1";
    QVERIFY(QDir().mkpath(why.keptFolder));
    const QString file = m_save + "/Rec0001.mp4";
    emit engine->partKept(why);
    if (leftover)
        emit engine->leftoverSaved(file);
    else
        emit engine->recordingSaved(file);
    QTRY_COMPARE_WITH_TIMEOUT(closer.texts.size(), 1, 5000);
    const QString text = closer.texts.first();
    for (const QString &part : {langText("ScreenRecord", "partLost"), why.detail,
                                QDir::toNativeSeparators(why.keptFolder), QStringLiteral("Rec0001.mp4")})
        QVERIFY2(text.contains(part), qPrintable(text + " lacks " + part));
    QCOMPARE(closer.folders.first(), why.keptFolder);
    QCOMPARE(closer.openButtons.first(), langText("ScreenRecord", "btnOpen"));
    QCOMPARE(saved.size(), leftover ? 0 : 1);

    // Told once: the next save is a plain one.
    emit engine->recordingSaved(m_save + "/Rec0002.mp4");
    QTRY_VERIFY(m_panel->savedNotice()->isVisible());
    QTest::qWait(300);
    QCOMPARE(closer.texts.size(), 1);
}

void tst_PanelRecording::ffmpegThatNeverRunsCountsNoTime()
{
    // The front end runs whatever "ffmpeg" comes first on PATH: one that
    // fails at once means the screen is never recorded.
    QTemporaryDir bin;
    QFile fake(bin.path() + "/ffmpeg");
    QVERIFY(fake.open(QIODevice::WriteOnly));
    fake.write("#!/bin/sh\necho 'Invalid argument' >&2\nexit 1\n");
    fake.close();
    fake.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", bin.path().toUtf8() + ":" + oldPath);
    const auto restore = qScopeGuard([oldPath] { qputenv("PATH", oldPath); });

    makePanel();
    BoxCloser closer;
    QSignalSpy failed(m_panel, &ScreenRecordWidget::recordingFailed);
    QSignalSpy status(m_panel, &ScreenRecordWidget::recordStatus);
    click("btnStartRecord");
    QTRY_VERIFY_WITH_TIMEOUT(!status.isEmpty(), 8000);
    // Back to idle by itself, with nobody pressing Stop, with the reason; no
    // time was counted.
    QVERIFY(failed.wait(30000));
    QCOMPARE(m_panel->currentStatus(), 0);
    QCOMPARE(m_panel->elapsedSeconds(), 0);
    QVERIFY(!m_panel->findChild<QWidget *>("btnStopRecord")->isEnabled());
    QVERIFY(!m_panel->savedNotice()->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(closer.texts.size(), 1, 5000);
    QVERIFY2(closer.texts.first().contains("did not start"), qPrintable(closer.texts.first()));
    QVERIFY2(closer.texts.first().contains("Invalid argument"), qPrintable(closer.texts.first()));
    QVERIFY(recordings().isEmpty());
}

void tst_PanelRecording::closingWhileRecordingKeepsTheFile()
{
    makePanel();
    click("btnStartRecord");
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->elapsedSeconds() >= 1, 8000);
    waitTicks(1);
    // The main window destroys the panel once the user confirmed closing.
    delete m_panel;
    m_panel = nullptr;
    QCOMPARE(recordings(), QStringList{"Rec0001.mp4"});
    QVERIFY(duration(m_save + "/Rec0001.mp4") > 1.0);
}

void tst_PanelRecording::closingRightAfterTheCaptureDiedKeepsTheFile()
{
    makePanel();
    click("btnStartRecord");
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->elapsedSeconds() >= 1, 8000);
    waitTicks(1);
    // The engine tells the panel that the capture died, but the panel is
    // closed before that news is handled: it arrives while the closing panel
    // waits for the file.
    CapturePrivate *engine = Capture::instance()->engine();
    QAtomicInt told;
    const auto c = connect(engine, &CapturePrivate::screenStopped, engine,
                           [&told] { told.storeRelease(1); }, Qt::DirectConnection);
    QVERIFY(killScreenCapture());
    QElapsedTimer clock;
    clock.start();
    while (!told.loadAcquire() && clock.elapsed() < 10000)
        QThread::msleep(20);
    disconnect(c);
    QVERIFY(told.loadAcquire());
    delete m_panel;
    m_panel = nullptr;
    QCOMPARE(recordings(), QStringList{"Rec0001.mp4"});
    QVERIFY(duration(m_save + "/Rec0001.mp4") > 0.5);
}

void tst_PanelRecording::stopDuringCountdownRecordsNothing()
{
    if (QStandardPaths::findExecutable("xdotool").isEmpty())
        QSKIP("xdotool missing");
    makePanel();
    HotKeyHelper::instance()->setEnabled(true);
    const auto off = qScopeGuard([] { HotKeyHelper::instance()->setEnabled(false); });
    QTest::qWait(300);
    const QString tmp = CaptureParams::dataLocation() + "/tmp";
    QSignalSpy status(m_panel, &ScreenRecordWidget::recordStatus);
    click("btnStartRecord");
    QVERIFY(m_panel->isCountingDown());
    QTest::qWait(800);
    QProcess::execute("xdotool", {"key", "alt+F2"}); // the stop hotkey
    QTRY_VERIFY_WITH_TIMEOUT(!m_panel->isCountingDown(), 3000);
    QTest::qWait(3500); // past the end the countdown would have had
    QCOMPARE(m_panel->currentStatus(), 0);
    QVERIFY(status.isEmpty());
    QVERIFY(!m_panel->isStarting());
    QVERIFY(QDir(tmp).entryList({"TmpRec*"}, QDir::Files).isEmpty());
    QVERIFY(recordings().isEmpty());
    // And the next Start works.
    click("btnStartRecord");
    QTRY_COMPARE_WITH_TIMEOUT(m_panel->currentStatus(), 1, 8000);
    click("btnStopRecord");
    QVERIFY(m_panel->waitForStopOutcome(60000));
}

void tst_PanelRecording::screenCaptureDyingStopsAndSaves()
{
    makePanel();
    BoxCloser closer;
    QSignalSpy saved(m_panel, &ScreenRecordWidget::recordingSaved);
    click("btnStartRecord");
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->elapsedSeconds() >= 1, 8000);
    waitTicks(2);
    const int shown = parseClock(timeText());
    click("btnStartRecord"); // pause: the first segment is closed
    QTest::qWait(500);
    click("btnStartRecord"); // continue
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->elapsedSeconds() > shown, 8000);
    waitTicks(1);
    QVERIFY(killScreenCapture());
    // The panel goes idle without anyone pressing Stop, and from then on its
    // time stands still while the file is being saved.
    QTRY_COMPARE_WITH_TIMEOUT(m_panel->currentStatus(), 0, 30000);
    QSignalSpy ticks(m_panel, &ScreenRecordWidget::settime);
    QVERIFY(saved.wait(60000));
    QCOMPARE(ticks.size(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(closer.texts.size(), 1, 5000);
    const QString text = closer.texts.first();
    QVERIFY2(text.contains("stopped by itself") && text.contains("saved as"), qPrintable(text));
    QCOMPARE(recordings(), QStringList{"Rec0001.mp4"});
    QVERIFY(!m_panel->savedNotice()->isVisible()); // the box says it instead
    // The first segment and what the second had recorded when it was cut.
    const double d = duration(m_save + "/Rec0001.mp4");
    qInfo() << "first segment" << shown << "s, file" << d << "s";
    QVERIFY2(d >= shown + 0.5, qPrintable(QString("duration %1 vs first segment %2").arg(d).arg(shown)));
    QVERIFY(streamTypes(m_save + "/Rec0001.mp4").contains("audio"));
}

void tst_PanelRecording::terminationSignalSavesTheRecording()
{
    AppShutdown::instance()->installSignalHandlers();
    makePanel();
    click("btnStartRecord");
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->elapsedSeconds() >= 1, 8000);
    waitTicks(2);
    const int shown = parseClock(timeText());
    // Sent twice, as a session that ends may do; the second must not cut
    // short what the first started.
    ::kill(::getpid(), SIGTERM);
    QTimer::singleShot(100, [] { ::kill(::getpid(), SIGTERM); });
    QTimer::singleShot(60000, [] { QCoreApplication::exit(42); });
    QCOMPARE(QCoreApplication::exec(), 0);
    // The loop has ended and the exit hooks have run: the file is there.
    QCOMPARE(recordings(), QStringList{"Rec0001.mp4"});
    const double d = duration(m_save + "/Rec0001.mp4");
    qInfo() << "shown" << shown << "s, file" << d << "s";
    QVERIFY2(qAbs(d - shown) <= 1.5, qPrintable(QString("duration %1 vs shown %2").arg(d).arg(shown)));
    QVERIFY(streamTypes(m_save + "/Rec0001.mp4").contains("audio"));
}

QTEST_MAIN(tst_PanelRecording)
#include "tst_PanelRecording.moc"
