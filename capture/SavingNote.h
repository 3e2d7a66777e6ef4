#pragma once

#include <QString>

// Where the recording made of a folder's segments is being saved, noted in
// that folder while it is: the temporary file the join writes and, once that
// has been checked, the name it is being given. A start after the program
// was cut off while saving learns from it which file in the save folder is a
// partial one, and whether the recording was saved after all.
class SavingNote
{
public:
    explicit SavingNote(const QString &folder);

    // The join writes temporary.
    bool writing(const QString &temporary);
    // temporary has been checked and is about to become target.
    bool placing(const QString &temporary, const QString &target);
    void remove();

    // As noted; empty when nothing is.
    QString temporary() const { return m_temporary; }
    QString target() const { return m_target; }

    // Its name in the folder: one the pieces of a recording never have.
    static QString fileName() { return QStringLiteral("saving.txt"); }

private:
    bool write(const QString &temporary, const QString &target);

    QString m_path;
    QString m_temporary;
    QString m_target;
};
