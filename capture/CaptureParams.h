#pragma once

#include <QList>
#include <QPair>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

enum RecordMode { FullScreenRecord = 0, AreaRecord = 1 };
enum AudioSource { AllAudio = 0, SysAudio = 1, AudioMic = 2, AudioNone = 3 };
enum ImageQuality { QualityStandard = 0, QualityHigh = 1, QualityOrigin = 2 };
enum RecordFormat { FormatAvi = 0, FormatMp4 = 1, FormatFlv = 2 };

// Devices of the avfoundation listing in listing order: name and one-digit
// index. A later line with the same name replaces the earlier one in place.
using CaptureDeviceList = QList<QPair<QString, QString>>;

// The options a recording is made with. Written by the facade on the main
// thread and handed to the worker as a copy with every command.
struct CaptureOptions
{
    int recordMode = FullScreenRecord;
    // The area, as CaptureArea gives it (fractions kept).
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    int audioSource = AllAudio;
    int quality = QualityStandard;
    int format = FormatMp4;
    bool recordCursor = false;
    bool clickEffect = false;
    QString savePath;
    QString micName;
    // The primary screen's logical size when the command was given; read on
    // the main thread, where the screens belong.
    int screenWidth = 0;
    int screenHeight = 0;
    // Every screen's place in points and on the X root, as the platform
    // layer describes it to the ffmpeg front end; empty when unknown.
    QString displayLayout;
    // What looking the recorder's sound devices up again before a resume
    // found (MRRecordManager::RoutingChange flags); 0 for any other command.
    int routingChange = 0;
};

// A recording's last segment as its two parts, joined as they are
// rather than merged first: a run of ffmpeg less at every stop. Its
// picture follows the segments in the list; its sound is placed as the
// merge would place it, right after theirs.
struct RawSegment
{
    QString picture;        // the picture part's bare name, in the segments' folder
    QString sound;          // the sound part's path; empty when it has none
    double soundOffset = 0; // as for mergeArguments
    bool trimToPicture = false;
    int frames = 0;         // the picture part's frame count
    // The frames of the segments listed before it.
    int framesBefore = 0;
    // The recording has sound: every segment listed before it carries
    // some, and a missing sound part is silence of its picture's length.
    bool withSound = false;
    bool valid() const { return !picture.isEmpty() && frames > 0; }
};

// The option record plus everything ffmpeg-specific: where the program and
// the temporary files live, the device and probe parses, every argument list
// and the file names.
class CaptureParams : public CaptureOptions
{
public:
    // The picture's constant frame rate, and the rate a merged segment's
    // sound is kept at.
    static constexpr int kSegmentFrameRate = 30;
    static constexpr int kSegmentSoundRate = 48000;

    QString tmpPath;
    QString ffmpegPath;
    // The library that holds a run of ffmpeg until it is released, beside
    // it; empty when it could not be put there (runs are then not held).
    QString holdLibrary;
    QStringList segments;
    QString listFile;
    QString videoInput;
    QString audioInput;
    float m_sizeWidthZoom = 1.0f;
    float m_sizeHeightZoom = 1.0f;
    QString audioFile;
    QString videoFile;
    // Length in seconds of each merged segment's picture, where known, in
    // step with segments; the join places each segment exactly that long
    // after the one before, so no join adds a gap.
    QList<double> segmentSeconds;

    void setOptions(const CaptureOptions &o) { static_cast<CaptureOptions &>(*this) = o; }

    // Whether a save folder can be written into as it is: an absolute path
    // of a folder, or of none yet (it is made). A relative or empty path, or
    // one of a file, is not.
    static bool isUsableSavePath(const QString &path);
    // The folder a recording is saved into for the save folder path: path
    // itself when usable, else the default save folder (AppSettings).
    static QString saveFolderFor(const QString &path);

    // The writable application-data location (folders made owner-writable only).
    static QString dataLocation();
    // The temporary folder of the segments, inside the data location.
    static QString tempLocation() { return dataLocation() + "/tmp"; }

    // Extracts ":/ffmpeg" and the library that holds its runs to the data
    // location when missing or different.
    void prepareFfmpeg();
    // Sets tmpPath and creates the folder.
    void prepareTempDir();

    QStringList listDevicesArguments() const;
    static CaptureDeviceList parseDeviceList(const QByteArray &output);
    void selectDevices(const CaptureDeviceList &devices);

    QStringList probeArguments() const;
    // Reads the frame size from a probe's standard error and sets the zoom
    // factors; returns whether a usable stream line was found.
    bool applyProbeOutput(const QByteArray &output);
    // Sets the zoom factors from the primary screen's pixels in the screen
    // layout; false when the layout does not give them.
    bool applyLayoutScale();
    // Sets the zoom factors from the layout, else runs the probe and applies
    // it.
    void probeScreenScale();

