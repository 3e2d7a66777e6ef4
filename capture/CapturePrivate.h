#pragma once

#include "CaptureParams.h"
#include "SoundClock.h"

#include <QByteArray>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QQueue>

class QProcess;
class QThread;

enum CaptureState { Stopped = 0, Recording = 1, Paused = 2 };

// The engine behind the Capture facade. It lives on a thread of its own and
// receives start, pause and stop as queued calls; every ffmpeg process is
// started and waited for there, so no wait ever blocks the main thread.
//
// Every stop that ends a recording is answered with exactly one of
// recordingSaved (the finished file) or recordingFailed (why, and where the
// recorded segments were kept). Both are emitted on the worker thread; connect
// with an automatic or queued connection.
class CapturePrivate : public QObject
{
    Q_OBJECT
public:
    CapturePrivate();
    ~CapturePrivate() override;

    // The options as the facade has set them on the main thread, guarded by
    // optionsMutex. The worker never reads them directly: queueOptions copies
    // them, with the primary screen's size, for the next command, right before the facade emits it, so a start
    // posted after a stop can never change what the stop is working with.
    QMutex optionsMutex;
    CaptureOptions requested;
    void queueOptions();
    CaptureOptions requestedOptions();
    template <typename T, typename V>
    void setOption(T CaptureOptions::*field, const V &value)
    {
        QMutexLocker lock(&optionsMutex);
        requested.*field = value;
    }

    // Blocks the calling thread until every command posted so far has been
    // handled, at most timeoutMs; true when it was.
    bool waitUntilHandled(int timeoutMs);

    CaptureParams params;
    QProcess *videoProcess = nullptr;
    QProcess *audioProcess = nullptr;
    int state = Stopped;
    QThread *thread = nullptr;

    // How long a recording process is given to end on "q", and a merge to
    // finish, before it is terminated.
    int processWaitMs = 30000;
    // How long the joining of the segments is given before it is terminated.
    int concatWaitMs = 600000;

signals:
    void startCaptureAndRecord();
    void stopCaptureAndRecord();
    void pauseCaptureAndRecord();
    void recordingSaved(const QString &filePath);
    void recordingFailed(const QString &reason);

private slots:
    void startCaptureAndRecordSlot();
    void stopCaptureAndRecordSlot();
    void pauseCaptureAndRecordSlot();
    void threadStarted();

private:
    void takeOptions();
    void queryDevices();
    void stopSegment();
    bool runMerge(bool withAudio, double soundOffset = 0, bool trimToPicture = false);
    double soundOffset() const;
    void finishProcess(QProcess *process);
    void removeTempFiles();
    QString keepSegments();
    void watchErrors(QProcess *process, QByteArray *tail, QByteArray *head);
    void endChildren();

    QQueue<CaptureOptions> m_pendingOptions;
    QByteArray m_videoErrors;
    QByteArray m_audioErrors;
    // The start of each process's output, where ffmpeg tells when its input
    // began: the wall-clock stamp of the first frame, of the first sample.
    QByteArray m_videoHead;
    QByteArray m_audioHead;
    SoundClock m_soundClock;
    QString m_lastScreenError;
};
