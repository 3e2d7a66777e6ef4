#include "CaptureParams.h"
#include "JoinCommand.h"

#include "AppSettings.h"
#include "CarriedProgram.h"
#include "HeldRun.h"
#include "ScreenGeometry.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRect>
#include <QStandardPaths>

static void initCarriedFfmpeg()
{
    Q_INIT_RESOURCE(ffmpeg);
}

namespace {

// Folders and files the recorder makes for itself: only the owner may change
// them, since the executable inside is run as the user.
const QFile::Permissions kOwnerWritable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
    | QFile::ReadUser | QFile::WriteUser | QFile::ExeUser | QFile::ReadGroup | QFile::ExeGroup
    | QFile::ReadOther | QFile::ExeOther;
const QFile::Permissions kPrivateDir = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
    | QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;
const QFile::Permissions kOwnerWritableFile = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser
    | QFile::WriteUser | QFile::ReadGroup | QFile::ReadOther;

QString decodeUpToNul(const QByteArray &bytes)
{
    const int nul = bytes.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
}

QString indexOf(const CaptureDeviceList &devices, const QString &name)
{
    for (const auto &d : devices)
        if (d.first == name)
            return d.second;
    return QString();
}

// Devices are found exactly as the audio routing finds them, and both sides
// must pick the same device: a device of exactly that name, else the last one
// whose name begins with it (the default input name may be just "External
// Microphone" for a longer name).
QString indexByName(const CaptureDeviceList &devices, const QString &prefix)
{
    QString index;
    if (prefix.isEmpty())
        return index;
    for (const auto &d : devices) {
        if (d.first == prefix)
            return d.second;
        if (d.first.startsWith(prefix))
            index = d.second;
    }
    return index;
}

} // namespace

bool CaptureParams::isUsableSavePath(const QString &path)
{
    // A relative path would be taken from whatever folder ffmpeg runs in,
    // the segments' own, which is removed once the file is joined.
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return false;
    const QFileInfo folder(path);
    return folder.isDir() || !folder.exists();
}

QString CaptureParams::saveFolderFor(const QString &path)
{
    if (isUsableSavePath(path))
        return QDir::cleanPath(path);
    const QString fallback = defaultSaveFolder();
    qDebug() << "save folder" << path << "is not usable, saving into" << fallback;
    return fallback;
}

QString CaptureParams::dataLocation()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

void CaptureParams::prepareFfmpeg()
{
    initCarriedFfmpeg();
    const QString location = dataLocation();
    QDir().mkpath(location);
    QFile::setPermissions(location, kOwnerWritable);
    ffmpegPath = location + "/ffmpeg";
    qDebug() << "Work path:" << ffmpegPath;
    CarriedProgram::place(":/ffmpeg", ffmpegPath, kOwnerWritable);
    const QString library = location + "/" + HeldRun::kLibraryName;
    holdLibrary = CarriedProgram::place(QString(":/") + HeldRun::kLibraryName, library, kOwnerWritable)
        ? library : QString();
}

void CaptureParams::prepareTempDir()
{
    const QString location = dataLocation();
    QDir().mkpath(location);
    QFile::setPermissions(location, kOwnerWritable);
    tmpPath = tempLocation();
    qDebug() << "Tmp path:" << tmpPath;
    if (!QFileInfo::exists(tmpPath))
        QDir().mkpath(tmpPath);
    QFile::setPermissions(tmpPath, kPrivateDir);
}

QStringList CaptureParams::listDevicesArguments() const
{
    return {"-f", "avfoundation", "-list_devices", "true", "-hide_banner", "-i", "avfoundation"};
}

