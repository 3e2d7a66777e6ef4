// The ffmpeg front end's rewrite of the macOS-only arguments.
#include "AudioInputTable.h"
#include "FrontendArgs.h"
#include "HeldRun.h"

#include <QtTest>

class tst_FrontendArgs : public QObject
{
    Q_OBJECT
private slots:
    void rewrite_data();
    void rewrite();
    void mixedInput_data();
    void mixedInput();
    void listing();
    void indexMeansTheDeviceListed_data();
    void indexMeansTheDeviceListed();
    void placement_data();
    void placement();
};

// Sources handing on a sink's monitor: the loopback device's input and the
// recorder's own.
static std::vector<std::string> monitorsAmong(std::vector<std::string> sources)
{
    std::vector<std::string> monitors;
    for (const std::string &s : sources)
        if (s == "BlackHole_2ch_in" || s == "MR-InputDevice")
            monitors.push_back(s);
    return monitors;
}

// The sound server as the front end's probe would find it: PipeWire's or
// not, and how long the recorder's own input holds its sound in loopbacks.
static FrontendContext context(bool pipeWire = false, double loopbackDelay = 0)
{
    FrontendContext ctx;
    ctx.soundReading = [pipeWire, loopbackDelay](const std::string &source) {
        SoundReading r;
        r.pipeWire = pipeWire;
        r.delay = source == "MR-InputDevice" ? loopbackDelay : 0;
        if (!pipeWire)
            r.monitors = monitorsAmong({source});
        return r;
    };
    ctx.display = ":42";
    ctx.audioInputs = [] {
        return std::vector<AudioInput>{{"MacBook Pro Microphone", "builtin_mic"},
                                       {"BlackHole 2ch", "BlackHole_2ch_in"},
                                       {"MR-InputDevice", "MR-InputDevice"},
                                       // listed when the recorder read the listing, gone since
                                       {"USB Microphone", ""}};
    };
    return ctx;
}

static std::vector<std::string> split(const QString &s)
{
    std::vector<std::string> v;
    for (const QString &p : s.split(' ', Qt::SkipEmptyParts))
        v.push_back(p.toStdString());
    return v;
}

