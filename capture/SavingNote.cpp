/*
 * Keeps a two-line note in the folder: the temporary path, then the target, which is empty while
 * the join is only writing. The constructor reads an existing note so a later start sees it;
 * writing and placing both replace it through write, and remove deletes it.
 */
#include "SavingNote.h"

#include <QFile>
#include <QSaveFile>
#include <QStringList>

SavingNote::SavingNote(const QString &folder)
    : m_path(folder + "/" + fileName())
{
    QFile f(m_path);
    if (!f.open(QIODevice::ReadOnly))
        return;
    // A missing file or a missing line leaves that value empty.
    const QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
    m_temporary = lines.value(0);
    m_target = lines.value(1);
}

bool SavingNote::writing(const QString &temporary)
{
    return write(temporary, QString());
}

bool SavingNote::placing(const QString &temporary, const QString &target)
{
    return write(temporary, target);
}

void SavingNote::remove()
{
    QFile::remove(m_path);
    m_temporary.clear();
    m_target.clear();
}

bool SavingNote::write(const QString &temporary, const QString &target)
{
    // Kept in memory even when the file cannot be written.
    m_temporary = temporary;
    m_target = target;
    // Replaced whole, never seen half-written.
    QSaveFile f(m_path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write((temporary + "\n" + target + "\n").toUtf8());
    return f.commit();
}