CaptureDeviceList CaptureParams::parseDeviceList(const QByteArray &output)
{
    CaptureDeviceList devices;
    const QStringList lines = decodeUpToNul(output).split('\n');
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        for (int i = 0; i <= 9; ++i) {
            const int pos = line.indexOf(QString("[%1]").arg(i));
            if (pos < 0)
                continue;
            const QString rest = line.mid(pos + 1);
            const QString index = rest.left(1);
            const QString name = rest.mid(3);
            bool replaced = false;
            for (auto &d : devices) {
                if (d.first == name) {
                    d.second = index;
                    replaced = true;
                    break;
                }
            }
            if (!replaced)
                devices.append({name, index});
            break;
        }
    }
    return devices;
}

void CaptureParams::selectDevices(const CaptureDeviceList &devices)
{
    videoInput = indexOf(devices, "Capture screen 0");
    QString sound = "0";
    switch (audioSource) {
    case AllAudio:
        sound = indexOf(devices, "MR-InputDevice");
        break;
    case SysAudio:
        sound = indexOf(devices, "BlackHole 2ch");
        break;
    case AudioMic: {
        const QStringList candidates = {micName, QString::fromUtf8("MacBook Pro麦克风"),
                                        "MacBook Pro Microphone", "Built-in Line Input"};
        sound.clear();
        for (const QString &c : candidates) {
            sound = indexByName(devices, c);
            if (!sound.isEmpty())
                break;
        }
        break;
    }
    default:
        break;
    }
    audioInput = ":" + sound;
}

QStringList CaptureParams::probeArguments() const
{
    return {"-f", "avfoundation", "-pixel_format", "uyvy422", "-i", videoInput, "-hide_banner"};
}

bool CaptureParams::applyProbeOutput(const QByteArray &output)
{
    const QStringList lines = decodeUpToNul(output).split('\n');
    for (const QString &line : lines) {
        if (!line.contains("Video:"))
            continue;
        const QStringList parts = line.split(',');
        if (parts.size() < 3)
            continue;
        const QStringList size = parts.at(2).split('x');
        if (size.size() < 2)
            continue;
        const float w = size.at(0).trimmed().toFloat();
        const float h = size.at(1).trimmed().toFloat();
        if (w > 0 && h > 0 && screenWidth > 0 && screenHeight > 0) {
            m_sizeWidthZoom = w / float(screenWidth);
            m_sizeHeightZoom = h / float(screenHeight);
        }
        return true;
    }
    return false;
}

bool CaptureParams::applyLayoutScale()
{
    // The first entry is the primary screen: its place and size in points,
    // then in pixels, which is what the front end reads and scales by.
    const QStringList fields = displayLayout.section(';', 0, 0).split(' ', Qt::SkipEmptyParts);
    if (fields.size() != 8 || screenWidth <= 0 || screenHeight <= 0)
        return false;
    bool wide = false, high = false;
    const float w = fields.at(6).toFloat(&wide);
    const float h = fields.at(7).toFloat(&high);
    if (!wide || !high || w <= 0 || h <= 0)
        return false;
    m_sizeWidthZoom = w / float(screenWidth);
    m_sizeHeightZoom = h / float(screenHeight);
    return true;
}

void CaptureParams::probeScreenScale()
{
    // Known without a run of ffmpeg, which costs a launch and an opening of
    // the screen at every start.
    if (applyLayoutScale())
        return;
    QProcess probe;
    probe.setProcessEnvironment(screenEnvironment());
    probe.start(ffmpegPath, probeArguments());
    if (!probe.waitForFinished(30000)) {
        probe.kill();
        probe.waitForFinished(1000);
    }
    applyProbeOutput(probe.readAllStandardError());
}

QString CaptureParams::bitrate() const
{
    switch (quality) {
    case QualityHigh:
        return "2m";
    case QualityOrigin:
        return "4m";
    default:
        return "1.6m";
    }
}

QProcessEnvironment CaptureParams::screenEnvironment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!displayLayout.isEmpty())
        env.insert(ScreenGeometry::frontEndVariable(), displayLayout);
    return env;
}