void tst_FrontendArgs::rewrite_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out"); // empty: the front end exits with status 1
    QTest::addColumn<QString>("env");
    QTest::addColumn<bool>("pipeWire"); // the sound server is PipeWire's
    QTest::addColumn<double>("delay");  // seconds in the recorder's input's loopbacks

    QTest::newRow("screen full")
        << "-f avfoundation -pixel_format uyvy422 -framerate 30 -i 0 -c:v h264_videotoolbox -b:v 2m "
           "-r:v 30 -hide_banner -allow_sw 1 -y o.mp4"
        << "-f x11grab -framerate 30 -draw_mouse 0 -thread_queue_size 16 -i :42 -f lavfi -i nullsrc=s=16x16:d=0 "
           "-map 0:v -c:v libx264 -preset ultrafast -vf fps=30,format=yuv420p -b:v 2m -r:v 30 -hide_banner -y o.mp4"
        << "" << false << 0.0;
    QTest::newRow("screen crop, cursor and clicks")
        << "-f avfoundation -capture_cursor 1 -capture_mouse_clicks 1 -pixel_format uyvy422 "
           "-framerate 30 -i 0 -c:v h264_videotoolbox -b:v 4m -r:v 30 -vf crop=641:361:1:1 -y o.avi"
        << "-f x11grab -framerate 30 -draw_mouse 1 -thread_queue_size 16 -i :42 -f lavfi -i nullsrc=s=16x16:d=0 "
           "-map 0:v -c:v libx264 -preset ultrafast -b:v 4m "
           "-r:v 30 -vf fps=30,crop=641:361:1:1,crop=trunc(iw/2)*2:trunc(ih/2)*2:0:0,format=yuv420p -y o.avi"
        << "" << false << 0.0;
    // Only a run that encodes the screen reads it beside an input of nothing.
    QTest::newRow("probe") << "-f avfoundation -pixel_format uyvy422 -i 0 -hide_banner"
                           << "-f x11grab -draw_mouse 0 -i :42 -hide_banner" << "" << false << 0.0;
    QTest::newRow("screen whose streams the caller maps")
        << "-f avfoundation -framerate 30 -i 0 -map 0:v -c:v h264_videotoolbox -y o.mp4"
        << "-f x11grab -framerate 30 -draw_mouse 0 -i :42 -map 0:v -c:v libx264 -preset ultrafast -vf "
           "fps=30,format=yuv420p -y o.mp4"
        << "" << false << 0.0;
    QTest::newRow("sound") << "-f avfoundation -i :1 -c:a aac -aq 10 -hide_banner -y a.aac"
                           << "-f alsa -i pulse -c:a aac -aq 10 -hide_banner -y a.aac"
                           << "PULSE_SOURCE=BlackHole_2ch_in" << false << 0.0;
    // On PipeWire: ffmpeg's own input of the server, which stamps the sound
    // itself.
    QTest::newRow("sound on PipeWire")
        << "-f avfoundation -use_wallclock_as_timestamps 1 -i :0 -c:a aac -y a.aac"
        << "-f pulse -fragment_size 3840 -i builtin_mic -c:a aac -y a.aac" << "" << true << 0.0;
    // A sink's monitor on PulseAudio is stamped as it arrives; a capture
    // device is read as on PipeWire, stamped back by what waits in the server.
    QTest::newRow("a sink's monitor on PulseAudio keeps the wall clock")
        << "-f avfoundation -use_wallclock_as_timestamps 1 -i :1 -c:a aac -y a.aac"
        << "-use_wallclock_as_timestamps 1 -f alsa -i pulse -c:a aac -y a.aac"
        << "PULSE_SOURCE=BlackHole_2ch_in" << false << 0.0;
    QTest::newRow("a microphone on PulseAudio")
        << "-f avfoundation -use_wallclock_as_timestamps 1 -i :0 -c:a aac -y a.aac"
        << "-f pulse -fragment_size 3840 -i builtin_mic -c:a aac -y a.aac" << "" << false << 0.0;
    // The recorder's own input hears its devices through loopbacks: its sound
    // is stamped back by the time it waited there, on either server.
    QTest::newRow("sound through loopbacks")
        << "-f avfoundation -use_wallclock_as_timestamps 1 -i :2 -c:a aac -y a.aac"
        << "-use_wallclock_as_timestamps 1 -itsoffset -0.043250 -f alsa -i pulse -c:a aac -y a.aac"
        << "PULSE_SOURCE=MR-InputDevice" << false << 0.04325;
    QTest::newRow("sound through loopbacks on PipeWire")
        << "-f avfoundation -use_wallclock_as_timestamps 1 -i :2 -c:a aac -y a.aac"
        << "-itsoffset -0.021000 -f pulse -fragment_size 3840 -i MR-InputDevice -c:a aac -y a.aac" << ""
        << true << 0.021;
    QTest::newRow("a delay below half a millisecond is none")
        << "-f avfoundation -i :2 -c:a aac -y a.aac" << "-f alsa -i pulse -c:a aac -y a.aac"
        << "PULSE_SOURCE=MR-InputDevice" << false << 0.0004;
    QTest::newRow("merge passes through") << "-i v.mp4 -i a.aac -c copy -y o.mp4"
                                          << "-i v.mp4 -i a.aac -c copy -y o.mp4" << "" << false << 0.0;
    QTest::newRow("concat passes through")
        << "-f concat -i l.txt -c copy -fflags +genpts o.mp4"
        << "-f concat -i l.txt -c copy -fflags +genpts o.mp4" << "" << false << 0.0;
    QTest::newRow("empty screen index") << "-f avfoundation -framerate 30 -i  -y o.mp4" << "" << "" << false << 0.0;
    QTest::newRow("unknown screen") << "-f avfoundation -i 3 -y o.mp4" << "" << "" << false << 0.0;
    QTest::newRow("sound index out of range") << "-f avfoundation -i :4 -y a.aac" << "" << "" << false << 0.0;
    QTest::newRow("empty sound index") << "-f avfoundation -i : -y a.aac" << "" << "" << false << 0.0;
    QTest::newRow("sound device gone since the listing") << "-f avfoundation -i :3 -y a.aac" << "" << ""
                                                         << true << 0.0;
}

