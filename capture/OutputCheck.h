#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Whether a file the engine wrote is the file it was to write: that it opens,
// has its streams and is as long as what went into it. ffmpeg exits without
// an error when the disk fills while it writes a file's closing index, and a
// run cut off by a signal may end cleanly with a short file, so neither its
// exit code nor the file's size says that. The file's header and index are
// read, nothing is decoded: cheap even for a long recording.
class OutputCheck
{
public:
    // What ffmpeg found on opening a file.
    struct Look
    {
        bool opened = false;
        bool picture = false;
        bool sound = false;
        double seconds = -1; // -1: the file gives no length
        QString said;        // ffmpeg's own words when it could not open it
    };

    struct Expected
    {
        bool sound = false;
        double seconds = -1; // -1: not known, not compared
        // How far the length may be off: each piece of a join may be a
        // frame off where its length was read rather than counted.
        double tolerance = 2.0 / 30;
    };

    explicit OutputCheck(const QString &ffmpeg, int waitMs = 30000);

    // The run that opens a file and says what it holds; it asks nothing.
    static QStringList arguments(const QString &file);
    // What such a run said about the file.
    static Look read(const QByteArray &said);
    // Whether look is what was expected; in *why, what is wrong, in a few
    // words the user may be shown.
    static bool fits(const Look &look, const Expected &expected, QString *why = nullptr);

    Look look(const QString &file) const;
    // Whether the file is as expected: read from its own index where that
    // vouches for it, else as ffmpeg opens it, whose verdict stands.
    bool check(const QString &file, const Expected &expected, QString *why = nullptr) const;

private:
    QString m_ffmpeg;
    int m_waitMs;
};
