// Argument lists, parses, file names and the extracted program of the
// capture engine's option record.
#include "CaptureParams.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

class tst_CaptureParams : public QObject
{
    Q_OBJECT

private slots:
    // Test mode sends every QStandardPaths lookup made during the run to test folders. Without it,
    // the data location that the extraction test empties and rebuilds would be the user's own.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Each *_data slot fills the table of rows that the slot of the same name without the suffix
    // then runs once per row.
    void videoArguments_data();
    void videoArguments();
    void cropText_data();
    void cropText();
    void audioArguments_data();
    void audioArguments();
    void mergeAndConcatArguments();
    void parseDeviceList_data();
    void parseDeviceList();
    void selectDevices_data();
    void selectDevices();
    void probe_data();
    void probe();
    void scaleFromLayout_data();
    void scaleFromLayout();
    void fileNames();
    void concatListIsWrittenFresh();
    void extractedProgramIsOwnerWritableAndCurrent();
};

// Builds the record shared by the argument and crop rows: a temporary folder, video input "1" and
// a 1440x900 screen. Rows that build file names need a real folder, because names are picked by
// looking at what already exists there.
static CaptureParams paramsIn(const QString &tmp)
{
    CaptureParams p;
    p.tmpPath = tmp;
    p.videoInput = "1";
    p.screenWidth = 1440;
    p.screenHeight = 900;
    return p;
}

// Builds 4 qualities × 4 formats × 2 modes × 4 mouse settings = 128 rows. The expected text never
// depends on the format. Quality 1 gives 2m and quality 2 gives 4m. Any other quality, 0 and 7
// included, gives 1.6m. A nonzero mode adds the crop filter.
void tst_CaptureParams::videoArguments_data()
{
    QTest::addColumn<int>("quality");
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("cursor");
    QTest::addColumn<bool>("clicks");
    QTest::addColumn<QString>("expected");

    const QString head = "-f avfoundation ";
    const QString input = "-pixel_format uyvy422 -framerate 30 -i 1 -c:v h264_videotoolbox -b:v ";
    const QString tail = " -flush_packets 1 -cluster_time_limit 100 -hide_banner -allow_sw 1 -y ";
    const QString crop = " -vf crop=640:360:100:50";
    // Quality 7 is out of the named range, so it shows what an unknown value gets: the 1.6m rate.
    for (int quality : {0, 1, 2, 7}) {
        const QString rate = quality == 1 ? "2m" : quality == 2 ? "4m" : "1.6m";
        for (int format : {0, 1, 2, 5}) {
            for (int mode : {0, 1}) {
                // Bit 0 asks for the cursor and bit 1 for clicks. Mouse 3 yields both flags, and
                // the cursor flag always comes first.
                for (int mouse = 0; mouse < 4; ++mouse) {
                    const bool cursor = mouse & 1, clicks = mouse & 2;
                    QString e = head;
                    if (cursor)
                        e += "-capture_cursor 1 ";
                    if (clicks)
                        e += "-capture_mouse_clicks 1 ";
                    // The crop expected here is the area exactly as given (640:360 at 100:50). Its
                    // size is therefore unscaled when the record's zoom factors are left as they
                    // start. The output file is always the temporary TmpRec0001.mkv.
                    e += input + rate + " -r:v 30 -vsync cfr" + (mode ? crop : QString()) + tail
                        + "TMP/TmpRec0001.mkv";
                    QTest::addRow("q%d f%d m%d mouse%d", quality, format, mode, mouse)
                        << quality << format << mode << cursor << clicks << e;
                }
            }
        }
    }
}

// nextSegmentFiles must run before videoArguments, since it picks the names the argument list ends
// with. The final compare checks that the last argument is the record's own videoFile.
void tst_CaptureParams::videoArguments()
{
    QFETCH(int, quality);
    QFETCH(int, format);
    QFETCH(int, mode);
    QFETCH(bool, cursor);
    QFETCH(bool, clicks);
    QFETCH(QString, expected);
    QTemporaryDir tmp;
    CaptureParams p = paramsIn(tmp.path());
    p.quality = quality;
    p.format = format;
    p.recordMode = mode;
    p.recordCursor = cursor;
    p.clickEffect = clicks;
    p.x = 100;
    p.y = 50;
    p.width = 640;
    p.height = 360;
    p.nextSegmentFiles();
    const QStringList args = p.videoArguments();
    // The temporary folder differs per run, so it is swapped for TMP before comparing with the
    // fixed text.
    QCOMPARE(args.join(' ').replace(tmp.path(), "TMP"), expected);
    QCOMPARE(p.videoFile, args.last());
}