// An index names the device that stood there in the listing the recorder
// read, found again by its server name wherever it stands now; a device gone
// since is no device, never the one that took its place.
void tst_FrontendArgs::indexMeansTheDeviceListed_data()
{
    QTest::addColumn<QStringList>("listed"); // server names, in the order listed
    QTest::addColumn<QStringList>("now");
    QTest::addColumn<QStringList>("resolved");
    QTest::newRow("unchanged") << QStringList{"mic", "BlackHole_2ch_in", "MR-InputDevice"}
                               << QStringList{"mic", "BlackHole_2ch_in", "MR-InputDevice"}
                               << QStringList{"mic", "BlackHole_2ch_in", "MR-InputDevice"};
    QTest::newRow("microphone swapped") << QStringList{"mic", "BlackHole_2ch_in", "MR-InputDevice"}
                                        << QStringList{"BlackHole_2ch_in", "webcam", "MR-InputDevice"}
                                        << QStringList{"", "BlackHole_2ch_in", "MR-InputDevice"};
    QTest::newRow("server restarted, rebuilt in another order")
        << QStringList{"mic", "BlackHole_2ch_in", "MR-InputDevice"}
        << QStringList{"MR-InputDevice", "mic", "BlackHole_2ch_in"}
        << QStringList{"mic", "BlackHole_2ch_in", "MR-InputDevice"};
}

void tst_FrontendArgs::indexMeansTheDeviceListed()
{
    QFETCH(QStringList, listed);
    QFETCH(QStringList, now);
    QFETCH(QStringList, resolved);
    std::vector<AudioInput> was, is;
    for (const QString &n : listed)
        was.push_back({"name of " + n.toStdString(), n.toStdString()});
    for (const QString &n : now)
        is.push_back({"now " + n.toStdString(), n.toStdString()});
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    AudioInputTable::save(was);
    std::vector<AudioInput> loaded;
    QVERIFY(AudioInputTable::load(loaded));
    QStringList got;
    for (const AudioInput &i : AudioInputTable::resolve(loaded, is)) {
        got << QString::fromStdString(i.source);
        // Named as the device is named now, or as listed when gone.
        QCOMPARE(QString::fromStdString(i.name),
                 QString::fromStdString((i.source.empty() ? "name of " : "now ") + (i.source.empty()
                     ? listed.at(got.size() - 1).toStdString() : i.source)));
    }
    QCOMPARE(got, resolved);
}

void tst_FrontendArgs::rewrite()
{
    QFETCH(QString, in);
    QFETCH(QString, out);
    QFETCH(QString, env);
    QFETCH(bool, pipeWire);
    QFETCH(double, delay);
    std::vector<std::string> args = split(in);
    if (in.contains("-i  "))
        args.insert(args.begin() + 5, std::string()); // an empty argument
    const FrontendResult r = rewriteArguments(args, context(pipeWire, delay));
    if (out.isEmpty()) {
        QCOMPARE(r.action, FrontendResult::Exit);
        QCOMPARE(r.exitStatus, 1);
        return;
    }
    QCOMPARE(r.action, FrontendResult::Exec);
    QStringList got;
    for (const std::string &a : r.args)
        got << QString::fromStdString(a);
    QCOMPARE(got.join(' '), out);
    QStringList envs;
    for (const auto &e : r.env)
        envs << QString::fromStdString(e.first + "=" + e.second);
    // Every sound stream stays on the device it was opened on.
    if (in.contains("-i :"))
        env = QString("PULSE_PROP=%1 %2").arg(kPinnedStreamProperties, env).trimmed();
    QCOMPARE(envs.join(' '), env);
    QStringList said;
    for (const std::string &l : r.log)
        said << QString::fromStdString(l);
    QCOMPARE(in.contains("-capture_mouse_clicks"), said.join('\n').contains("clicks are not marked"));
    // A sound run names the device its index came to mean, and its source.
    if (in.contains("-i :"))
        QVERIFY2(said.join('\n').contains(QRegularExpression(QString(kAudioDeviceLine) + " :[0-9] \".+\" is source \\S+")),
                 qPrintable(said.join('\n')));
}

