#pragma once

#include <QString>

// A file written under a temporary name in the folder where it will stay and
// given its own name only once it has been checked, by a rename that never
// replaces another file: a run cut off at any moment, or one that wrote a
// file that does not play, leaves nothing that passes for a finished file.
class WrittenFile
{
public:
    // A segment of a recording, written as "Merging-" + its name beside it:
    // a name the recovery of a cut-off recording never takes for a piece.
    static WrittenFile segment(const QString &target);
    // A finished recording in folder, written as a hidden file marked as
    // being saved, with the writer's process id in its name; its own name
    // ("Rec" + the first free number + extension) is chosen as it is placed.
    static WrittenFile recording(const QString &folder, const QString &extension);

    // Where the run writes.
    QString path() const { return m_path; }
    // The name it is to have: fixed for a segment; for a recording, the
    // first free one now.
    QString target() const;

    // Removes what was written.
    void discard() const;
    // Gives it the name target, or replaces the file of that name if
    // replace; false when it could not be (the file is then where it was).
    bool placeAs(const QString &target, bool replace = false) const;

    // Whether a file name is that of a recording being written.
    static bool isRecordingBeingWritten(const QString &fileName);
    // The process that writes such a file, from its name; 0 when none.
    static qint64 writerOf(const QString &fileName);

private:
    QString m_path;
    QString m_target;
    QString m_folder;
    QString m_extension;
};