QString CaptureParams::cropFilter() const
{
    QRectF area(x, y, width, height);
    // The crop is in the primary screen's pixels; an area reaching past the
    // screen would make the filter fail, so it is cut to the screen. With the
    // screen layout known, the front end places the area on whichever screen
    // it lies on and cuts it to that one.
    if (displayLayout.isEmpty() && screenWidth > 0 && screenHeight > 0) {
        const QRectF screen(0, 0, screenWidth, screenHeight);
        area = area.intersected(screen);
        if (area.isEmpty())
            area = screen;
    }
    const auto num = [](float v) { return QString::number(double(v), 'g', 6); };
    return QString("crop=%1:%2:%3:%4")
        .arg(num(area.width() * m_sizeWidthZoom), num(area.height() * m_sizeHeightZoom),
             num(area.x() * m_sizeWidthZoom), num(area.y() * m_sizeHeightZoom));
}

QStringList CaptureParams::videoArguments() const
{
    QStringList args{"-f", "avfoundation"};
    if (recordCursor)
        args << "-capture_cursor" << "1";
    if (clickEffect)
        args << "-capture_mouse_clicks" << "1";
    args << "-pixel_format" << "uyvy422" << "-framerate" << "30" << "-i" << videoInput;
    // A constant rate: the picture's length is then its frame count, which
    // the join relies on.
    args << "-c:v" << "h264_videotoolbox" << "-b:v" << bitrate() << "-r:v" << "30" << "-vsync" << "cfr";
    if (recordMode == AreaRecord) {
        qDebug() << "Zoom m_sizeWidthZoom:" << m_sizeWidthZoom << "m_sizeHeightZoom:"
                 << m_sizeHeightZoom << width << height;
        args << "-vf" << cropFilter();
    }
    // Every frame reaches the file as it is encoded: a still screen makes so
    // little data that a buffer would hold seconds of it, lost in a crash.
    // The stream gathers frames in clusters that are written whole, so
    // those are kept short too.
    args << "-flush_packets" << "1" << "-cluster_time_limit" << "100";
    args << "-hide_banner" << "-allow_sw" << "1" << "-y";
    args << videoFile;
    return args;
}

QStringList CaptureParams::audioArguments() const
{
    // The sound part keeps no time stamps, only samples, as they came: every
    // fiftieth of a second the recording reports the stamp the input gave
    // them, when they arrived, and the samples so far, from which the engine
    // places each stretch of the sound on the picture's time line (a stretch
    // the server lost made silence, a sound card's clock followed). Reported
    // in larger blocks, a stretch lost within one would be placed up to a
    // block early. The samples are kept uncompressed, at the
    // rate and in the layout of the file's sound: the engine reads them as
    // they come and passes them, placed, to the one encoder of the whole
    // recording, and a merge takes them into its segment as they are. A WAV
    // header written before the length is known still reads to the end of
    // what was written, so a part cut off at any moment keeps its sound.
    return {"-f", "avfoundation", "-use_wallclock_as_timestamps", "1", "-i", audioInput, "-af",
            "asetnsamples=n=960:p=0,asplit[sound][heard];"
            "[heard]asetpts=(RTCTIME-RTCSTART)/1000000/TB,ashowinfo@arrival,anullsink;"
            "[sound]ashowinfo,aresample=48000",
            "-c:a", "pcm_s16le", "-ac", "2", "-rf64", "auto", "-flush_packets", "1",
            "-hide_banner", "-y", audioFile};
}

QStringList CaptureParams::mergeArguments(bool withAudio, double soundOffset, bool trimToPicture,
                                          int pictureFrames) const
{
    QStringList args = segmentArguments(videoFile, withAudio ? audioFile : QString(),
                                        audioSource != AudioNone, soundOffset, trimToPicture,
                                        pictureFrames);
    args << "-nostdin" << "-y" << tmpPath + "/" + segments.value(segments.size() - 1);
    return args;
}

void CaptureParams::nextSegmentFiles()
{
    videoFile = makeVideoFileName(tmpPath);
    audioFile = makeAudioFileName(tmpPath);
}

