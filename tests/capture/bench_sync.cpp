// Driver for scripts/bench-sync.sh: records through the engine while a
// clapper flashes the screen and beeps into the microphone, pausing and
// resuming as told, then prints how picture and sound line up. Not a test.
//
//   bench_sync <mic|all> <segments> <segment s> <pause s> <save folder> <microphone fifo> [every]
//
// SYNC_FORMAT (mp4, flv or avi) picks the container; SYNC_KEEP names a path
// the saved recording is copied to, for a closer look. A fifo of "-" means
// no pipe microphone. Further, all optional:
//   SYNC_PPM=300            the pipe microphone's clock runs that much fast
//   SYNC_MIC_SINK=name      the microphone's sound is played into that sink
//                           (whose monitor the microphone reads), 1 kHz bursts
//   SYNC_COMPUTER=1         a program plays 3 kHz bursts into the default
//                           output: the computer sound, measured as a leg of
//                           its own
//   SYNC_STALL=0.15         the sound server (SYNC_SERVER_PID) is stopped that
//   SYNC_STALL_AT=3         long, that many seconds into the first segment
//   SYNC_DRIFT=1            report the offsets at the start and the end and
//                           the drift per minute
// The report ends with a line "rows:" and the summary rows, one per leg.
#include "Capture.h"
#include "CapturePrivate.h"
#include "ClapAnalysis.h"
#include "Clapper.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTimer>

