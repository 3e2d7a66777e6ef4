#pragma once

#include "CaptureFailure.h"

#include <QObject>
#include <QString>

class CaptureParams;
class Joiner;

// Saves the recordings an earlier run of the program left behind: segments
// joined, parts merged first, what does not play kept apart and told about
// once. Each recording found is answered with leftoverSaved or leftoverKept
// (leftoverSaved, too, after a partKept for a part left out).
class LeftoverRecovery : public QObject
{
    Q_OBJECT
public:
    // waitMs: how long a look at a piece, or a merge of its parts that has
    // stopped growing, is given.
    LeftoverRecovery(CaptureParams &params, const int &waitMs, Joiner &joiner,
                     QObject *parent = nullptr);

    // Every folder of leftovers in the data location, and what saves cut
    // off left in the save folder.
    void recoverAll();
    // Puts the segments' folder aside, as a recording to recover, or
    // removes it when nothing in it could become one.
    static void setAsideTemp();

signals:
    void leftoverSaved(const QString &filePath);
    void leftoverKept(const CaptureFailure &failure);
    void partKept(const CaptureFailure &failure);

private:
    // What a piece of a recording left behind holds: a sound track, and its
    // picture's frames (0 when not counted or they could not be).
    struct PieceLook
    {
        bool sound = false;
        int frames = 0;
    };
    PieceLook lookAt(const QString &file, bool countFrames);
    // frames: the picture part's frame count, as for
    // CaptureParams::segmentArguments.
    bool mergeParts(const QString &folder, const QString &picture, const QString &sound,
                    const QString &output, QByteArray *errors = nullptr, bool withSound = false,
                    int frames = 0);
    void recoverFolder(const QString &folder);
    static void removeStraySaves(const QString &saveFolder);
    static bool dropUnfinishedSave(const QString &folder, QString *saved = nullptr);
    static QString setAsideUnreadable(const QString &folder, const CaptureFailure &why);

    CaptureParams &m_params;
    const int &m_waitMs;
    Joiner &m_joiner;
};