QString CaptureParams::nextSegment()
{
    QString bare;
    const QString path = makeSegmentFileName(tmpPath, &bare);
    segments << bare;
    segmentSeconds << 0;
    return path;
}

QStringList CaptureParams::segmentArguments(const QString &picture, const QString &sound,
                                            bool withSound, double soundOffset,
                                            bool trimToPicture, int pictureFrames)
{
    QStringList args{"-i", picture};
    const bool silence = sound.isEmpty() && withSound;
    if (!sound.isEmpty()) {
        if (soundOffset != 0)
            args << "-itsoffset" << QString::number(soundOffset, 'f', 6);
        args << soundInput(sound) << "-map" << "0:v:0" << "-map" << "1:a:0";
    } else if (silence) {
        args << silenceInput() << "-map" << "0:v:0" << "-map" << "1:a:0";
    }
    args << "-c" << "copy";
    if (silence) {
        if (pictureFrames > 0)
            args << "-af" << QString("atrim=end_sample=%1")
                                 .arg(qint64(pictureFrames) * kSegmentSoundRate / kSegmentFrameRate);
        args << segmentSound(picture);
        if (pictureFrames <= 0)
            args << "-shortest";
    }
    if (!sound.isEmpty()) {
        // The sound is cut to the picture's span sample by sample: what came
        // before the first frame goes, and sound that ran to the segment's
        // end ends exactly where the picture does (what it lacks there
        // becomes silence), so the join places it without a hole. Copying
        // whole compressed frames instead cut up to a frame of sound at each
        // start. The segment keeps it uncompressed, so the join encodes it
        // once, with no encoder delay between segments.
        args << "-af" << soundFit(trimToPicture, pictureFrames) << segmentSound(picture);
        if (trimToPicture && pictureFrames <= 0)
            args << "-shortest";
    }
    return args;
}

QStringList CaptureParams::segmentSound(const QString &picture)
{
    // A segment is merged into the kind of stream its picture part is; the
    // transport stream of earlier versions takes uncompressed sound only in
    // this form.
    if (picture.endsWith(QLatin1String(".ts")))
        return {"-c:a", "s302m", "-strict", "-2", "-ac", "2"};
    return {"-c:a", "pcm_s16le", "-ac", "2"};
}

QString CaptureParams::soundFit(bool trimToPicture, int pictureFrames)
{
    QString fit = QString("aresample=%1:async=1:min_hard_comp=0.001:first_pts=0").arg(kSegmentSoundRate);
    if (trimToPicture) {
        fit += ",apad";
        if (pictureFrames > 0)
            fit += QString(",atrim=end_sample=%1")
                       .arg(qint64(pictureFrames) * kSegmentSoundRate / kSegmentFrameRate);
    }
    return fit;
}

QStringList CaptureParams::silenceInput()
{
    return {"-f", "lavfi", "-i", QString("anullsrc=r=%1:cl=stereo").arg(kSegmentSoundRate)};
}

QStringList CaptureParams::concatArguments()
{
    return JoinCommand::arguments(listFile, makeRecordFileName(savePath));
}

QStringList CaptureParams::soundEncoderArguments(const QString &file) const
{
    // A stream with no index at its end: the join reads it whatever ended
    // its writer. AVI takes MP3, the others AAC, as the join would encode.
    const bool avi = format == FormatAvi;
    return {"-f", "s16le", "-ar", QString::number(kSegmentSoundRate), "-ac", "2", "-i", "pipe:0",
            "-c:a", avi ? "mp3" : "aac", "-aq", "10", "-f", avi ? "mp3" : "adts", "-hide_banner",
            "-y", file};
}

int CaptureParams::soundEncoderPriming() const
{
    return format == FormatAvi ? 1105 : 1024;
}

QString CaptureParams::encodedSoundFile() const
{
    return tmpPath + "/Sound" + (format == FormatAvi ? ".mp3" : ".aac");
}