// With the screen layout known, the screen is read exactly where the area is
// (or where the primary screen is), and only then converted.
void tst_FrontendArgs::placement_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("filter"); // the recorder's "-vf" value, or empty
    QTest::addColumn<QString>("input");  // expected "-video_size" and "-i" values
    QTest::addColumn<QString>("vf");

    // The primary screen to the right of a second one.
    const QString two = "0 0 1920 1080 1920 0 1920 1080;-1920 0 1920 1080 0 0 1920 1080";
    QTest::newRow("full screen is the primary screen") << two << "" << "1920x1080 :42+1920,0"
                                                       << "format=yuv420p";
    QTest::newRow("odd area on the primary screen, last column and row dropped")
        << two << "crop=641:361:101:61" << "640x360 :42+2021,61" << "format=yuv420p";
    QTest::newRow("even area at the primary's bottom right corner")
        << two << "crop=200:100:1720:980" << "200x100 :42+3640,980" << "format=yuv420p";
    QTest::newRow("area on the second screen") << two << "crop=400:300:-1501:100"
                                               << "400x300 :42+419,100" << "format=yuv420p";
    QTest::newRow("area past the second screen's left edge is cut to it")
        << two << "crop=400:300:-1950:0" << "370x300 :42+0,0" << "format=yuv420p";
    // Scale factor 2: the recorder's crop is in the primary's pixels already.
    const QString scaled = "0 0 960 540 0 0 1920 1080";
    QTest::newRow("scale 2") << scaled << "crop=1282:722:202:122" << "1282x722 :42+202,122"
                             << "format=yuv420p";
    QTest::newRow("fractional crop") << scaled << "crop=3:5:1.5:0" << "2x4 :42+2,0"
                                     << "format=yuv420p";
    QTest::newRow("scale 2, a window on odd pixels: its first pixel kept, its last dropped")
        << scaled << "crop=501:301:603:503" << "500x300 :42+603,503" << "format=yuv420p";
    QTest::newRow("filters after the crop stay")
        << scaled << "crop=100:100:0:0,hflip" << "100x100 :42+0,0" << "hflip,format=yuv420p";
}

void tst_FrontendArgs::placement()
{
    QFETCH(QString, layout);
    QFETCH(QString, filter);
    QFETCH(QString, input);
    QFETCH(QString, vf);
    QString in = "-f avfoundation -pixel_format uyvy422 -framerate 30 -i 0 -c:v h264_videotoolbox "
                 "-b:v 2m -r:v 30";
    if (!filter.isEmpty())
        in += " -vf " + filter;
    in += " -y o.mp4";
    FrontendContext ctx = context();
    ctx.displays = parseDisplayLayout(layout.toStdString());
    QCOMPARE(int(ctx.displays.size()), layout.count(';') + 1);
    const FrontendResult r = rewriteArguments(split(in), ctx);
    QCOMPARE(r.action, FrontendResult::Exec);
    QStringList got;
    for (const std::string &a : r.args)
        got << QString::fromStdString(a);
    QCOMPARE(got.mid(0, 12).join(' '), "-f x11grab -framerate 30 -draw_mouse 0 -video_size "
                                           + input.section(' ', 0, 0) + " -thread_queue_size 16 -i "
                                           + input.section(' ', 1));
    QCOMPARE(got.count("-vf"), 1);
    // Every frame is put in the slot its time names, before anything else.
    QCOMPARE(got.at(got.indexOf("-vf") + 1), "fps=30," + vf);
}