// Crop text is the area times the zoom factors, cut to the screen first. Take the "past right and
// bottom" row. The area 1000,700 800x400 on a 1440x900 screen is cut to 440x200. At zoom 2 that
// gives crop=880:400:2000:1400. A size that is not whole stays fractional: 101 × 1.5 = 151.5.
void tst_CaptureParams::cropText_data()
{
    QTest::addColumn<QRect>("area");
    QTest::addColumn<float>("zoom");
    QTest::addColumn<QString>("crop");
    QTest::newRow("retina") << QRect(100, 50, 640, 360) << 2.0f << "crop=1280:720:200:100";
    QTest::newRow("fraction") << QRect(100, 50, 101, 360) << 1.5f << "crop=151.5:540:150:75";
    QTest::newRow("inside") << QRect(0, 0, 1440, 900) << 1.0f << "crop=1440:900:0:0";
    // Reaching past the screen: cut to it, so the crop stays valid.
    QTest::newRow("past right and bottom") << QRect(1000, 700, 800, 400) << 2.0f
                                           << "crop=880:400:2000:1400";
    // The part left of and above the origin is dropped: width 100 − 20 = 80 and height 60 − 10 =
    // 50, starting at 0,0.
    QTest::newRow("negative origin") << QRect(-20, -10, 100, 60) << 1.0f << "crop=80:50:0:0";
    // An area with nothing on screen falls back to the whole 1440x900 screen.
    QTest::newRow("wholly outside") << QRect(2000, 1000, 50, 50) << 1.0f << "crop=1440:900:0:0";
}

// Both zoom factors are set equal and written directly, so these rows check only uniform scaling.
// No temporary folder is needed, because cropFilter builds no file names.
void tst_CaptureParams::cropText()
{
    QFETCH(QRect, area);
    QFETCH(float, zoom);
    QFETCH(QString, crop);
    CaptureParams p = paramsIn(QString());
    p.x = area.x();
    p.y = area.y();
    p.width = area.width();
    p.height = area.height();
    // cropFilter reads only the area, the screen size and the two factors set above.
    p.m_sizeWidthZoom = p.m_sizeHeightZoom = zoom;
    QCOMPARE(p.cropFilter(), crop);
}

// All four rows expect the same text, the unknown format 9 included. So the sound part's arguments
// do not depend on the container.
void tst_CaptureParams::audioArguments_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("expected");
    // asplit makes two copies of the input. [heard] is retimed from the wall clock, logged under
    // the arrival label and then dropped into anullsink. [sound] is logged, resampled to 48000 and
    // is the only copy written to the file.
    const QString in = "-f avfoundation -use_wallclock_as_timestamps 1 -i :2 -af asetnsamples=n=960:p=0,asplit[sound][heard];"
                       "[heard]asetpts=(RTCTIME-RTCSTART)/1000000/TB,ashowinfo@arrival,anullsink;"
                       "[sound]ashowinfo,aresample=48000 ";
    // Whatever the file's format, the part keeps the samples uncompressed,
    // at the rate and in the layout the encoder of the file's sound takes.
    const QString out = in + "-c:a pcm_s16le -ac 2 -rf64 auto -flush_packets 1 -hide_banner -y TMP/Rec0001.wav";
    QTest::newRow("avi") << 0 << out;
    QTest::newRow("mp4") << 1 << out;
    QTest::newRow("flv") << 2 << out;
    QTest::newRow("other") << 9 << out;
}

// audioInput is passed through unchanged after -i, so ":2" here means the audio device at index 2.
// nextSegmentFiles supplies the Rec0001.wav output name.
void tst_CaptureParams::audioArguments()
{
    QFETCH(int, format);
    QFETCH(QString, expected);
    QTemporaryDir tmp;
    CaptureParams p = paramsIn(tmp.path());
    p.format = format;
    p.audioInput = ":2";
    p.nextSegmentFiles();
    QCOMPARE(p.audioArguments().join(' ').replace(tmp.path(), "TMP"), expected);
}

