#pragma once

// Helpers for tests that listen to the private sound server: recording PCM
// from a source or a file, playing a tone, measuring a frequency, and asking
// the server with pactl.

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <QtGlobal>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace SoundProbe {

const int kRate = 16000;

// True only inside the test harness's private sound server, so a test never
// touches the user's own.
inline bool privateServer()
{
    return qEnvironmentVariable("PULSE_SERVER").contains("screenrecord-harness");
}

// What pactl prints, trimmed; the harness points it at the private server.
inline QString pactl(const QStringList &args)
{
    QProcess p;
    p.start("pactl", args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Names in "pactl list short sinks/sources", a second program's view.
inline QStringList shortNames(const char *what)
{
    QStringList names;
    for (const QString &line : pactl({"list", "short", what}).split('\n', Qt::SkipEmptyParts))
        names << line.section('\t', 1, 1);
    return names;
}

inline std::vector<int16_t> toSamples(const QByteArray &bytes)
{
    std::vector<int16_t> s(size_t(bytes.size()) / 2);
    if (!s.empty())
        std::memcpy(s.data(), bytes.constData(), s.size() * 2);
    return s;
}

// Mono 16 kHz samples decoded by ffmpeg from the given input arguments.
inline std::vector<int16_t> decode(const QStringList &inputArgs, double seconds = 0)
{
    QStringList args{"-hide_banner", "-loglevel", "error"};
    args << inputArgs;
    if (seconds > 0)
        args << "-t" << QString::number(seconds);
    args << "-vn" << "-ac" << "1" << "-ar" << QString::number(kRate) << "-f" << "s16le" << "-";
    QProcess p;
    p.start("ffmpeg", args);
    p.waitForFinished(int(seconds * 1000) + 20000);
    return toSamples(p.readAllStandardOutput());
}

// Records from a PulseAudio source, dropping the first quarter second.
inline std::vector<int16_t> recordSource(const QString &source, double seconds)
{
    std::vector<int16_t> s = decode({"-f", "pulse", "-i", source}, seconds + 0.25);
    const size_t skip = kRate / 4;
    if (s.size() > skip)
        s.erase(s.begin(), s.begin() + skip);
    return s;
}

// A sine played to the default output until the process is killed. Each
// player is a program of its own name: PipeWire's session manager puts a
// new stream where the last stream of a program of that name was pinned (a
// stream moved to an output other than the default), and a tone of a later
// test went there, past the recorder, or nowhere, its output gone.
inline QProcess *playTone(double frequency, QObject *parent)
{
    static int players = 0;
    auto *p = new QProcess(parent);
    p->start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                        QString("sine=frequency=%1:sample_rate=48000:duration=60").arg(frequency),
                        "-f", "pulse", "-name", QString("test tone %1").arg(++players), "test tone"});
    p->waitForStarted();
    return p;
}

// Waits until the speakers (the built-in output's monitor) carry the
// frequency; a new stream takes a moment to come through the stacked output.
inline bool waitUntilHeard(double frequency, const QString &monitor = "builtin_output.monitor",
                           int timeoutMs = 8000);

inline void stopTone(QProcess *p)
{
    p->kill();
    p->waitForFinished(3000);
}

// Amplitude (full scale 1.0) of one frequency in the samples, by a Goertzel
// filter over Hann-windowed blocks of 50 ms, averaged. Short blocks keep the
// measure true when a server's rate adjustment shifts the tone by a few Hz;
// the window keeps a loud neighbour out of the band.
inline double amplitude(const std::vector<int16_t> &s, double frequency, int rate = kRate)
{
    const size_t block = size_t(rate / 20);
    if (s.size() < block)
        return 0;
    const double coeff = 2 * std::cos(2 * M_PI * frequency / rate);
    double total = 0;
    int blocks = 0;
    for (size_t start = 0; start + block <= s.size(); start += block, ++blocks) {
        double s1 = 0, s2 = 0, wsum = 0;
        for (size_t k = 0; k < block; ++k) {
            const double w = 0.5 - 0.5 * std::cos(2 * M_PI * double(k) / double(block - 1));
            wsum += w;
            const double s0 = w * s[start + k] / 32768.0 + coeff * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
        total += 2 * std::sqrt(std::max(power, 0.0)) / wsum;
    }
    return total / blocks;
}

inline bool waitUntilHeard(double frequency, const QString &monitor, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 300) {
        const std::vector<int16_t> s = decode({"-f", "pulse", "-i", monitor}, 0.3);
        if (amplitude(s, frequency) > 0.02)
            return true;
    }
    return false;
}

// Present: clearly audible; absent: at least 30 dB below that.
const double kPresent = 0.02;
const double kAbsent = 0.0006;

} // namespace SoundProbe
