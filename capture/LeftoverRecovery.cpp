#include "LeftoverRecovery.h"
#include "CaptureParams.h"
#include "FfmpegRun.h"
#include "Joiner.h"
#include "OutputCheck.h"
#include "PartsAside.h"
#include "SavingNote.h"
#include "SegmentFolder.h"
#include "WrittenFile.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <cerrno>
#include <csignal>

namespace {

// In a folder of parts that do not play: they are not tried again.
const char kUnreadableNote[] = "unreadable.txt";

} // namespace

LeftoverRecovery::LeftoverRecovery(CaptureParams &params, const int &waitMs, Joiner &joiner,
                                   QObject *parent)
    : QObject(parent), m_params(params), m_waitMs(waitMs), m_joiner(joiner)
{
}

void LeftoverRecovery::recoverAll()
{
    const QDir data(CaptureParams::dataLocation());
    // Folders whose removal was cut off: their recording was saved.
    for (const QString &name : data.entryList({QString(PartsAside::kRemovingPrefix) + "*"},
                                              QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
        QDir(data.filePath(name)).removeRecursively();
    removeStraySaves(CaptureParams::saveFolderFor(m_params.savePath));
    setAsideTemp();
    // Kept parts are tried at every start until they are saved; those set
    // aside as unplayable only until they are found so by this version, for
    // an earlier one set aside parts that failed for want of space alone.
    QStringList folders = data.entryList({"Unsaved-*"}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : data.entryList({"Unplayable-*"}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        if (!QFileInfo::exists(data.filePath(name) + "/" + kUnreadableNote))
            folders << name;
    for (const QString &name : qAsConst(folders))
        recoverFolder(data.filePath(name));
}

// Files being saved by runs of the program that are gone: hidden, and
// never a recording; they were cut off before they could be checked.
void LeftoverRecovery::removeStraySaves(const QString &saveFolder)
{
    const QStringList files = QDir(saveFolder).entryList({".Saving-*"}, QDir::Files | QDir::Hidden);
    for (const QString &name : files) {
        const qint64 writer = WrittenFile::writerOf(name);
        if (writer <= 0 || writer == QCoreApplication::applicationPid())
            continue;
        if (::kill(pid_t(writer), 0) != 0 && errno == ESRCH) {
            qDebug() << "removing a file whose save was cut off:" << saveFolder + "/" + name;
            QFile::remove(saveFolder + "/" + name);
        }
    }
}

// What a save cut off left of itself; true when the recording had been
// saved by then, as *saved.
bool LeftoverRecovery::dropUnfinishedSave(const QString &folder, QString *saved)
{
    SavingNote note(folder);
    const QString temporary = note.temporary();
    const bool partial = !temporary.isEmpty() && QFileInfo::exists(temporary)
        && WrittenFile::isRecordingBeingWritten(QFileInfo(temporary).fileName());
    const bool done = !partial && !note.target().isEmpty() && QFileInfo::exists(note.target());
    if (partial) {
        qDebug() << "removing a file whose save was cut off:" << temporary;
        QFile::remove(temporary);
    }
    if (done && saved)
        *saved = note.target();
    note.remove();
    // Merges cut off, never a segment.
    for (const QString &name : QDir(folder).entryList({"Merging-*"}, QDir::Files))
        QFile::remove(folder + "/" + name);
    return done;
}

// Parts that do not play, apart from the rest, with a note that says so:
// told about once, not at every start.
QString LeftoverRecovery::setAsideUnreadable(const QString &folder, const CaptureFailure &why)
{
    QString kept = folder;
    if (!QFileInfo(folder).fileName().startsWith("Unplayable-"))
        kept = PartsAside::setAside(folder, "Unplayable-");
    QFile note(kept + "/" + kUnreadableNote);
    if (note.open(QIODevice::WriteOnly))
        note.write(why.text().toUtf8() + "\n");
    return kept;
}

void LeftoverRecovery::recoverFolder(const QString &folder)
{
    // Saved as it was cut off: nothing but the folder is left to remove.
    QString saved;
    if (dropUnfinishedSave(folder, &saved)) {
        PartsAside::removeFolder(folder);
        qDebug() << "recording of an earlier run had been saved as" << saved;
        emit leftoverSaved(saved);
        return;
    }
    const SegmentFolder content(folder);
    if (content.isEmpty()) {
        const QStringList left = QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot);
        if (left.isEmpty() || left == QStringList{kUnreadableNote}) {
            QDir(folder).removeRecursively();
            return;
        }
    }
    QStringList segments;
    // Parts that do not play, and why the last of them did not; moved to
    // lostFolder as they are found where they can be, left in lost where not.
    QStringList lost;
    QString lostFolder;
    CaptureFailure lostWhy;
    const QList<SegmentFolder::Piece> pieces = content.pieces();
    QVector<PieceLook> looks;
    // A recording with sound, in a merged segment or a sound part: a piece
    // without its sound takes silence, so the join keeps the others' sound
    // whichever piece comes first, and each piece's in its place.
    bool withSound = false;
    for (const SegmentFolder::Piece &piece : pieces) {
        // A merged segment is counted only if it is to be merged again.
        looks << lookAt(folder + "/" + piece.picture, !piece.merged);
        withSound = withSound || (piece.merged ? looks.last().sound : !piece.sound.isEmpty());
    }
    for (int i = 0; i < pieces.size(); ++i) {
        const SegmentFolder::Piece &piece = pieces.at(i);
        if (piece.merged) {
            // An earlier version merged a segment without sound with its
            // picture alone: given silence in its place, where that fails it
            // is joined as it is.
            const QString path = folder + "/" + piece.picture;
            if (withSound && !looks.at(i).sound && CaptureParams::isSegmentStream(path))
                mergeParts(folder, piece.picture, QString(), path, nullptr, true, lookAt(path, true).frames);
            segments << piece.picture;
            continue;
        }
        // A segment cut off before its two parts were merged: merged now,
        // without its sound if the two do not go together.
        QString bare;
        const QString out = CaptureParams::firstFreeName(folder, "Rec", content.extension(), &bare);
        QByteArray errors;
        const int frames = looks.at(i).frames;
        bool merged = mergeParts(folder, piece.picture, piece.sound, out, &errors, withSound, frames);
        CaptureFailure why;
        FfmpegRun::partFailed(errors, &why);
        if (!merged && !piece.sound.isEmpty() && !CaptureFailure::isPassing(why.cause)) {
            merged = mergeParts(folder, piece.picture, QString(), out, &errors, withSound, frames);
            FfmpegRun::partFailed(errors, &why);
        }
        if (merged) {
            segments << bare;
            continue;
        }
        if (CaptureFailure::isPassing(why.cause)) {
            // The disk, not the parts: kept whole, as they are, and tried
            // again at the next start. Merging the later pieces now would
            // make these look merged already.
            qDebug() << "parts not merged for now:" << why.text();
            why.keptFolder = folder;
            emit leftoverKept(why);
            return;
        }
        // Out of the folder at once: left among the pieces, older than the
        // segments merged after them, a start after this one was cut off
        // would take them for parts merged already.
        qDebug() << "part not playable:" << folder + "/" + piece.picture;
        QStringList parts{folder + "/" + piece.picture};
        if (!piece.sound.isEmpty())
            parts << folder + "/" + piece.sound;
        if (lostFolder.isEmpty())
            lostFolder = PartsAside::name("Unplayable-");
        if (PartsAside::move(parts, lostFolder).isEmpty())
            lost << parts;
        lostWhy = why;
    }
    const bool lostApart = !lostFolder.isEmpty() && QFileInfo::exists(lostFolder);
    if (lostApart) {
        lostWhy.keptFolder = lostFolder;
        setAsideUnreadable(lostFolder, lostWhy);
    }

    CaptureFailure failure;
    if (segments.isEmpty()) {
        // Nothing in it plays; it is kept under another name so it is told
        // about once, not at every start.
        if (lostApart || !lost.isEmpty())
            failure = lostWhy;
        else
            failure.cause = CaptureFailure::NothingRecorded;
        if (lostApart && lost.isEmpty())
            QDir(folder).removeRecursively();
        else
            failure.keptFolder = setAsideUnreadable(folder, failure);
        emit leftoverKept(failure);
        return;
    }
    QString target;
    if (m_joiner.join(folder, segments, m_params.joinedExtension(content.extension()), &target,
                      &failure, RawSegment(), withSound)) {
        bool done = true;
        if (!lost.isEmpty()) {
            // Those that could not be moved before: kept under another name
            // now, or the folder is.
            const QString kept = lostApart
                ? (PartsAside::move(lost, lostFolder).isEmpty() ? QString() : lostFolder)
                : PartsAside::keep(lost, "Unplayable-");
            if (kept.isEmpty()) {
                lostWhy.keptFolder = setAsideUnreadable(folder, lostWhy);
                done = false;
            } else {
                lostWhy.keptFolder = setAsideUnreadable(kept, lostWhy);
            }
        }
        if (lostApart || !lost.isEmpty())
            emit partKept(lostWhy);
        if (done)
            PartsAside::removeFolder(folder);
        qDebug() << "recording of an earlier run saved as" << target;
        emit leftoverSaved(target);
        return;
    }
    if (lostApart)
        qDebug() << "parts that do not play kept in" << lostFolder;
    failure.keptFolder = folder;
    emit leftoverKept(failure);
}

LeftoverRecovery::PieceLook LeftoverRecovery::lookAt(const QString &file, bool countFrames)
{
    // The picture is copied, not decoded: counted, the run takes no longer
    // than reading the file; otherwise it ends at the first frame.
    QStringList args{"-hide_banner", "-i", file, "-map", "0:v:0", "-c:v", "copy"};
    if (!countFrames)
        args << "-frames:v" << "1";
    args << "-nostdin" << "-f" << "null" << "-";
    qDebug().noquote() << m_params.ffmpegPath << args.join(' ');
    QProcess look;
    look.setStandardInputFile(QProcess::nullDevice());
    look.start(m_params.ffmpegPath, args);
    const bool ended = FfmpegRun::endWithin(look, m_waitMs);
    const QByteArray said = look.readAllStandardError();
    PieceLook found;
    // Its streams are told as it opens the file, its frames once it has
    // read them all.
    static const QRegularExpression sound("Stream #0:\\d+[^\\n]*: Audio:");
    found.sound = sound.match(QString::fromUtf8(said)).hasMatch();
    if (countFrames && ended && look.exitStatus() == QProcess::NormalExit && look.exitCode() == 0)
        found.frames = qMax(0, FfmpegRun::framesWritten(said));
    return found;
}

bool LeftoverRecovery::mergeParts(const QString &folder, const QString &picture,
                                const QString &sound, const QString &output, QByteArray *errors,
                                bool withSound, int frames)
{
    QStringList args;
    const QString picturePath = folder + "/" + picture;
    const QString soundPath = sound.isEmpty() ? QString() : folder + "/" + sound;
    OutputCheck::Expected expected;
    expected.tolerance = FfmpegRun::kLengthTolerance;
    if (CaptureParams::isSegmentStream(output)) {
        // Made as the recording makes its segments: the sound part ran until
        // the recorder was killed, as the picture part did, so the sound is
        // fitted to the picture, and a missing one is silence as long as it
        // (the join takes its streams from the first piece). Where its first
        // sample lay was lost with the recorder: it is taken to start with
        // the picture.
        args = CaptureParams::segmentArguments(picturePath, soundPath, withSound, 0, true, frames);
        expected.sound = withSound || !soundPath.isEmpty();
        expected.seconds = frames > 0 ? double(frames) / CaptureParams::kSegmentFrameRate : -1;
    } else {
        // The files of an older version keep their compressed sound.
        args << "-i" << picturePath;
        if (!soundPath.isEmpty())
            args << CaptureParams::soundInput(soundPath);
        args << "-c" << "copy";
        expected.sound = !soundPath.isEmpty();
    }
    // Written under a name no start takes for a piece, and given the
    // segment's only once it has been read back: a merge cut off, or one
    // the disk had no room for, is never joined as if it were the piece.
    const WrittenFile written = WrittenFile::segment(output);
    args << "-nostdin" << "-y" << written.path();
    qDebug().noquote() << m_params.ffmpegPath << args.join(' ');
    QProcess merge;
    merge.setStandardInputFile(QProcess::nullDevice());
    merge.start(m_params.ffmpegPath, args);
    bool ok = FfmpegRun::endOnceIdle(merge, written.path(), m_waitMs)
        && FfmpegRun::succeeded(merge, written.path());
    QByteArray said = merge.readAllStandardError();
    QString why;
    if (ok && !OutputCheck(m_params.ffmpegPath, m_waitMs).check(written.path(), expected, &why)) {
        said += "\n" + why.toUtf8();
        ok = false;
    }
    if (ok) {
        // Ordered among the pieces as its parts were: the parts of the
        // pieces after it stay newer than it, so a start after this one was
        // cut off still merges them.
        FfmpegRun::stampAsParts(written.path(), {picturePath, soundPath});
        ok = written.placeAs(output, true);
    }
    if (!ok && CaptureFailure::causeOf(said, CaptureFailure::PartFailed) == CaptureFailure::PartFailed
        && CaptureFailure::outOfSpace(folder))
        said += "\nNo space left on device";
    if (errors)
        *errors = said;
    if (!ok)
        written.discard();
    return ok;
}

void LeftoverRecovery::setAsideTemp()
{
    const QString tmp = CaptureParams::tempLocation();
    if (!QFileInfo::exists(tmp))
        return;
    if (SegmentFolder(tmp).isEmpty()) {
        // Nothing in it could become a recording: a list, empty parts, a
        // note of a file being saved from nothing.
        dropUnfinishedSave(tmp);
        QDir(tmp).removeRecursively();
        return;
    }
    const QString kept = PartsAside::setAside(tmp, "Unsaved-");
    qDebug() << "segments of an earlier recording put aside in" << kept;
}
