#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>

// Why a recording did not end up as the file the user expects, in a form the
// panel can put into the user's language: the cause, ffmpeg's own words for
// it, the file that could not be written and the folder where the recorded
// segments were kept.
struct CaptureFailure
{
    enum Cause {
        None = 0,
        NothingRecorded,  // the screen capture never produced a picture
        ScreenEnded,      // the screen capture ended by itself while recording
        NoSpace,          // no space left on the device
        NotWritable,      // the folder or the file may not be written
        FolderMissing,    // the save folder is missing and could not be made
        FileTooLarge,     // a file-size limit of the system was reached
        JoinFailed,       // anything else that kept the segments from being joined
        PartFailed,       // a recorded part could not be made into a segment of the file
    };

    Cause cause = None;
    QString detail;
    QString file;
    QString keptFolder;

    // One English sentence for logs and for callers that only want a text.
    QString text() const;

    // The cause that ffmpeg's error output names, or fallback when it names
    // none of those the user can act on.
    static Cause causeOf(const QByteArray &errors, Cause fallback);
    // The last line of ffmpeg's error output that says something (progress
    // lines skipped).
    static QString lastLine(const QByteArray &errors);
    // Whether the disk that holds folder is (all but) full: a run that
    // failed there without saying why most likely ran out of space.
    static bool outOfSpace(const QString &folder);
    // The causes that lie with the disk or the folder rather than with what
    // was recorded: trying again later may succeed.
    static bool isPassing(Cause cause)
    {
        return cause == NoSpace || cause == NotWritable || cause == FolderMissing || cause == FileTooLarge;
    }
    // The line that names the cause causeOf found, else lastLine.
    static QString causeLine(const QByteArray &errors);
};

Q_DECLARE_METATYPE(CaptureFailure)
