#include "HeldRuns.h"
#include "CaptureParams.h"
#include "FfmpegRun.h"
#include "HeldRun.h"

#include <QElapsedTimer>
#include <QProcess>

const qint64 HeldRuns::kProofMs = 3000;

int HeldRuns::started(const CaptureParams &params)
{
    m_videoFile = params.videoFile;
    m_audioFile = params.audioFile;
    m_layout = params.displayLayout;
    m_source = params.audioSource;
    m_mic = params.micName;
    m_clock.start();
    return ++m_generation;
}

bool HeldRuns::fit(const CaptureParams &params, bool sound) const
{
    return params.videoArguments() == m_videoArgs && params.displayLayout == m_layout
        && params.audioSource == m_source && params.micName == m_mic
        && (sound ? params.audioArguments() == m_audioArgs : m_audioArgs.isEmpty());
}

bool HeldRuns::said(QProcess *run)
{
    // Looked at, not taken: what a held run says is its segment's.
    run->setReadChannel(QProcess::StandardError);
    const bool said = run->peek(run->bytesAvailable()).contains(HeldRun::kHeldNotice);
    run->setReadChannel(QProcess::StandardOutput);
    return said;
}

bool HeldRuns::proven(QProcess *video, QProcess *audio, bool wait) const
{
    const bool sound = !m_audioArgs.isEmpty();
    for (QProcess *run : {video, sound ? audio : nullptr}) {
        if (run && !waitUntilSaid(run, wait ? kProofMs - m_clock.elapsed() : 0))
            return false;
    }
    return true;
}

bool HeldRuns::waitUntilSaid(QProcess *run, qint64 ms)
{
    QElapsedTimer waited;
    waited.start();
    while (!said(run)) {
        const qint64 left = ms - waited.elapsed();
        if (left <= 0 || run->state() == QProcess::NotRunning)
            return false;
        if (run->state() == QProcess::Starting) {
            run->waitForStarted(int(left));
            continue;
        }
        // What it says comes on its error output: waited for on the other,
        // each wait ran its whole course.
        run->setReadChannel(QProcess::StandardError);
        run->waitForReadyRead(int(qMin<qint64>(left, 20)));
        run->setReadChannel(QProcess::StandardOutput);
    }
    return true;
}

void HeldRuns::end(QProcess *audio, QProcess *video)
{
    // Ended where they wait, before ffmpeg's main: neither opened anything.
    // The front end passes the request on to its run. What they said is
    // dropped with them.
    for (QProcess *run : {audio, video}) {
        if (!run || run->state() == QProcess::NotRunning)
            continue;
        // Not before it runs its program: until then the child is a copy of
        // this one, and the signal would reach this program's own handler
        // (which ends the application).
        if (run->state() == QProcess::Starting)
            run->waitForStarted(5000);
        run->terminate();
    }
    for (QProcess *run : {audio, video})
        if (run && run->state() != QProcess::NotRunning && !run->waitForFinished(3000))
            FfmpegRun::endWithin(*run, 0);
    for (QProcess *run : {audio, video})
        if (run)
            run->readAllStandardError();
}