// Runs five segments in order, each with different merge inputs, then the concat step. From the
// calls, the arguments to mergeArguments are: whether a sound part exists, its offset in seconds,
// whether it ran to the end, and the picture's frame count. Every merge writes to the next free
// Rec number in the temporary folder.
void tst_CaptureParams::mergeAndConcatArguments()
{
    QTemporaryDir tmp, save;
    CaptureParams p = paramsIn(tmp.path());
    p.format = FormatAvi;
    p.savePath = save.path();
    p.nextSegmentFiles();
    // The sound moved onto the picture's time line and, when it ran to the
    // end, fitted to the picture's frames sample by sample; kept
    // uncompressed in the segment.
    const QString place = "-map 0:v:0 -map 1:a:0 -c copy -af aresample=48000:async=1:min_hard_comp=0.001:"
                          "first_pts=0";
    // Every merge with sound stores it as 16-bit PCM in two channels. The change of codec is what
    // lets -af work despite -c copy.
    const QString pcm = " -c:a pcm_s16le -ac 2";
    p.nextSegment();
    // The offset is printed with six decimals: -0.0425 becomes -0.042500, and a zero offset drops
    // -itsoffset. With 45 frames at 30 per second, the sound is cut at 45 / 30 × 48000 = 72000
    // samples.
    QCOMPARE(p.mergeArguments(true, -0.0425, true, 45).join(' ').replace(tmp.path(), "TMP"),
             QString("-i TMP/TmpRec0001.mkv -itsoffset -0.042500 -ignore_length 1 -i TMP/Rec0001.wav " + place
                     + ",apad,atrim=end_sample=72000" + pcm + " -nostdin -y TMP/Rec0001.mkv"));
    // Creating the empty file takes the name Rec0001.mkv. The next nextSegment then picks Rec0002,
    // as makeSegmentFileName takes the first free number.
    QFile(tmp.path() + "/Rec0001.mkv").open(QIODevice::WriteOnly);
    // Frames not known: the sound ends with the picture.
    p.nextSegment();
    // With no frame count there is no atrim. -shortest ends the output with the shorter stream
    // instead, while apad stretches the sound up to the picture.
    QCOMPARE(p.mergeArguments(true, 0, true).join(' ').replace(tmp.path(), "TMP"),
             QString("-i TMP/TmpRec0001.mkv -ignore_length 1 -i TMP/Rec0001.wav " + place + ",apad" + pcm
                     + " -shortest -nostdin -y TMP/Rec0002.mkv"));
    QFile(tmp.path() + "/Rec0002.mkv").open(QIODevice::WriteOnly);
    // Sound that ended early is kept as it is.
    p.nextSegment();
    // A sound part that ended early gets neither apad nor atrim, only the placement and PCM
    // encoding.
    QCOMPARE(p.mergeArguments(true, 0, false, 45).join(' ').replace(tmp.path(), "TMP"),
             QString("-i TMP/TmpRec0001.mkv -ignore_length 1 -i TMP/Rec0001.wav " + place + pcm + " -nostdin -y TMP/Rec0003.mkv"));
    QFile(tmp.path() + "/Rec0003.mkv").open(QIODevice::WriteOnly);
    // No sound part in a recording with sound: silence as long as the
    // picture, in the same layout.
    const QString silence = " -f lavfi -i anullsrc=r=48000:cl=stereo -map 0:v:0 -map 1:a:0 -c copy";
    p.nextSegment();
    // No sound part: anullsrc supplies 48000 Hz stereo silence. It is cut at 72000 samples when
    // the frame count is known, and stopped by -shortest when it is not.
    QCOMPARE(p.mergeArguments(false, 0, false, 45).join(' ').replace(tmp.path(), "TMP"),
             QString("-i TMP/TmpRec0001.mkv" + silence + " -af atrim=end_sample=72000" + pcm
                     + " -nostdin -y TMP/Rec0004.mkv"));
    QFile(tmp.path() + "/Rec0004.mkv").open(QIODevice::WriteOnly);
    p.nextSegment();
    QCOMPARE(p.mergeArguments(false).join(' ').replace(tmp.path(), "TMP"),
             QString("-i TMP/TmpRec0001.mkv" + silence + pcm + " -shortest -nostdin -y TMP/Rec0005.mkv"));
    // Each nextSegment added one bare file name, in order, with no folder attached.
    QCOMPARE(p.segments, QStringList({"Rec0001.mkv", "Rec0002.mkv", "Rec0003.mkv", "Rec0004.mkv",
                                      "Rec0005.mkv"}));
    // A recording without sound: a single input.
    p.audioSource = AudioNone;
    // AudioNone is read at call time, so this merge has only the picture input, copied as is.
    p.nextSegment();
    QCOMPARE(p.mergeArguments().join(' ').replace(tmp.path(), "TMP"),
             QString("-i TMP/TmpRec0001.mkv -c copy -nostdin -y TMP/Rec0006.mkv"));
    // Switching the source back brings the second input back. mergeArguments holds no state from
    // the earlier call.
    p.audioSource = AllAudio;
    QCOMPARE(p.mergeArguments().count("-i"), 2);

    // None of these runs may wait on ffmpeg's overwrite question: each
    // reads no input and replaces the (engine-chosen) name it writes.
    // Every join encodes the sound afresh from its time stamps; where the
    // container cannot note the encoder's delay, that many samples go.
    p.writeConcatList();
    // AVI keeps its picture as a stream, the others as the segments keep
    // it; MP4 counts its frames' time in frames.
    const QString join = "-thread_queue_size 256 -f concat -i TMP/textfile.txt -c copy -af aresample=async=1:min_hard_comp=0.001:first_pts=0";
    // savePath and format decide the final name, SAVE/Rec0001.avi. For AVI the sound is encoded as
    // mp3 with start_sample=1105, and -auto_convert 0 is absent.
    QCOMPARE(p.concatArguments().join(' ').replace(tmp.path(), "TMP").replace(save.path(), "SAVE"),
             join + ",atrim=start_sample=1105 -c:a mp3 -aq 10 -fflags +genpts -nostdin -y SAVE/Rec0001.avi");
    p.format = FormatFlv;
    // FLV puts -auto_convert 0 before the shared arguments and encodes aac with start_sample=1024.
    QCOMPARE(p.concatArguments().join(' ').replace(tmp.path(), "TMP").replace(save.path(), "SAVE"),
             "-auto_convert 0 " + join + ",atrim=start_sample=1024 -c:a aac -aq 10 -fflags +genpts -nostdin -y SAVE/Rec0001.flv");
    p.format = FormatMp4;
    // MP4 also uses -auto_convert 0 and aac, but trims no samples and adds -video_track_timescale
    // 30.
    QCOMPARE(p.concatArguments().join(' ').replace(tmp.path(), "TMP").replace(save.path(), "SAVE"),
             "-auto_convert 0 " + join + " -c:a aac -aq 10 -video_track_timescale 30 -fflags +genpts -nostdin -y SAVE/Rec0001.mp4");
}

