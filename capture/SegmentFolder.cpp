#include "SegmentFolder.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace {

// A piece is finished when its writer stops writing, so the time of its last
// change orders the pieces as they were recorded, whatever numbers they got.
bool byLastChange(const QFileInfo &a, const QFileInfo &b)
{
    if (a.lastModified() != b.lastModified())
        return a.lastModified() < b.lastModified();
    return a.fileName() < b.fileName();
}

} // namespace

SegmentFolder::SegmentFolder(const QString &path)
    : m_path(path)
{
    const QRegularExpression merged("^Rec\\d{4,}(\\.(?:mp4|flv|avi|mkv|ts))$");
    const QRegularExpression picture("^TmpRec\\d{4,}(\\.(?:mp4|flv|avi|mkv|ts))$");
    // Sound parts are WAV; earlier versions left compressed ones.
    const QRegularExpression sound("^Rec\\d{4,}\\.(?:wav|aac|mp3)$");

    QList<QFileInfo> joined;
    QList<QFileInfo> parts;
    QList<QFileInfo> sounds;
    const QFileInfoList files = QDir(path).entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo &f : files) {
        if (f.size() <= 0)
            continue;
        QRegularExpressionMatch m = merged.match(f.fileName());
        if (m.hasMatch()) {
            joined << f;
        } else if ((m = picture.match(f.fileName())).hasMatch()) {
            parts << f;
        } else if (sound.match(f.fileName()).hasMatch()) {
            sounds << f;
            continue;
        } else {
            continue;
        }
        if (m_extension.isEmpty())
            m_extension = m.captured(1);
    }
    std::sort(joined.begin(), joined.end(), byLastChange);
    std::sort(parts.begin(), parts.end(), byLastChange);

    // A merged segment carries the last change of its parts (merges run in
    // order, beside the recording, and may finish after later parts), so
    // parts last changed before the latest merged segment are in a segment
    // already; those changed after it belong to segments cut off before
    // their merge.
    const QDateTime lastMerge = joined.isEmpty() ? QDateTime() : joined.last().lastModified();
    const auto cutOff = [&lastMerge](const QFileInfo &f) {
        return !lastMerge.isValid() || f.lastModified() > lastMerge;
    };
    for (const QFileInfo &f : qAsConst(joined)) {
        Piece piece;
        piece.picture = f.fileName();
        piece.merged = true;
        m_pieces << piece;
    }
    for (const QFileInfo &f : qAsConst(parts)) {
        if (!cutOff(f))
            continue;
        Piece piece;
        piece.picture = f.fileName();
        // The two processes of a segment end together: its sound part is the
        // one last written closest to the picture part.
        int best = -1;
        qint64 bestGap = 10000;
        for (int i = 0; i < sounds.size(); ++i) {
            if (!cutOff(sounds.at(i)))
                continue;
            const qint64 gap = qAbs(sounds.at(i).lastModified().msecsTo(f.lastModified()));
            if (gap < bestGap) {
                bestGap = gap;
                best = i;
            }
        }
        if (best >= 0)
            piece.sound = sounds.takeAt(best).fileName();
        m_pieces << piece;
    }
}