#include "ClapPlayer.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>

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

    const QString fifo = QString(argv[6]) == "-" ? QString() : QString(argv[6]);
    const double ppm = qEnvironmentVariable("SYNC_PPM", "0").toDouble();
    const QString micSink = qEnvironmentVariable("SYNC_MIC_SINK");
    const bool computer = qEnvironmentVariable("SYNC_COMPUTER") == "1";
    const double stallS = qEnvironmentVariable("SYNC_STALL", "0").toDouble();
    const double stallAtS = qEnvironmentVariable("SYNC_STALL_AT", "3").toDouble();
    const int serverPid = qEnvironmentVariableIntValue("SYNC_SERVER_PID");
    const bool drift = qEnvironmentVariable("SYNC_DRIFT") == "1";
    const double micHz = 1000, computerHz = 3000;

    Clapper clapper(qgetenv("DISPLAY"), fifo, 1000, ppm);
    QString error;
    if (!clapper.start(&error)) {
        fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    std::unique_ptr<ClapPlayer> micPlayer, computerPlayer;
    if (!micSink.isEmpty()) {
        micPlayer.reset(new ClapPlayer(micSink, micHz, 1000, "microphone"));
        if (!micPlayer->start(&error)) {
            fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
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
    qint64 stalledAt = 0;
    std::thread staller;
    resume = [&] {
        keys << Clapper::nowUs();
        capture.start();
        QTimer::singleShot(segmentMs, pause);
        // The server stops as a busy machine stops it: every program reading
        // or playing through it gets nothing for that long.
        if (stallS > 0 && serverPid > 0 && keys.size() == 1) {
            const qint64 from = keys.first() + qint64(stallAtS * 1e6);
            staller = std::thread([&, from] {
                clapper.expectStall(from + qint64((stallS + 0.3) * 1e6));
                std::this_thread::sleep_for(std::chrono::microseconds(from - Clapper::nowUs()));
                stalledAt = Clapper::nowUs();
                ::kill(serverPid, SIGSTOP);
                std::this_thread::sleep_for(std::chrono::microseconds(qint64(stallS * 1e6)));
                ::kill(serverPid, SIGCONT);
            });
        }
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
        // A program starts playing once the recorder has made its stacked
        // output the default, as one started during the recording would.
        if (computer) {
            computerPlayer.reset(new ClapPlayer(QString(), computerHz, 1000, "computer sound"));
            QString why;
            if (!computerPlayer->start(&why))
                fprintf(stderr, "%s\n", qPrintable(why));
        }
        resume();
    });
    app.exec();
    if (staller.joinable())
        staller.join();
    clapper.stop();
    if (micPlayer)
        micPlayer->stop();
    if (computerPlayer)
        computerPlayer->stop();
    if (file.isEmpty())
        return 1;

    if (!qEnvironmentVariableIsEmpty("SYNC_KEEP")) {
        QFile::remove(qEnvironmentVariable("SYNC_KEEP"));
        QFile::copy(file, qEnvironmentVariable("SYNC_KEEP"));
    }
    // The microphone's claps: the pipe's, or the player's into its feed.
    const QVector<qint64> micClaps = micPlayer ? micPlayer->clapTimes() : clapper.clapTimes();
    const bool twoLegs = computerPlayer != nullptr;
    const ClapAnalysis frames = ClapAnalysis::analyse(file, clapper.tickTimes(), clapper.paintTimes(), micClaps, keys, pauses);
    QString title = QString("%1, %2 segment%3%4").arg(all ? "all sound" : "microphone").arg(segments)
                        .arg(segments == 1 ? "" : "s").arg(format == "mp4" ? QString() : ", " + format);
    if (!qEnvironmentVariableIsEmpty("SYNC_TITLE"))
        title = qEnvironmentVariable("SYNC_TITLE");
    struct Leg
    {
        QString title;
        ClapAnalysis a;
    };
    QVector<Leg> legs;
    // With two legs each is heard in its own band; a lone microphone as it is.
    if (!twoLegs && !micPlayer)
        legs.append({title, frames});
    else
        legs.append({twoLegs ? title + ": mic" : title, frames.withSound(file, micClaps, twoLegs ? micHz : 0)});
    if (twoLegs)
        legs.append({title + ": computer", frames.withSound(file, computerPlayer->clapTimes(), computerHz)});
    QStringList rows;
    bool ok = true;
    for (const Leg &leg : legs) {
        printf("%s", qPrintable(leg.a.report(leg.title, every || segments > 1)));
        QString row = leg.a.summaryRow(leg.title);
        if (drift) {
            const ClapAnalysis::Drift d = leg.a.drift();
            QStringList steps;
            for (const auto &step : d.steps)
                steps << QString("%1 ms at %2 s").arg(step.second, 0, 'f', 0).arg(step.first, 0, 'f', 0);
            const QString line = QString("start %1 ms (%2 claps), end %3 ms (%4 claps), drift %5 ms/min between "
                                         "steps, %6 ms/min over all; steps: %7")
                                     .arg(d.startMs, 0, 'f', 1).arg(d.startClaps).arg(d.endMs, 0, 'f', 1)
                                     .arg(d.endClaps).arg(d.perMinuteMs, 0, 'f', 2).arg(d.overallPerMinuteMs, 0, 'f', 2)
                                     .arg(steps.isEmpty() ? QString("none") : steps.join(", "));
            printf("  %s\n", qPrintable(line));
            row += "\n    " + line;
        }
        if (stallS > 0) {
            const QString line = stalledAt ? leg.a.stallReport(stalledAt, stallS) : QString("  no stall was made\n");
            printf("%s", qPrintable(line));
            row += "\n  " + line.trimmed();
        }
        if (micPlayer || computerPlayer)
            printf("  player latency: microphone %.1f ms, computer %.1f ms\n",
                   micPlayer ? micPlayer->latencyUs() / 1000.0 : 0.0,
                   computerPlayer ? computerPlayer->latencyUs() / 1000.0 : 0.0);
        rows << row;
        ok = ok && leg.a.error.isEmpty();
    }
    // A picture held in the file for several frames is the recorder's fault
    // only if the clapper kept painting meanwhile: its own longest pause in
    // the first second of each segment tells.
    {
        const QVector<qint64> ticks = clapper.tickTimes();
        QStringList gaps;
        for (qint64 key : keys) {
            qint64 longest = 0;
            for (int i = 1; i < ticks.size(); ++i)
                if (ticks[i] > key && ticks[i - 1] < key + 1000000)
                    longest = qMax(longest, ticks[i] - ticks[i - 1]);
            gaps << QString::number(longest / 1000.0, 'f', 0);
        }
        while (gaps.size() > 10)
            gaps.removeLast();
        printf("  clapper's longest tick in each segment's first second, ms: %s\n", qPrintable(gaps.join(' ')));
    }
    printf("rows:\n%s\n", qPrintable(rows.join('\n')));
    fflush(stdout);
    return ok ? 0 : 1;
}
