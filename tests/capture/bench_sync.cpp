// Driver for scripts/bench-sync.sh: records through the engine while a
// clapper flashes the screen and beeps into the microphone, pausing and
// resuming as told, then prints how picture and sound line up. Not a test.
//
//   bench_sync <mic|all> <segments> <segment s> <pause s> <save folder> <microphone fifo> [every]
//
// SYNC_FORMAT (mp4, flv or avi) picks the container; SYNC_KEEP names a path
// the saved recording is copied to, for a closer look.
#include "Capture.h"
#include "CapturePrivate.h"
#include "ClapAnalysis.h"
#include "Clapper.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 7) {
        fprintf(stderr, "usage: bench_sync <mic|all> <segments> <segment s> <pause s> <save folder> <fifo> [every]\n");
        return 2;
    }
    const bool all = QString(argv[1]) == "all";
    const int segments = atoi(argv[2]);
    const int segmentMs = int(atof(argv[3]) * 1000);
    const int pauseMs = int(atof(argv[4]) * 1000);
    const QString save = argv[5];
    const bool every = argc > 7 && QString(argv[7]) == "every";

    Clapper clapper(qgetenv("DISPLAY"), argv[6]);
    QString error;
    if (!clapper.start(&error)) {
        fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }

    Capture capture;
    capture.setSavePath(save);
    capture.setAudioSource(all ? AllAudio : AudioMic);
    const QString format = qEnvironmentVariable("SYNC_FORMAT", "mp4").toLower();
    capture.setRecordFormat(format == "avi" ? FormatAvi : format == "flv" ? FormatFlv : FormatMp4);
    capture.setImageQuality(QualityHigh);
    capture.setRecordMode(FullScreenRecord);
    // As the panel does: the devices are rebuilt before a recording and the
    // source's devices made the defaults when it starts.
    capture.prepareAudioDevice(QString(), QString());
    QString file;
    QObject::connect(capture.engine(), &CapturePrivate::recordingSaved, &app,
                     [&](const QString &path) { file = path; app.quit(); });
    QObject::connect(capture.engine(), &CapturePrivate::recordingFailed, &app, [&](const QString &why) {
        fprintf(stderr, "failed: %s\n", qPrintable(why));
        app.quit();
    });

    QVector<qint64> keys, pauses;
    int done = 0;
    std::function<void()> resume, pause;
    resume = [&] {
        keys << Clapper::nowUs();
        capture.start();
        QTimer::singleShot(segmentMs, pause);
    };
    pause = [&] {
        pauses << Clapper::nowUs();
        if (++done == segments) {
            capture.stop();
            return;
        }
        capture.pause();
        QTimer::singleShot(pauseMs, resume);
    };
    // As the panel does: the first segment is made ready as its countdown
    // begins, and started when it ends.
    capture.prepareStart();
    QTimer::singleShot(1500, [&] {
        capture.switchRecordType();
        resume();
    });
    app.exec();
    clapper.stop();
    if (file.isEmpty())
        return 1;

    if (!qEnvironmentVariableIsEmpty("SYNC_KEEP")) {
        QFile::remove(qEnvironmentVariable("SYNC_KEEP"));
        QFile::copy(file, qEnvironmentVariable("SYNC_KEEP"));
    }
    const ClapAnalysis a = ClapAnalysis::analyse(file, clapper.tickTimes(), clapper.paintTimes(), clapper.clapTimes(), keys, pauses);
    const QString title = QString("%1, %2 segment%3%4").arg(all ? "all sound" : "microphone").arg(segments)
                              .arg(segments == 1 ? "" : "s").arg(format == "mp4" ? QString() : ", " + format);
    printf("%s", qPrintable(a.report(title, every || segments > 1)));
    fflush(stdout);
    return a.error.isEmpty() ? 0 : 1;
}
