// Driver for scripts/bench-capture.sh: records through the engine, with the
// microphone, for the given seconds and prints what the script reports: the
// saved file, the CPU seconds of the whole recorder (this process and every
// ffmpeg it ran), the time from start to the first frame and from stop to
// the finished file, the CPU seconds of this process alone, and of those the
// ones spent before the recording began (the program's and the engine's
// start, paid once however many recordings follow). Not a test.
#include "Capture.h"
#include "CapturePrivate.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <sys/resource.h>

static double seconds(const rusage &ru)
{
    return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
}

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const double length = argc > 1 ? atof(argv[1]) : 10;
    const QString save = argc > 2 ? argv[2] : QDir::tempPath();
    auto owned = std::make_unique<Capture>();
    Capture &capture = *owned;
    capture.setSavePath(save);
    capture.setAudioSource(AudioMic);
    capture.setRecordFormat(FormatMp4);
    capture.setImageQuality(QualityHigh);
    QElapsedTimer clock;
    double firstFrame = -1, stopToFile = -1;
    QString file;
    QObject::connect(capture.engine(), &CapturePrivate::recordingSaved, &app,
                     [&](const QString &path) { file = path; app.quit(); });
    QObject::connect(capture.engine(), &CapturePrivate::recordingFailed, &app,
                     [&](const QString &why) { fprintf(stderr, "failed: %s\n", qPrintable(why)); app.quit(); });
    QTimer poll;
    QElapsedTimer stopClock;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const QDir tmp(CaptureParams::dataLocation() + "/tmp");
        const QFileInfoList parts = tmp.entryInfoList({"TmpRec*"}, QDir::Files);
        if (firstFrame < 0 && !parts.isEmpty() && parts.first().size() > 0) {
            firstFrame = clock.elapsed() / 1000.0;
            poll.stop(); // the driver's own polling is no part of the recorder's work
            QTimer::singleShot(int(length * 1000), [&] {
                stopClock.start();
                capture.stop();
            });
        }
    });
    // The engine is ready (its worker running, its front end in place), as
    // it is long before a person presses the key.
    capture.engine()->waitUntilHandled(30000);
    rusage ready;
    getrusage(RUSAGE_SELF, &ready);
    // As the panel does: the first segment is made ready as its countdown
    // begins, and started when it ends.
    capture.prepareStart();
    QTimer::singleShot(2625, [&] {
        poll.start(5);
        clock.start();
        capture.start();
        // The bare command the script compares with starts now too.
        if (FILE *started = fopen(qgetenv("BENCH_STARTED").constData(), "w")) {
            fputs("started\n", started);
            fclose(started);
        }
    });
    app.exec();
    stopToFile = stopClock.elapsed() / 1000.0;
    // Every ffmpeg it ran is counted once it has been waited for, which the
    // engine does before it goes.
    poll.stop();
    owned.reset();
    rusage self, children;
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    printf("%s %.3f %.3f %.3f %.3f %.3f\n", qPrintable(file), seconds(self) + seconds(children),
           firstFrame, stopToFile, seconds(self), seconds(ready));
    return file.isEmpty() ? 1 : 0;
}