// Each row is raw device-listing output paired with the expected name=index entries.
void tst_CaptureParams::parseDeviceList_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QStringList>("expected"); // name=index, listing order

    const QByteArray tag = "[AVFoundation indev @ 0x7fb1]";
    // Lines ending in \r\n give names without the \r. Video and audio devices land in one list, in
    // the order they are listed.
    QTest::newRow("listing") << QByteArray(tag + " AVFoundation video devices:\n" + tag
                                           + " [0] FaceTime HD Camera\n" + tag
                                           + " [1] Capture screen 0\n" + tag
                                           + " AVFoundation audio devices:\n" + tag
                                           + " [0] MacBook Pro Microphone\r\n" + tag
                                           + " [1] BlackHole 2ch\n")
                             << QStringList{"FaceTime HD Camera=0", "Capture screen 0=1",
                                            "MacBook Pro Microphone=0", "BlackHole 2ch=1"};
    // Only a single digit between the brackets is read, so the [10] line produces no entry.
    QTest::newRow("two-digit index is not read")
        << QByteArray(tag + " [10] Eleventh Device\n" + tag + " [9] Tenth Device\n")
        << QStringList{"Tenth Device=9"};
    // A repeated name keeps one entry, holding the later index.
    QTest::newRow("same name later replaces")
        << QByteArray(tag + " [0] Capture screen 0\n" + tag + " [2] Capture screen 0\n")
        << QStringList{"Capture screen 0=2"};
    // Parsing stops at the first NUL byte, so nothing after it is listed.
    QTest::newRow("text after a NUL is ignored")
        << QByteArray(tag + " [0] Capture screen 0\n" + QByteArray(1, '\0') + tag + " [1] Hidden\n")
        << QStringList{"Capture screen 0=0"};
    // Names are decoded as UTF-8.
    QTest::newRow("utf-8 names") << QByteArray(tag + " [3] MacBook Pro麦克风\n")
                                 << QStringList{QString::fromUtf8("MacBook Pro麦克风=3")};
    QTest::newRow("empty") << QByteArray() << QStringList();
}