QByteArray CaptureParams::concatList(const QStringList &names, bool withLengths,
                                     const RawSegment &raw) const
{
    QByteArray text;
    for (int i = 0; i < names.size(); ++i) {
        text += QString("file '%1'\n").arg(names.at(i)).toLocal8Bit();
        // The segment's own length, not its longest stream's: the next one
        // starts right where this one's picture ends. Known for the segments
        // of this recording only.
        const int k = withLengths ? segments.indexOf(names.at(i)) : -1;
        const double seconds = k >= 0 && k < segmentSeconds.size() ? segmentSeconds.at(k) : 0;
        if (seconds > 0)
            text += QString("duration %1\n").arg(seconds, 0, 'f', 6).toLocal8Bit();
    }
    if (raw.valid()) {
        text += QString("file '%1'\n").arg(raw.picture).toLocal8Bit();
        text += QString("duration %1\n")
                    .arg(double(raw.frames) / kSegmentFrameRate, 0, 'f', 6)
                    .toLocal8Bit();
    }
    return text;
}

QString CaptureParams::videoExtension() const
{
    switch (format) {
    case FormatAvi:
        return ".avi";
    case FormatFlv:
        return ".flv";
    default:
        return ".mp4";
    }
}

QString CaptureParams::audioExtension() const
{
    return ".wav";
}

QStringList CaptureParams::soundInput(const QString &path)
{
    // A part whose writer was cut off still says it holds 4 GB; past that
    // (over six hours) it is read to its end all the same. Parts of earlier
    // versions were compressed and take no such option.
    if (path.endsWith(".wav", Qt::CaseInsensitive))
        return {"-ignore_length", "1", "-i", path};
    return {"-i", path};
}

QString CaptureParams::firstFreeName(const QString &folder, const QString &prefix,
                                     const QString &extension, QString *bareName)
{
    for (int n = 1;; ++n) {
        const QString bare = prefix + QString("%1").arg(n, 4, 10, QChar('0')) + extension;
        const QString path = folder + "/" + bare;
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) {
            if (bareName)
                *bareName = bare;
            return path;
        }
    }
}

QString CaptureParams::makeVideoFileName(const QString &folder, QString *bareName) const
{
    return firstFreeName(folder, "TmpRec", segmentExtension(), bareName);
}

QString CaptureParams::makeSegmentFileName(const QString &folder, QString *bareName) const
{
    // A segment still being merged has no file yet, but its name is taken.
    for (int n = 1;; ++n) {
        const QString bare = QString("Rec%1").arg(n, 4, 10, QChar('0')) + segmentExtension();
        const QString path = folder + "/" + bare;
        if (segments.contains(bare) || QFileInfo::exists(path) || QFileInfo(path).isSymLink())
            continue;
        if (bareName)
            *bareName = bare;
        return path;
    }
}

QString CaptureParams::makeAudioFileName(const QString &folder, QString *bareName) const
{
    return firstFreeName(folder, "Rec", audioExtension(), bareName);
}

QString CaptureParams::makeRecordFileName(const QString &folder, QString *bareName) const
{
    return firstFreeName(folder, "Rec", videoExtension(), bareName);
}

bool CaptureParams::writeConcatList()
{
    listFile = tmpPath + "/" + "textfile.txt";
    return writeConcatList(listFile, segments, true);
}

bool CaptureParams::writeConcatList(const QString &path, const QStringList &names,
                                    bool withLengths, QString *error, const RawSegment &raw) const
{
    QFile f(path);
    // Written afresh: a list left by an earlier run must not add its segments.
    bool ok = f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    ok = ok && f.write(concatList(names, withLengths, raw)) >= 0;
    ok = ok && f.flush();
    if (!ok) {
        qDebug() << "open file failed:" << path;
        if (error)
            *error = f.errorString();
        return false;
    }
    f.close();
    QFile::setPermissions(path, kOwnerWritableFile);
    return true;
}
