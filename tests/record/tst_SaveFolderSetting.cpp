// The save folder as the panel reads it from the settings file: a folder
// typed in by hand in UTF-8 is used as it stands (a recording lands in it),
// and a value that cannot be a folder gives the default folder with one
// message, not one at every start. No sound server is reachable, so the
// recording is of the picture alone and nothing touches the shared server.
#include <QtTest>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "../app/TestHome.h"
#include "AppSettings.h"
#include "Capture.h"
#include "LanguageText.h"
#include "ScreenRecordWidget.h"

namespace {

// Writes the settings file as a user would type it, in UTF-8.
void handWrite(const QString &savePathLine)
{
    QFile file(settingsFilePath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[Record]\nhide=0\n[Other]\nAUDIO_FROM=3\n" + savePathLine.toUtf8() + "\n");
}

// Closes the panel's message boxes as they come up, keeping their texts and
// the folder each one offers to open (its text may shorten a long path).
class BoxCloser : public QObject
{
public:
    BoxCloser() { startTimer(50); }
    QStringList shown;

    void timerEvent(QTimerEvent *) override
    {
        QWidget *box = QApplication::activeModalWidget();
        if (!box || box->objectName() != QLatin1String("saveFailedBox"))
            return;
        shown << box->findChild<QLabel *>("labelTitle")->text() + '\n'
                     + box->findChild<QLabel *>("labelBody")->text() + '\n' + box->property("folder").toString();
        box->close();
    }
};

} // namespace

class tst_SaveFolderSetting : public QObject
{
    Q_OBJECT

    // A start of the panel: built, shown, and given time to say what it has to.
    QStringList start(ScreenRecordWidget **keep = nullptr)
    {
        BoxCloser closer;
        auto *panel = new ScreenRecordWidget(nullptr);
        panel->resize(940, 560);
        panel->show();
        QTest::qWait(500);
        if (keep)
            *keep = panel;
        else
            delete panel;
        return closer.shown;
    }

private slots:
    void initTestCase()
    {
        setLanguage(2);
        Capture::instance();
    }

    void unusableFolderIsReplacedAndToldOnce_data()
    {
        QTest::addColumn<QString>("line");
        QTest::newRow("dot") << "SavePath=.";
        QTest::newRow("empty") << "SavePath=";
        QTest::newRow("a file") << "SavePath=" + settingsFilePath();
    }

    void unusableFolderIsReplacedAndToldOnce()
    {
        QFETCH(QString, line);
        handWrite(line);
        const QString fallback = defaultSaveFolder();

        ScreenRecordWidget *panel = nullptr;
        const QStringList first = start(&panel);
        QCOMPARE(panel->currentSavePath(), fallback);
        delete panel;
        QCOMPARE(first.size(), 1);
        QVERIFY2(first[0].startsWith(langText("ScreenRecord", "savePathTitle")), qPrintable(first[0]));
        QVERIFY2(first[0].endsWith('\n' + fallback), qPrintable(first[0]));
        QCOMPARE(readSetting("Other/SavePath").toString(), fallback);

        QCOMPARE(start(), QStringList());
    }

    void handTypedUtf8FolderTakesTheRecording()
    {
        QTemporaryDir dir;
        const QString folder = dir.path() + QString::fromUtf8("/\u5f55\u5c4f Caf\u00e9");
        QVERIFY(QDir().mkpath(folder));
        handWrite("SavePath=" + folder);

        ScreenRecordWidget *panel = nullptr;
        QCOMPARE(start(&panel), QStringList());
        QScopedPointer<ScreenRecordWidget> owner(panel);
        QCOMPARE(panel->currentSavePath(), folder);
        QVERIFY(panel->findChild<QRadioButton *>("rbAudioNone")->isChecked());

        QSignalSpy saved(panel, &ScreenRecordWidget::recordingSaved);
        QSignalSpy failed(panel, &ScreenRecordWidget::recordingFailed);
        BoxCloser closer;
        QTest::mouseClick(panel->findChild<QPushButton *>("btnStartRecord"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(panel->currentStatus(), 1, 8000); // after the countdown
        QTRY_VERIFY_WITH_TIMEOUT(panel->elapsedSeconds() >= 1, 10000);
        QTest::mouseClick(panel->findChild<QPushButton *>("btnStopRecord"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(saved.size() + failed.size() > 0, 60000);
        QVERIFY2(failed.isEmpty(), qPrintable(closer.shown.join('\n')));
        const QFileInfo file(saved.first().at(0).toString());
        QCOMPARE(file.absolutePath(), folder);
        QVERIFY(file.size() > 0);
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{file.fileName()});
    }
};

int main(int argc, char *argv[])
{
    // Before anything asks for a sound device or a folder.
    isolateUserFolders();
    qputenv("PULSE_SERVER", "unix:/nonexistent/screenrecord-test/native");
    QApplication app(argc, argv);
    tst_SaveFolderSetting test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_SaveFolderSetting.moc"