    // Chooses the next segment's picture and sound part names, the first
    // free ones in tmpPath, as videoFile and audioFile; nothing is written.
    void nextSegmentFiles();
    // Chooses the next merged segment's name (one a merge still running
    // holds counts as taken) and adds it to segments, its length not yet
    // known; its path.
    QString nextSegment();
    // The runs that write videoFile and audioFile.
    QStringList videoArguments() const;
    QStringList audioArguments() const;
    // soundOffset: where the sound part's first sample belongs on the
    // picture's time line, in seconds (negative: before its first frame).
    // trimToPicture: the sound ran to the segment's end, so it ends where
    // the picture does; pictureFrames: the picture part's frame count, to
    // which it is then fitted; 0 when unknown, less exactly. Without its
    // sound part, a segment of a recording with sound takes silence as long
    // as its picture: the join takes its streams from the first segment, and
    // every segment must have the same ones. The segment is written as the
    // last of segments.
    QStringList mergeArguments(bool withAudio, double soundOffset = 0, bool trimToPicture = false,
                               int pictureFrames = 0) const;
    QStringList mergeArguments() const { return mergeArguments(audioSource != AudioNone); }
    // The same for any picture part and sound part (empty: none) as far as
    // the output, which follows them; withSound: the recording has sound,
    // so a missing sound part is silence.
    static QStringList segmentArguments(const QString &picture, const QString &sound, bool withSound,
                                        double soundOffset, bool trimToPicture, int pictureFrames);
    // How a segment keeps its sound, in the stream its picture part is.
    static QStringList segmentSound(const QString &picture);
    // The filters that place a sound part on its picture's time line, as
    // mergeArguments describes them.
    static QString soundFit(bool trimToPicture, int pictureFrames);
    // An input of endless silence in the layout of a merged segment's
    // sound, for a segment whose own sound is missing.
    static QStringList silenceInput();

    QStringList concatArguments();
    // The encoder that takes the recording's sound as it is recorded, as raw
    // 16-bit stereo samples on its standard input, into file; and how many
    // samples its output begins with before the first one it was given.
    QStringList soundEncoderArguments(const QString &file) const;
    int soundEncoderPriming() const;
    // Where that encoder writes, in the segments' folder.
    QString encodedSoundFile() const;
    // The concat list of the named segments; withLengths: they are this
    // recording's, and each is given its picture's length. A valid raw
    // segment's picture comes last.
    QByteArray concatList(const QStringList &names, bool withLengths = true,
                          const RawSegment &raw = RawSegment()) const;
    QString cropFilter() const;
    // The environment of the runs that read the screen: it carries the
    // screen layout to the front end.
    QProcessEnvironment screenEnvironment() const;
    QString bitrate() const;

    QString videoExtension() const;
    QString audioExtension() const;
    // Screen parts and merged segments are written as a stream that needs no
    // index at its end, so one cut off at any moment (the recorder killed,
    // the machine off) still plays up to where it stopped; only the joined
    // file takes the user's format. Its packets are framed, so the join
    // copies them without searching the picture for where each frame
    // begins, as it must in the transport stream earlier versions wrote
    // (most of a long recording's stop went on that).
    static QString segmentExtension() { return ".mkv"; }
    // A segment written as such a stream, by this version or an earlier one.
    static bool isSegmentStream(const QString &name)
    {
        return name.endsWith(segmentExtension()) || name.endsWith(QLatin1String(".ts"));
    }
    // The extension the pieces of a recording are joined into: the user's
    // format for segments written as streams.
    QString joinedExtension(const QString &pieces) const
    {
        return isSegmentStream(pieces) ? videoExtension() : pieces;
    }
    // The input options and input of a segment's sound part.
    static QStringList soundInput(const QString &path);
    QString makeVideoFileName(const QString &folder, QString *bareName = nullptr) const;
    QString makeAudioFileName(const QString &folder, QString *bareName = nullptr) const;
    QString makeRecordFileName(const QString &folder, QString *bareName = nullptr) const;
    QString makeSegmentFileName(const QString &folder, QString *bareName = nullptr) const;
    static QString firstFreeName(const QString &folder, const QString &prefix,
                                 const QString &extension, QString *bareName = nullptr);

    // Writes the concat list afresh; false when it could not be written.
    bool writeConcatList();
    // The same for any folder's segments (kept ones have no known lengths);
    // names why it failed in `error`.
    bool writeConcatList(const QString &path, const QStringList &names, bool withLengths,
                         QString *error = nullptr, const RawSegment &raw = RawSegment()) const;
    void clearSegments()
    {
        segments.clear();
        segmentSeconds.clear();
    }
    // Leaves a segment out of the join, its length with it.
    void forgetSegment(const QString &bare)
    {
        const int index = segments.indexOf(bare);
        if (index < 0)
            return;
        segments.removeAt(index);
        if (index < segmentSeconds.size())
            segmentSeconds.removeAt(index);
    }
};