// The recorder's own input mixes the microphone and the loopback input in
// the server. On PulseAudio the front end reads those sources itself and
// mixes them in ffmpeg, all stamped from one origin it says the mix starts
// at; the part of the recorder's chain that reports the sound's clock reads
// the first source on its own, in the blocks as they come.
void tst_FrontendArgs::mixedInput_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("parts"); // what the server mixes into "MR-InputDevice"
    QTest::addColumn<bool>("pipeWire");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("env");

    const QString chain = "asetnsamples=n=4800:p=0,ashowinfo,aresample=async=1";
    const QString read = "-copyts -itsoffset -1700000000.125000 -nofind_stream_info -f pulse -fragment_size 3840 "
                         "-i builtin_mic -itsoffset -1700000000.125000 -nofind_stream_info -f pulse "
                         "-fragment_size 3840 -i BlackHole_2ch_in "
                         "-filter_complex ";
    const QString placed = "[first]aresample=async=1:min_hard_comp=0.02:first_pts=0[at0];"
                           "[1:a]aresample=async=1:min_hard_comp=0.02:first_pts=0[at1];"
                           "[at0][at1]amix=inputs=2:normalize=0";
    QTest::newRow("two sources, the recorder's chain")
        << "-f avfoundation -use_wallclock_as_timestamps 1 -i :2 -af " + chain + " -c:a aac -y a.aac"
        << "builtin_mic BlackHole_2ch_in" << false
        << read + "[0:a]asplit[clock][first];[clock]asetpts=PTS-STARTPTS,ashowinfo,anullsink;" + placed
               + ",aresample=async=1 -c:a aac -y a.aac"
        << "";
    // The branch that reports when each block arrived is no part of a mix.
    const QString reported = "asetnsamples=n=4800:p=0,asplit[sound][heard];[heard]asetpts=(RTCTIME-RTCSTART)/1000000/TB,"
                             "ashowinfo@arrival,anullsink;[sound]ashowinfo,aresample=async=1";
    QTest::newRow("two sources, the recorder's chain reporting arrivals")
        << "-f avfoundation -use_wallclock_as_timestamps 1 -i :2 -af " + reported + " -c:a aac -y a.aac"
        << "builtin_mic BlackHole_2ch_in" << false
        << read + "[0:a]asplit[clock][first];[clock]asetpts=PTS-STARTPTS,ashowinfo,anullsink;" + placed
               + ",aresample=async=1 -c:a aac -y a.aac"
        << "";
    QTest::newRow("two sources, no chain")
        << "-f avfoundation -use_wallclock_as_timestamps 1 -i :2 -c:a aac -y a.aac"
        << "builtin_mic BlackHole_2ch_in" << false
        << read + QString(placed).replace("[first]", "[0:a]") + " -c:a aac -y a.aac" << "";
    QTest::newRow("a chain that reports nothing follows the mix whole")
        << "-f avfoundation -i :2 -filter:a volume=2,aresample=async=1 -y a.aac"
        << "builtin_mic BlackHole_2ch_in" << false
        << read + QString(placed).replace("[first]", "[0:a]") + ",volume=2,aresample=async=1 -y a.aac" << "";
    // One source mixed alone is that source, read the way any one is, with
    // no loopback's delay to take off.
    QTest::newRow("one source")
        << "-f avfoundation -use_wallclock_as_timestamps 1 -i :2 -af " + chain + " -y a.aac"
        << "builtin_mic" << false
        << "-f pulse -fragment_size 3840 -i builtin_mic -af " + chain + " -y a.aac" << "";
    QTest::newRow("one source, a sink's monitor")
        << "-f avfoundation -use_wallclock_as_timestamps 1 -i :2 -af " + chain + " -y a.aac"
        << "BlackHole_2ch_in" << false
        << "-use_wallclock_as_timestamps 1 -f alsa -i pulse -af " + chain + " -y a.aac"
        << "PULSE_SOURCE=BlackHole_2ch_in";
    // PipeWire's loopbacks hold no sound back: its mix is read as it is.
    QTest::newRow("PipeWire")
        << "-f avfoundation -use_wallclock_as_timestamps 1 -i :2 -af " + chain + " -y a.aac"
        << "builtin_mic BlackHole_2ch_in" << true
        << "-itsoffset -0.040000 -f pulse -fragment_size 3840 -i MR-InputDevice -af " + chain + " -y a.aac"
        << "";
}

