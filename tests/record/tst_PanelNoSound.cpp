// A start with no sound server to reach: the panel says so before the
// countdown, the user may cancel or go on, and going on records the picture
// alone. Driven on the private display; the sound server address points at
// nothing from the start of the process.
#include <QtTest>

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "../app/TestHome.h"
#include "AppSettings.h"
#include "Capture.h"
#include "CountdownDialog.h"
#include "LanguageText.h"
#include "ScreenRecordWidget.h"

namespace {

QStringList streamTypes(const QString &file)
{
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", file});
    p.waitForFinished(20000);
    return QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// Answers the no-sound box with a real click on one of its buttons, keeping
// the texts it showed.
class BoxAnswer : public QObject
{
public:
    explicit BoxAnswer(const char *button) : m_button(button) { startTimer(100); }
    QStringList shown;

    void timerEvent(QTimerEvent *) override
    {
        QWidget *box = QApplication::activeModalWidget();
        if (!box || box->objectName() != "noSoundBox" || m_clicked == box)
            return;
        m_clicked = box;
        for (const char *name : {"labelTitle", "labelBody"})
            shown << box->findChild<QLabel *>(name)->text();
        QPushButton *b = box->findChild<QPushButton *>(m_button);
        shown << b->text();
        const QPoint at = b->mapToGlobal(b->rect().center());
        QProcess::startDetached("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y()),
                                            "click", "1"});
    }

private:
    const char *m_button;
    QPointer<QWidget> m_clicked;
};

} // namespace

class tst_PanelNoSound : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;

    ScreenRecordWidget *panel()
    {
        auto *p = new ScreenRecordWidget(nullptr);
        p->resize(940, 560);
        p->show();
        if (!QTest::qWaitForWindowExposed(p))
            qWarning("panel not exposed");
        return p;
    }

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable("xdotool").isEmpty() || qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs the private display and xdotool");
        setLanguage(2);
        QFile::remove(settingsFilePath());
        writeSetting("Record/hide", 0);
        writeSetting("Other/SavePath", m_dir.path());
        writeSetting("Other/AUDIO_FROM", 0);
        Capture::instance();
    }

    void cancelBeforeTheCountdown()
    {
        QScopedPointer<ScreenRecordWidget> p(panel());
        BoxAnswer answer("btnOK");
        QSignalSpy status(p.data(), &ScreenRecordWidget::recordStatus);
        QTest::mouseClick(p->findChild<QPushButton *>("btnStartRecord"), Qt::LeftButton);
        QCOMPARE(answer.shown, (QStringList{langText("ScreenRecord", "noSoundTitle"),
                                            langText("ScreenRecord", "noSoundBody"),
                                            langText("ScreenRecord", "noSoundCancel")}));
        QVERIFY(!answer.shown[1].isEmpty());
        // No countdown runs, nothing starts.
        QVERIFY(!p->isCountingDown());
        for (QWidget *w : QApplication::topLevelWidgets())
            QVERIFY(!(qobject_cast<CountdownDialog *>(w) && w->isVisible()));
        QCOMPARE(p->currentStatus(), 0);
        QVERIFY(!p->isStarting());
        QVERIFY(status.isEmpty());
    }

    void goOnRecordsThePictureOnly()
    {
        QScopedPointer<ScreenRecordWidget> p(panel());
        BoxAnswer answer("btnBack");
        QSignalSpy saved(p.data(), &ScreenRecordWidget::recordingSaved);
        QTest::mouseClick(p->findChild<QPushButton *>("btnStartRecord"), Qt::LeftButton);
        QCOMPARE(answer.shown.value(2), langText("ScreenRecord", "noSoundGoOn"));
        QTRY_COMPARE_WITH_TIMEOUT(p->currentStatus(), 1, 8000); // after the countdown
        QTRY_VERIFY_WITH_TIMEOUT(p->elapsedSeconds() >= 2, 10000);
        QTest::mouseClick(p->findChild<QPushButton *>("btnStopRecord"), Qt::LeftButton);
        QVERIFY(saved.wait(60000));
        QCOMPARE(streamTypes(saved.first().at(0).toString()), QStringList{"video"});
    }
};

int main(int argc, char *argv[])
{
    // Before anything asks for a sound device or a folder.
    isolateUserFolders();
    qputenv("PULSE_SERVER", "unix:/nonexistent/screenrecord-test/native");
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    tst_PanelNoSound test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_PanelNoSound.moc"
