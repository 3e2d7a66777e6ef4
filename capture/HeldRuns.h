#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

class CaptureParams;
class QProcess;

// What the next segment's runs were started with while they are held
// (HeldRun.h), whether they have said they are held, and their end unrun.
class HeldRuns
{
public:
    // How long a held run is given to say that it is held; one that has not
    // by then is ended, and its segment started afresh at the key.
    static const qint64 kProofMs;

    // A hold begins: no sound run yet.
    void begin() { m_audioArgs.clear(); }
    void videoStarted(const QStringList &args) { m_videoArgs = args; }
    void soundStarted(const QStringList &args) { m_audioArgs = args; }
    // The runs are started with params' part names, layout and sound; the
    // hold's bound runs from here. Its number, to tell it from later holds.
    int started(const CaptureParams &params);
    bool isLatest(int generation) const { return generation == m_generation; }

    // Whether runs made now with params, their part names chosen, would be
    // the held ones; sound: the segment records sound.
    bool fit(const CaptureParams &params, bool sound) const;
    // Whether every held run has said it is held; wait: waiting for that as
    // long as the hold's bound allows.
    bool proven(QProcess *video, QProcess *audio, bool wait) const;
    QString videoFile() const { return m_videoFile; }
    QString audioFile() const { return m_audioFile; }

    // Ends held runs where they wait, what they said dropped with them.
    static void end(QProcess *audio, QProcess *video);
    // Whether the held run has said it is held (its output looked at, not
    // taken).
    static bool said(QProcess *run);
    // Whether it says so within ms; false at once when it ends.
    static bool waitUntilSaid(QProcess *run, qint64 ms);

private:

    QStringList m_videoArgs, m_audioArgs;
    QString m_layout, m_videoFile, m_audioFile;
    int m_source = -1;
    QString m_mic;
    QElapsedTimer m_clock;
    int m_generation = 0;
};