// parseDeviceList returns pairs of name and index. Each pair is joined as name=index so the result
// can be compared with the string table.
void tst_CaptureParams::parseDeviceList()
{
    QFETCH(QByteArray, output);
    QFETCH(QStringList, expected);
    QStringList got;
    for (const auto &d : CaptureParams::parseDeviceList(output))
        got << d.first + "=" + d.second;
    QCOMPARE(got, expected);
}

// source is the audioSource value and micName the chosen microphone name. video and audio are the
// inputs that selectDevices is expected to set.
void tst_CaptureParams::selectDevices_data()
{
    QTest::addColumn<int>("source");
    QTest::addColumn<QString>("micName");
    QTest::addColumn<QStringList>("devices");
    QTest::addColumn<QString>("video");
    QTest::addColumn<QString>("audio");

    const QStringList mac{"FaceTime HD Camera=0", "Capture screen 0=1", "MR-InputDevice=0",
                          "BlackHole 2ch=1", "External Microphone (USB Audio)=2",
                          "MacBook Pro Microphone=3"};
    // Source 0 takes index 0 for audio and the screen device at index 1 for video.
    QTest::newRow("all sound") << 0 << QString() << mac << "1" << ":0";
    // Source 1 takes the BlackHole 2ch device at index 1.
    QTest::newRow("computer sound") << 1 << QString() << mac << "1" << ":1";
    // The default input name is a prefix of the external device's name.
    QTest::newRow("mic by prefix") << 2 << "External Microphone" << mac << "1" << ":2";
    QTest::newRow("mic exact") << 2 << "MacBook Pro Microphone" << mac << "1" << ":3";
    // Two devices share the prefix: the last listed one, as the routing picks it.
    QTest::newRow("mic prefix last match")
        << 2 << "External Microphone"
        << QStringList{"External Microphone (USB)=1", "External Microphone (Jack)=2"} << "" << ":2";
    // The chosen input's exact name wins over a longer name that begins with it.
    QTest::newRow("mic exact before prefix")
        << 2 << "USB Mic" << QStringList{"USB Mic=1", "USB Mic 2=2"} << "" << ":1";
    QTest::newRow("mic exact after prefix")
        << 2 << "USB Mic" << QStringList{"USB Mic 2=2", "USB Mic=1", "USB Mic 3=3"} << "" << ":1";
    // An empty micName falls back to the MacBook Pro Microphone at index 3.
    QTest::newRow("mic fallback") << 2 << QString() << mac << "1" << ":3";
    // A name that matches no device falls back the same way as an empty one.
    QTest::newRow("mic unknown falls back") << 2 << "USB Headset" << mac << "1" << ":3";
    // When both fallback names are listed, the first one listed wins, here index 4.
    QTest::newRow("mic chinese fallback first")
        << 2 << QString() << QStringList{QString::fromUtf8("MacBook Pro麦克风=4"), "MacBook Pro Microphone=3"}
        << "" << ":4";
    // A device named Built-in Line Input is taken as the fallback when it is the only one listed.
    QTest::newRow("line input") << 2 << QString() << QStringList{"Built-in Line Input=5"} << "" << ":5";
    // Sources 3 and 7 resolve like source 0 and still set ":0".
    QTest::newRow("no sound") << 3 << QString() << mac << "1" << ":0";
    QTest::newRow("other source") << 7 << QString() << mac << "1" << ":0";
    // When neither device is found, both inputs stay empty: video becomes "" and audio becomes ":"
    // with no index.
    QTest::newRow("missing devices") << 0 << QString() << QStringList{"FaceTime HD Camera=0"} << ""
                                     << ":";
}

