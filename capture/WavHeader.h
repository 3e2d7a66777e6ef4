#pragma once

#include <QByteArray>
#include <QString>

// The start of a WAV sound part as the sound run writes it: where its
// samples begin and what they are. The header is written once, before the
// length is known, so how much sound a part holds so far follows from its
// size alone.
struct WavHeader
{
    qint64 dataStart = -1;
    quint32 byteRate = 0;
    int format = 0; // 1: integer samples; 0xFFFE: described further on
    int channels = 0;
    int rate = 0;
    int bits = 0;

    bool valid() const { return dataStart >= 0 && byteRate > 0; }
    // Seconds of sound in the part at path so far; -1 without a header.
    double seconds(const QString &path) const;

    // The header at the start of a part (RIFF or RF64); invalid while what
    // was written so far does not reach its samples.
    static WavHeader parse(const QByteArray &head);
    static WavHeader read(const QString &path);
};
