// Driver for scripts/bench-capture.sh: records through the engine for the
// given seconds and prints the times the script reports. Not a test.
#include "Capture.h"
#include "CapturePrivate.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTimer>

#include <cstdio>
#include <sys/resource.h>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const double seconds = argc > 1 ? atof(argv[1]) : 10;
    const QString save = argc > 2 ? argv[2] : QDir::tempPath();
    Capture capture;
    capture.setSavePath(save);
    capture.setAudioSource(AudioNone);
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
        const QString tmp = CaptureParams::dataLocation() + "/tmp/TmpRec0001.mp4";
        if (firstFrame < 0 && QFileInfo(tmp).size() > 4096) {
            firstFrame = clock.elapsed() / 1000.0;
            QTimer::singleShot(int(seconds * 1000), [&] {
                stopClock.start();
                capture.stop();
            });
        }
    });
    poll.start(5);
    clock.start();
    capture.start();
    app.exec();
    stopToFile = stopClock.elapsed() / 1000.0;
    struct rusage ru;
    getrusage(RUSAGE_CHILDREN, &ru);
    const double cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec
        + ru.ru_stime.tv_usec / 1e6;
    printf("%s %.3f %.3f %.3f\n", qPrintable(file), cpu, firstFrame, stopToFile);
    return file.isEmpty() ? 1 : 0;
}