void tst_CaptureParams::selectDevices()
{
    QFETCH(int, source);
    QFETCH(QString, micName);
    QFETCH(QStringList, devices);
    QFETCH(QString, video);
    QFETCH(QString, audio);
    // section('=', 1) keeps everything after the first '=', so only the name part is split off.
    CaptureDeviceList list;
    for (const QString &d : devices)
        list.append({d.section('=', 0, 0), d.section('=', 1)});
    // A fresh record is enough here: selectDevices uses only the source, the mic name and the
    // list.
    CaptureParams p;
    p.audioSource = source;
    p.micName = micName;
    p.selectDevices(list);
    QCOMPARE(p.videoInput, video);
    QCOMPARE(p.audioInput, audio);
}

// Each row gives probe output, whether a usable video line was found, and the zoom factors
// expected afterwards.
void tst_CaptureParams::probe_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<bool>("found");
    QTest::addColumn<float>("zoom");
    // 2880x1800 captured from a 1440x900 screen gives 2880 / 1440 = 2.0 for both factors.
    QTest::newRow("retina")
        << QByteArray("Input #0, avfoundation, from '1':\n  Duration: N/A\n"
                      "  Stream #0:0: Video: rawvideo (UYVY / 0x59565955), uyvy422, 2880x1800, "
                      "1000k tbr, 1000k tbn\n")
        << true << 2.0f;
    QTest::newRow("x11grab")
        << QByteArray("  Stream #0:0: Video: rawvideo (BGR[0] / 0x524742), bgr0, 1440x900, "
                      "1988667 kb/s, 29.97 fps\n")
        << true << 1.0f;
    // The rows that fail all leave the preset 1.5 untouched.
    QTest::newRow("no video line") << QByteArray("Input #0, avfoundation\nerror\n") << false << 1.5f;
    // A Video line needs more comma-separated fields than this one has before its size is read.
    QTest::newRow("too few fields") << QByteArray("Stream #0:0: Video: rawvideo, 2880x1800\n")
                                    << false << 1.5f;
    QTest::newRow("no size") << QByteArray("Stream #0:0: Video: rawvideo, uyvy422, unknown\n")
                             << false << 1.5f;
    // The first line that passes ends the search, even with a size of 0.
    QTest::newRow("zero size keeps factors")
        << QByteArray("Stream #0:0: Video: rawvideo, uyvy422, 0x0\n"
                      "Stream #0:1: Video: rawvideo, uyvy422, 2880x1800\n")
        << true << 1.5f;
}

// Both factors start at 1.5, which no row computes, so an untouched factor is easy to see.
void tst_CaptureParams::probe()
{
    QFETCH(QByteArray, output);
    QFETCH(bool, found);
    QFETCH(float, zoom);
    CaptureParams p = paramsIn(QString());
    p.m_sizeWidthZoom = p.m_sizeHeightZoom = 1.5f;
    QCOMPARE(p.applyProbeOutput(output), found);
    QCOMPARE(p.m_sizeWidthZoom, zoom);
    QCOMPARE(p.m_sizeHeightZoom, zoom);
}

// A layout lists screens separated by ';'. Each screen has the logical x y w h followed by its
// pixel x y w h. Only the first screen is used.
void tst_CaptureParams::scaleFromLayout_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<float>("widthZoom");
    QTest::addColumn<float>("heightZoom");
    // The primary screen comes first; the others say nothing of its scale.
    QTest::newRow("doubled") << "0 0 1440 900 0 0 2880 1800;1440 0 800 600 2880 0 800 600" << 2.0f << 2.0f;
    QTest::newRow("plain") << "0 0 1440 900 0 0 1440 900" << 1.0f << 1.0f;
    // Each factor is worked out on its own: 2159 / 1440 ≈ 1.4993 for width and 1350 / 900 = 1.5
    // for height.
    QTest::newRow("odd pixels") << "0 0 1440 900 0 0 2159 1350" << 2159 / 1440.0f << 1.5f;
    // Without the pixels the probe is run (here a program that is not
    // there, which leaves the factors as they were).
    QTest::newRow("no layout") << "" << 1.25f << 1.25f;
    QTest::newRow("too few fields") << "0 0 1440 900 0 0 2880" << 1.25f << 1.25f;
    // Zero pixel sizes count as missing, just as an empty layout or a short one does.
    QTest::newRow("no pixels") << "0 0 1440 900 0 0 0 0" << 1.25f << 1.25f;
}

