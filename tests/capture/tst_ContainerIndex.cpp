// The engine's own reading of a finished file's index, against what ffmpeg
// finds on opening the same file: for every format it saves, it must agree
// on the streams and the length, and it must never vouch for a file that
// was cut short or never finished (a full disk, a killed join), whose
// judging is left to ffmpeg.
#include "ContainerIndex.h"
#include "OutputCheck.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

// Made as the engine's join writes each format: H.264 picture, AAC sound
// (MP3 in AVI), 30 frames a second.
QStringList made(const QString &file, bool sound, double seconds)
{
    QStringList args{"-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30"};
    if (sound)
        args << "-f" << "lavfi" << "-i" << "sine=sample_rate=48000";
    args << "-t" << QString::number(seconds) << "-c:v" << "libx264" << "-preset" << "ultrafast";
    if (sound)
        args << "-c:a" << (file.endsWith(".avi") ? "mp3" : "aac");
    return args << "-y" << file;
}

bool make(const QString &file, bool sound, double seconds = 2)
{
    QProcess p;
    p.start("ffmpeg", made(file, sound, seconds));
    return p.waitForFinished(60000) && p.exitCode() == 0;
}

OutputCheck::Look ffmpegLook(const QString &file)
{
    QProcess p;
    p.start("ffmpeg", OutputCheck::arguments(file));
    p.waitForFinished(60000);
    return OutputCheck::read(p.readAllStandardError());
}

} // namespace

class tst_ContainerIndex : public QObject
{
    Q_OBJECT
private slots:
    void agreesWithFfmpeg_data();
    void agreesWithFfmpeg();
    void neverVouchesForAnUnfinishedFile_data();
    void neverVouchesForAnUnfinishedFile();
    void checkFallsBackToFfmpegsVerdict();

private:
    QTemporaryDir m_dir;
};

void tst_ContainerIndex::agreesWithFfmpeg_data()
{
    QTest::addColumn<QString>("extension");
    QTest::addColumn<bool>("sound");
    for (const char *e : {"mp4", "flv", "avi"}) {
        QTest::addRow("%s with sound", e) << QString(e) << true;
        QTest::addRow("%s picture only", e) << QString(e) << false;
    }
}

void tst_ContainerIndex::agreesWithFfmpeg()
{
    QFETCH(QString, extension);
    QFETCH(bool, sound);
    const QString file = m_dir.filePath(QString("whole-%1.%2").arg(sound).arg(extension));
    QVERIFY(make(file, sound));
    const OutputCheck::Look ours = ContainerIndex::read(file);
    const OutputCheck::Look theirs = ffmpegLook(file);
    QVERIFY(theirs.opened);
    QVERIFY(ours.opened);
    QCOMPARE(ours.picture, theirs.picture);
    QCOMPARE(ours.sound, theirs.sound);
    // ffmpeg tells the length to a hundredth of a second.
    QVERIFY2(qAbs(ours.seconds - theirs.seconds) <= 0.006,
             qPrintable(QString("%1 against %2").arg(ours.seconds).arg(theirs.seconds)));
}

void tst_ContainerIndex::neverVouchesForAnUnfinishedFile_data()
{
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("how");
    for (const char *e : {"mp4", "flv", "avi"}) {
        for (const char *how : {"last byte lost", "cut at two thirds", "header only", "writer killed"})
            QTest::addRow("%s, %s", e, how) << QString(e) << QString(how);
    }
}

void tst_ContainerIndex::neverVouchesForAnUnfinishedFile()
{
    QFETCH(QString, extension);
    QFETCH(QString, how);
    const QString file = m_dir.filePath(QString("cut.%1").arg(extension));
    QFile::remove(file);
    if (how == "writer killed") {
        // Killed while it writes, as a join is when the recorder is.
        QProcess writer;
        writer.start("ffmpeg", made(file, true, 600));
        QVERIFY(writer.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(file).size() > 200 * 1024, 30000);
        ::kill(pid_t(writer.processId()), SIGKILL);
        writer.waitForFinished();
    } else {
        QVERIFY(make(file, true));
        const qint64 size = QFileInfo(file).size();
        const qint64 keep = how == "last byte lost" ? size - 1 : how == "cut at two thirds" ? size * 2 / 3 : 64;
        QVERIFY(QFile::resize(file, keep));
    }
    QVERIFY(!ContainerIndex::read(file).opened);
}

void tst_ContainerIndex::checkFallsBackToFfmpegsVerdict()
{
    // A file that is not what was expected is judged by ffmpeg, in words a
    // user may be shown.
    const QString file = m_dir.filePath("silent.mp4");
    QVERIFY(make(file, false));
    OutputCheck::Expected expected;
    expected.sound = true;
    expected.seconds = 2;
    QString why;
    QVERIFY(!OutputCheck("ffmpeg").check(file, expected, &why));
    QCOMPARE(why, QString("the file has no sound"));
    expected.sound = false;
    expected.seconds = 3;
    QVERIFY(!OutputCheck("ffmpeg").check(file, expected, &why));
    QCOMPARE(why, QString("the file is 2.00 s long, not 3.00 s"));
    expected.seconds = 2;
    QVERIFY(OutputCheck("ffmpeg").check(file, expected, &why));
    QVERIFY(why.isEmpty());
}

QTEST_GUILESS_MAIN(tst_ContainerIndex)
#include "tst_ContainerIndex.moc"
