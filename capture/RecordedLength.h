#pragma once

#include <QAtomicInteger>

// How much of the recording the file will hold so far, in milliseconds: the
// closed segments' pictures and the running one's from its first frame on.
// Written on the worker thread, read from any.
class RecordedLength
{
public:
    qint64 ms() const;
    // Whether the running segment's first frame has come.
    bool live() const { return m_liveSinceMs.loadAcquire() != 0; }
    // The running segment's first frame came at `first` seconds of the wall
    // clock, as the capture stamped it; NaN: not yet known.
    void firstFrame(double first);
    // The running segment has ended: its time joins the closed segments'.
    void closeLive();
    void setClosed(qint64 ms) { m_closedMs.storeRelease(ms); }
    // No segment is running.
    void resetLive() { m_liveSinceMs.storeRelease(0); }
    // Counts from zero.
    void reset();

private:
    // The closed segments' length, and the wall-clock time of the running
    // segment's first frame (ms since the epoch, 0 before it came).
    QAtomicInteger<qint64> m_closedMs{0};
    QAtomicInteger<qint64> m_liveSinceMs{0};
};