void tst_FrontendArgs::mixedInput()
{
    QFETCH(QString, in);
    QFETCH(QString, parts);
    QFETCH(bool, pipeWire);
    QFETCH(QString, out);
    QFETCH(QString, env);
    FrontendContext ctx = context(pipeWire, 0.04);
    const std::vector<std::string> mixed = split(parts);
    ctx.soundReading = [pipeWire, mixed](const std::string &source) {
        SoundReading r;
        r.pipeWire = pipeWire;
        if (source == "MR-InputDevice") {
            r.delay = 0.04;
            r.parts = mixed;
        }
        if (!pipeWire) {
            std::vector<std::string> read = r.parts;
            read.push_back(source);
            r.monitors = monitorsAmong(read);
        }
        return r;
    };
    ctx.wallClock = [] { return 1700000000.125; };
    const FrontendResult r = rewriteArguments(split(in), ctx);
    QCOMPARE(r.action, FrontendResult::Exec);
    QStringList got, envs, log;
    for (const std::string &a : r.args)
        got << QString::fromStdString(a);
    for (const auto &e : r.env)
        envs << QString::fromStdString(e.first + "=" + e.second);
    for (const std::string &l : r.log)
        log << QString::fromStdString(l);
    QCOMPARE(got.join(' '), out);
    QCOMPARE(envs.join(' '), QString("PULSE_PROP=%1 %2").arg(kPinnedStreamProperties, env).trimmed());
    // The engine places the sound by the first input's start as ffmpeg
    // reports it; for a mix that is the origin, said before ffmpeg speaks.
    const QRegularExpression start("Input #0,.*\\n\\s*Duration:[^,]*, start: (-?[0-9]+\\.[0-9]+)");
    const QRegularExpressionMatch m = start.match(log.join('\n'));
    QCOMPARE(m.hasMatch(), mixed.size() > 1 && !pipeWire);
    if (m.hasMatch())
        QCOMPARE(m.captured(1), QString("1700000000.125000"));

    // A run held until the recorder releases it opens its sources then: the
    // origin is taken at the release, in the arguments and in what is said.
    ctx.held = true;
    const FrontendResult h = rewriteArguments(split(in), ctx);
    QStringList heldArgs, heldLog, released;
    for (const std::string &a : h.args)
        heldArgs << QString::fromStdString(a);
    for (const std::string &l : h.log)
        heldLog << QString::fromStdString(l);
    for (const std::string &l : h.releaseLog)
        released << QString::fromStdString(l);
    QCOMPARE(heldArgs.join(' '), QString(out).replace("1700000000.125000", HeldRun::kReleaseTime));
    QVERIFY(!start.match(heldLog.join('\n')).hasMatch());
    QCOMPARE((heldLog + released).join('\n'), log.join('\n').replace("1700000000.125000", HeldRun::kReleaseTime));
}

void tst_FrontendArgs::listing()
{
    std::vector<AudioInput> many;
    for (int i = 0; i < 12; ++i)
        many.push_back({"Device " + std::to_string(i), "s" + std::to_string(i)});
    FrontendContext ctx = context();
    ctx.audioInputs = [many] { return many; };
    const FrontendResult r = rewriteArguments(
        split("-f avfoundation -list_devices true -hide_banner -i avfoundation"), ctx);
    QCOMPARE(r.action, FrontendResult::Exit);
    QCOMPARE(r.exitStatus, 1);
    QStringList lines;
    for (const std::string &l : r.log)
        lines << QString::fromStdString(l).section("] ", 1);
    QCOMPARE(lines.mid(0, 3), QStringList({"AVFoundation video devices:", "[0] Capture screen 0",
                                           "AVFoundation audio devices:"}));
    QCOMPARE(lines.at(3), QString("[0] Device 0"));
    QCOMPARE(lines.at(12), QString("[9] Device 9"));
    QVERIFY(!lines.join('\n').contains("Device 10")); // at most ten
}

QTEST_GUILESS_MAIN(tst_FrontendArgs)
#include "tst_FrontendArgs.moc"
