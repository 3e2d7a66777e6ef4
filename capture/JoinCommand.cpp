#include "JoinCommand.h"

// With two inputs ffmpeg reads each on a thread of its own and hands every
// packet over; with its few packets of room each hand-over woke the other
// thread, which took a 3-minute join longer than copying its picture did.
// With room for some seconds of packets, each thread reads on.
const QString JoinCommand::kQueue = QStringLiteral("256");

QStringList JoinCommand::withEncodedSound(const QString &list, const QString &sound,
                                          const QString &target)
{
    return input(list, target)
        + QStringList{"-thread_queue_size", kQueue, "-i", sound, "-map", "0:v:0", "-map", "1:a:0", "-c", "copy"}
        + output(target);
}

QStringList JoinCommand::input(const QString &list, const QString &target)
{
    // The segments' picture is framed as MP4 and FLV keep it: left as it is,
    // it is copied as it stands, where turned into a stream (as the list
    // would by itself) each frame was rewritten twice. AVI keeps it as a
    // stream.
    QStringList args;
    if (!target.endsWith(QLatin1String(".avi"), Qt::CaseInsensitive))
        args << "-auto_convert" << "0";
    return args << "-thread_queue_size" << kQueue << "-f" << "concat" << "-i" << list;
}

QStringList JoinCommand::output(const QString &target)
{
    QStringList args;
    // The segments count time in milliseconds; counted in frames, each frame
    // of the file lasts exactly as long as the others.
    if (target.endsWith(QLatin1String(".mp4"), Qt::CaseInsensitive))
        args << "-video_track_timescale" << QString::number(CaptureParams::kSegmentFrameRate);
    // The engine joins into a temporary name of its own, so "-y" replaces
    // nothing of the user's; without it and "-nostdin", a file already
    // there made ffmpeg wait for an answer nobody gives.
    return args << "-fflags" << "+genpts" << "-nostdin" << "-y" << target;
}

QStringList JoinCommand::arguments(const QString &list, const QString &target,
                                   const RawSegment &raw, bool withSound)
{
    QStringList args = input(list, target);
    // The silence its segments were given is no sound to keep.
    if (!withSound)
        return args << "-map" << "0:v:0" << "-c" << "copy" << output(target);
    const bool rawSound = raw.valid() && (!raw.sound.isEmpty() || raw.withSound);
    if (rawSound && raw.sound.isEmpty()) {
        args << CaptureParams::silenceInput();
    } else if (rawSound) {
        if (raw.soundOffset != 0)
            args << "-itsoffset" << QString::number(raw.soundOffset, 'f', 6);
        args << CaptureParams::soundInput(raw.sound);
    }
    args << "-c" << "copy";
    // The sound is encoded afresh, placed by its time stamps: each segment's
    // starts where its picture does, and what a segment lacks (one merged
    // without sound adjustment, one of an earlier run) is filled with silence
    // rather than left as a hole that pulls later sound early.
    const QString place = "aresample=async=1:min_hard_comp=0.001:first_pts=0";
    // A container that cannot note the new encoder's delay plays it before
    // the sound: as many samples come off the start, their time stamps kept,
    // so the encoder's first frame starts at zero and nothing is shifted to
    // make room for it (a shifted AVI picture loses a frame's time).
    QString delay;
    QStringList encoder{"-c:a", "aac", "-aq", "10"};
    if (target.endsWith(".avi", Qt::CaseInsensitive)) {
        // AVI keeps no time stamps for sound: its samples play back to back.
        delay = ",atrim=start_sample=1105";
        encoder = QStringList{"-c:a", "mp3", "-aq", "10"};
    } else if (target.endsWith(".flv", Qt::CaseInsensitive)) {
        delay = ",atrim=start_sample=1024";
    }
    if (!rawSound) {
        args << "-af" << place + delay << encoder;
    } else {
        // The raw segment's sound is fitted as its merge would fit it, in
        // the merged segments' layout, and follows theirs, which end exactly
        // where their pictures do, so it starts where its picture starts.
        // Without its sound part, silence as long as its picture.
        QString graph = "[1:a]" + CaptureParams::soundFit(raw.trimToPicture || raw.sound.isEmpty(), raw.frames)
            + QString(",aformat=sample_rates=%1:channel_layouts=stereo").arg(CaptureParams::kSegmentSoundRate);
        if (raw.withSound && raw.framesBefore > 0) {
            graph = QString("[0:a]%1,apad,atrim=end_sample=%2[before];%3[last];"
                            "[before][last]concat=n=2:v=0:a=1")
                        .arg(place)
                        .arg(qint64(raw.framesBefore) * CaptureParams::kSegmentSoundRate / CaptureParams::kSegmentFrameRate)
                        .arg(graph);
        }
        args << "-filter_complex" << graph + delay + "[sound]" << "-map" << "0:v:0" << "-map"
             << "[sound]" << encoder;
    }
    return args << output(target);
}