void tst_CaptureParams::scaleFromLayout()
{
    QFETCH(QString, layout);
    QFETCH(float, widthZoom);
    QFETCH(float, heightZoom);
    CaptureParams p = paramsIn(QString());
    // The probe fallback points at a program that does not exist. The failing rows can then only
    // keep the preset 1.25.
    p.ffmpegPath = QDir::tempPath() + "/no-such-ffmpeg";
    p.displayLayout = layout;
    p.m_sizeWidthZoom = p.m_sizeHeightZoom = 1.25f;
    p.probeScreenScale();
    QCOMPARE(p.m_sizeWidthZoom, widthZoom);
    QCOMPARE(p.m_sizeHeightZoom, heightZoom);
}

// Names have the form prefix + number padded to four digits + extension. The number is the first
// one whose file does not yet exist in the folder. Each kind of name checks only its own files.
void tst_CaptureParams::fileNames()
{
    QTemporaryDir dir;
    const QString d = dir.path();
    CaptureParams p;
    p.format = FormatMp4;
    // The optional second argument receives the name without its folder.
    QString bare;
    QCOMPARE(p.makeRecordFileName(d, &bare), d + "/Rec0001.mp4");
    QCOMPARE(bare, QString("Rec0001.mp4"));
    // A gap is filled first.
    QFile(d + "/Rec0002.mp4").open(QIODevice::WriteOnly);
    QCOMPARE(p.makeRecordFileName(d), d + "/Rec0001.mp4");
    // Each kind of file counts on its own.
    QFile(d + "/Rec0001.mp4").open(QIODevice::WriteOnly);
    // Rec0001 and Rec0002 are both taken now, so the record name moves on to 0003. The audio,
    // video and segment names still start at 0001.
    QCOMPARE(p.makeRecordFileName(d), d + "/Rec0003.mp4");
    QCOMPARE(p.makeAudioFileName(d), d + "/Rec0001.wav");
    QCOMPARE(p.makeVideoFileName(d), d + "/TmpRec0001.mkv");
    QCOMPARE(p.makeSegmentFileName(d), d + "/Rec0001.mkv");
    p.format = FormatFlv;
    // Changing the format changes the extension, and the count restarts for .flv.
    QCOMPARE(p.makeRecordFileName(d), d + "/Rec0001.flv");
    // Past 9999 the number grows a digit.
    for (int n = 1; n <= 9999; ++n)
        QFile(QString("%1/Rec%2.avi").arg(d).arg(n, 4, 10, QChar('0'))).open(QIODevice::WriteOnly);
    p.format = FormatAvi;
    // Rec0001.avi to Rec9999.avi all exist, so the number becomes 10000, five digits wide.
    QCOMPARE(p.makeRecordFileName(d), d + "/Rec10000.avi");
    QCOMPARE(p.makeAudioFileName(d), d + "/Rec0001.wav");
}

// Each call to writeConcatList replaces the list file's whole content. A list from an earlier
// recording must not leak entries into a new join.
void tst_CaptureParams::concatListIsWrittenFresh()
{
    QTemporaryDir tmp;
    QFile stale(tmp.path() + "/textfile.txt");
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.write("file 'Rec0007.mp4'\n");
    stale.close();
    CaptureParams p = paramsIn(tmp.path());
    // Only bare names are written, each in single quotes on its own "file" line.
    p.segments = QStringList{"Rec0001.mp4", "Rec0002.mp4"};
    QVERIFY(p.writeConcatList());
    QFile list(p.listFile);
    QVERIFY(list.open(QIODevice::ReadOnly));
    QCOMPARE(list.readAll(), QByteArray("file 'Rec0001.mp4'\nfile 'Rec0002.mp4'\n"));
    list.close();
    // Segments of known length are placed by it, so a longer sound track
    // cannot push the next segment later.
    p.segmentSeconds = {2.5, 0};
    QVERIFY(p.writeConcatList());
    QVERIFY(list.open(QIODevice::ReadOnly));
    QCOMPARE(list.readAll(), QByteArray("file 'Rec0001.mp4'\nduration 2.500000\nfile 'Rec0002.mp4'\n"));
    // The list file must end up without group or other write permission.
    QVERIFY(!(list.permissions() & (QFile::WriteGroup | QFile::WriteOther)));

    // If the folder is missing, the file cannot be written and the call reports false.
    p.tmpPath = tmp.path() + "/missing";
    QVERIFY(!p.writeConcatList());
}

