#pragma once

#include "CaptureParams.h"

#include <QString>
#include <QStringList>

// The command lines of a join: the segments listed in a concat list, and
// the recording's sound, into the file the user keeps.
class JoinCommand
{
public:
    // Joining the segments listed in list into target, whose extension
    // says its format; a valid raw segment comes last. withSound: false when
    // no segment recorded any sound, so the file keeps the picture alone.
    static QStringList arguments(const QString &list, const QString &target,
                                 const RawSegment &raw = RawSegment(), bool withSound = true);
    // The same with the recording's sound encoded already, as one track as
    // long as the pictures together: both are copied.
    static QStringList withEncodedSound(const QString &list, const QString &sound,
                                        const QString &target);

private:
    // Packets each input may read ahead of the file being written.
    static const QString kQueue;
    // The input of the listed segments, and the output options and target:
    // both as the target's format needs them.
    static QStringList input(const QString &list, const QString &target);
    static QStringList output(const QString &target);
};
