/*
 * Keeps the length in two atomics: the closed segments' milliseconds and the running segment's
 * start; ms adds the time since that start, and closeLive folds it into the closed total.
 */
#include "RecordedLength.h"

#include <QDateTime>

#include <cmath>
#include <cstdlib>

qint64 RecordedLength::ms() const
{
    const qint64 closed = m_closedMs.loadAcquire();
    const qint64 since = m_liveSinceMs.loadAcquire();
    return closed + (since > 0 ? qMax<qint64>(0, QDateTime::currentMSecsSinceEpoch() - since) : 0);
}

void RecordedLength::firstFrame(double first)
{
    if (std::isnan(first))
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 at = qint64(first * 1000);
    // A stamp more than 10 s away from now is not trusted and now is used instead.
    m_liveSinceMs.storeRelease(std::abs(now - at) < 10000 ? at : now);
}

void RecordedLength::closeLive()
{
    // Swapped to 0 so that a second closeLive adds nothing.
    const qint64 since = m_liveSinceMs.fetchAndStoreOrdered(0);
    if (since > 0)
        m_closedMs.fetchAndAddOrdered(qMax<qint64>(0, QDateTime::currentMSecsSinceEpoch() - since));
}

void RecordedLength::reset()
{
    m_liveSinceMs.storeRelease(0);
    m_closedMs.storeRelease(0);
}