// Returns the permission bits, setuid, setgid and sticky included. A path that cannot be stat'ed
// gives 0, which fails any comparison with 0755.
static mode_t modeOf(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Returns 0 when stat fails. Comparing inodes shows whether the file was kept or swapped for a new
// one.
static ino_t inodeOf(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// prepareFfmpeg copies the program bundled at the resource path :/ffmpeg to <data
// location>/ffmpeg. It must leave the folder and the file at 0755, keep an identical copy as it
// is, and replace a changed copy or a link. The test walks through these cases in order on one
// location.
void tst_CaptureParams::extractedProgramIsOwnerWritableAndCurrent()
{
    const QString location = CaptureParams::dataLocation();
    // The location is removed first so that the first prepareFfmpeg call has to extract from
    // scratch.
    QDir(location).removeRecursively();
    QVERIFY(QDir().mkpath(location));
    // In Qt's permission flags, 0x7777 sets read, write and execute for owner, user, group and
    // others.
    QFile::setPermissions(location, QFile::Permissions(0x7777)); // an old, world-writable folder

    QFile carried(":/ffmpeg");
    QVERIFY(carried.open(QIODevice::ReadOnly));
    const QByteArray content = carried.readAll();
    // The size check keeps the content compares below from passing trivially on an empty resource.
    QVERIFY(content.size() > 1000);

    CaptureParams p;
    p.prepareFfmpeg();
    QCOMPARE(p.ffmpegPath, location + "/ffmpeg");
    QCOMPARE(modeOf(location), mode_t(0755));
    QCOMPARE(modeOf(p.ffmpegPath), mode_t(0755));
    QFile extracted(p.ffmpegPath);
    QVERIFY(extracted.open(QIODevice::ReadOnly));
    QCOMPARE(extracted.readAll(), content);
    extracted.close();

    // Same content: kept as it is (the same file, not rewritten).
    const ino_t inode = inodeOf(p.ffmpegPath);
    p.prepareFfmpeg();
    QCOMPARE(inodeOf(p.ffmpegPath), inode);

    // A tampered or older copy is replaced, and loosened permissions are tightened.
    QVERIFY(extracted.open(QIODevice::WriteOnly | QIODevice::Truncate));
    extracted.write("#!/bin/sh\necho replaced\n");
    extracted.close();
    ::chmod(QFile::encodeName(p.ffmpegPath).constData(), 0777);
    p.prepareFfmpeg();
    QVERIFY(extracted.open(QIODevice::ReadOnly));
    QCOMPARE(extracted.readAll(), content);
    extracted.close();
    QCOMPARE(modeOf(p.ffmpegPath), mode_t(0755));
    // No leftover of the replacement beside it.
    QCOMPARE(QDir(location).entryList(QStringList{"ffmpeg.*"}, QDir::Files), QStringList());

    // A symbolic link planted in its place is replaced by a file.
    QFile::remove(p.ffmpegPath);
    // The link points at a different, existing program. The size check shows that the file now in
    // its place is the extracted copy.
    QVERIFY(QFile::link("/bin/true", p.ffmpegPath));
    p.prepareFfmpeg();
    QVERIFY(!QFileInfo(p.ffmpegPath).isSymLink());
    QCOMPARE(QFileInfo(p.ffmpegPath).size(), qint64(content.size()));

    // The temporary folder is the owner's only.
    p.prepareTempDir();
    QCOMPARE(p.tmpPath, location + "/tmp");
    QCOMPARE(modeOf(p.tmpPath) & 022, mode_t(0));
}

QTEST_GUILESS_MAIN(tst_CaptureParams)
#include "tst_CaptureParams.moc"
