#include "ClapAnalysis.h"

#include "Clapper.h"

#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <cmath>

namespace {

const double kFrame = 1.0 / 30;
const int kAudioRate = 48000;
// Samples this close to zero are silence: the clapper's hum crosses zero
// within a sample.
const int kSilence = 8;

QByteArray run(const QString &program, const QStringList &args, QByteArray *errors = nullptr)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(600000);
    if (errors)
        *errors = p.readAllStandardError();
    return p.readAllStandardOutput();
}

double median(QVector<double> v)
{
    if (v.isEmpty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Stats
{
    double mean = 0, sd = 0, min = 0, max = 0;
    int n = 0;
};

Stats stats(const QVector<double> &v)
{
    Stats s;
    s.n = v.size();
    if (v.isEmpty())
        return s;
    s.min = *std::min_element(v.begin(), v.end());
    s.max = *std::max_element(v.begin(), v.end());
    for (double x : v)
        s.mean += x;
    s.mean /= v.size();
    for (double x : v)
        s.sd += (x - s.mean) * (x - s.mean);
    s.sd = v.size() > 1 ? std::sqrt(s.sd / (v.size() - 1)) : 0;
    return s;
}

int digitOf(int luma)
{
    // Midway between the levels as limited- and as full-range luma.
    return luma < 68 ? 0 : luma < 127 ? 1 : luma < 186 ? 2 : 3;
}

} // namespace

double ClapAnalysis::Segment::meanOffsetMs() const
{
    return stats(offsetsMs).mean;
}

QVector<double> ClapAnalysis::allOffsetsMs() const
{
    QVector<double> all;
    for (const Segment &s : segments)
        all += s.offsetsMs;
    return all;
}

int ClapAnalysis::clapsExpected() const
{
    int n = 0;
    for (const Segment &s : segments)
        n += s.clapsExpected;
    return n;
}

ClapAnalysis ClapAnalysis::analyse(const QString &file, const QVector<qint64> &tickUs,
                                   const QVector<qint64> &paintUs, const QVector<qint64> &clapUs,
                                   const QVector<qint64> &keyUs, const QVector<qint64> &pauseUs,
                                   double clapPeriod)
{
    // A burst is paired with the clap nearest to it, so offsets up to half
    // the clap period can be told apart.
    const double window = clapPeriod / 2 - 0.05;
    ClapAnalysis a;
    if (tickUs.isEmpty() || keyUs.isEmpty()) {
        a.error = "no ticks or keys";
        return a;
    }
    const qint64 origin = tickUs.first();
    const auto sec = [origin](qint64 us) { return (us - origin) / 1e6; };

    // The frames: their file time and the tick they show.
    QByteArray log;
    const QByteArray pixels = run("ffmpeg", {"-nostdin", "-nostats", "-v", "info", "-copyts", "-i", file,
                                             "-map", "0:v:0", "-vf",
                                             QString("scale=1:%1:flags=area,format=gray,showinfo").arg(Clapper::kBands),
                                             "-fps_mode", "passthrough", "-f", "rawvideo", "-"},
                                  &log);
    QVector<double> pts;
    static const QRegularExpression ptsRe("\\] n: *\\d+ pts: *-?\\d+ pts_time:(-?[0-9.e+-]+)");
    auto it = ptsRe.globalMatch(QString::fromUtf8(log));
    while (it.hasNext())
        pts << it.next().captured(1).toDouble();
    const int decoded = qMin(pts.size(), pixels.size() / Clapper::kBands);
    QVector<double> wall;
    QVector<double> framePts;
    const qint64 firstKeyTick = std::lower_bound(tickUs.begin(), tickUs.end(), keyUs.first()) - tickUs.begin();
    qint64 prev = -1;
    for (int f = 0; f < decoded; ++f) {
        int code = 0;
        for (int b = 0; b < Clapper::kBands; ++b)
            code = code * 4 + digitOf(uchar(pixels[f * Clapper::kBands + b]));
        const qint64 from = prev < 0 ? firstKeyTick - 100 : prev;
        const qint64 tick = from + ((code - from) % Clapper::kCodes + Clapper::kCodes) % Clapper::kCodes;
        // A frame whose bands cannot be read (the encoder's first, blurred
        // frames) would place the rest far off: it is left out.
        const bool plausible = tick < tickUs.size() && tick - from < (prev < 0 ? 600 : 1000);
        if (qEnvironmentVariableIsSet("CLAP_DEBUG"))
            fprintf(stdout, "frame %d pts %.3f code %d tick %lld%s\n", f, pts[f], code, tick, plausible ? "" : " skipped");
        if (!plausible)
            continue;
        prev = tick;
        // A frame is taken some time while its tick is on screen, from the
        // moment it was painted until the next one was asked for: in the
        // middle, on average. (The painting of a tick takes the screen for
        // a millisecond or two.)
        const double on = sec(tickUs[int(tick)]);
        const double until = tick + 1 < paintUs.size() ? sec(paintUs[int(tick) + 1]) : on + Clapper::kTickMs / 1000.0;
        wall << (on + qMax(on, until)) / 2;
        framePts << pts[f];
    }
    pts = framePts;
    const int frameCount = pts.size();
    if (frameCount < 2) {
        a.error = "no readable frames in " + file;
        return a;
    }

    // Segments: a pause shows as a jump in the moments the frames show.
    int begin = 0;
    for (int f = 1; f <= frameCount; ++f) {
        if (f < frameCount && wall[f] - wall[f - 1] < 0.4)
            continue;
        Segment s;
        s.firstPts = pts[begin];
        s.lastPts = pts[f - 1];
        s.firstWall = wall[begin];
        s.lastWall = wall[f - 1];
        s.frames = f - begin;
        QVector<double> shifts;
        for (int g = begin; g < f; ++g)
            shifts << pts[g] - wall[g];
        s.shift = median(shifts);
        a.segments << s;
        begin = f;
    }
    for (int k = 0; k < a.segments.size(); ++k) {
        Segment &s = a.segments[k];
        if (k < keyUs.size())
            s.resumeLatencyMs = (s.firstWall - sec(keyUs[k])) * 1000;
        for (qint64 c : clapUs) {
            const double t = sec(c);
            if (t > s.firstWall + 0.2 && t < s.lastWall - 0.2)
                ++s.clapsExpected;
        }
        a.capturedSeconds += s.lastWall - s.firstWall + kFrame;
        if (k < pauseUs.size() && k < keyUs.size())
            a.pressedSeconds += (pauseUs[k] - keyUs[k]) / 1e6;
        if (k + 1 < a.segments.size())
            s.videoPadAfterMs = (a.segments[k + 1].firstPts - s.lastPts - kFrame) * 1000;
    }
    a.videoSeconds = pts[frameCount - 1] + kFrame;

    // The sound on the file's own time line, gaps filled with silence.
    const QByteArray pcm = run("ffmpeg", {"-nostdin", "-v", "error", "-copyts", "-i", file, "-map", "0:a:0",
                                          "-af", QString("aresample=%1:async=1:min_hard_comp=0.001:first_pts=0").arg(kAudioRate),
                                          "-ac", "1", "-f", "s16le", "-"});
    const auto *samples = reinterpret_cast<const int16_t *>(pcm.constData());
    const int count = pcm.size() / 2;
    int quiet = 0;
    for (int i = 0; i < count; ++i) {
        if (std::abs(int(samples[i])) < 3000) {
            ++quiet;
            continue;
        }
        const bool onset = quiet > kAudioRate / 10;
        quiet = 0;
        if (!onset)
            continue;
        const double t = double(i) / kAudioRate;
        // The quiet before an onset has to be heard in the same segment: a
        // segment that begins during a burst opens with the rest of it,
        // after the closing quiet of the one before.
        bool acrossJoin = false;
        for (const Segment &s : a.segments)
            if (&s != &a.segments.first() && t >= s.firstPts - 0.002 && t < s.firstPts + 0.1)
                acrossJoin = true;
        if (acrossJoin)
            continue;
        // The segment whose picture runs at that time, else the nearest one.
        // Its last frame lasts a frame's time: sound heard then, right at
        // a join, is the closing segment's, not the next one's.
        Segment *seg = nullptr;
        double distance = 1e9;
        for (Segment &s : a.segments) {
            const double end = s.lastPts + kFrame;
            const double d = t < s.firstPts ? s.firstPts - t : t > end ? t - end : 0;
            if (d < distance) {
                distance = d;
                seg = &s;
            }
        }
        if (!seg || distance > window)
            continue;
        const double heard = t - seg->shift; // on the clapper's clock
        double best = 1e9;
        // Only claps the segment's picture shows: a burst begun before its
        // first frame is cut, and its rest would pass for an onset.
        for (qint64 c : clapUs)
            if (sec(c) > seg->firstWall + 0.02 && sec(c) < seg->lastWall
                && std::abs(heard - sec(c)) < std::abs(best))
                best = heard - sec(c);
        if (qEnvironmentVariableIsSet("CLAP_DEBUG"))
            fprintf(stdout, "onset %.3f heard %.3f offset %.3f\n", t, heard, best);
        if (std::abs(best) < window)
            seg->offsetsMs << best * 1000;
    }

    // Sound missing at each join: the widest stretch of silence near it. The
    // clapper's hum never stops, so silence is sound the recording lacks,
    // whether the container notes it as a gap between packets (filled above)
    // or carries it as silent samples; packet time stamps alone miss the
    // second, and a container that stretches a packet over a gap the first.
    QVector<QPair<double, double>> holes; // start, length
    int silent = 0;
    for (int i = 0; i <= count; ++i) {
        if (i < count && std::abs(int(samples[i])) <= kSilence) {
            ++silent;
            continue;
        }
        if (silent >= kAudioRate / 500)
            holes << qMakePair(double(i - silent) / kAudioRate, double(silent) / kAudioRate);
        silent = 0;
    }
    for (int k = 0; k + 1 < a.segments.size(); ++k) {
        Segment &s = a.segments[k];
        for (const auto &h : holes)
            if (h.first + h.second > s.lastPts - 0.3 && h.first < a.segments[k + 1].firstPts + 0.3)
                s.audioPadAfterMs = qMax(s.audioPadAfterMs, h.second * 1000);
    }

    const QByteArray duration = run("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of",
                                                "csv=p=0", file});
    a.fileSeconds = duration.trimmed().toDouble();
    return a;
}

QString ClapAnalysis::summaryHeader()
{
    return QString("%1 %2 %3 %4 %5 %6 %7 %8 %9 %10")
        .arg("recording", -22)
        .arg("segs", 5)
        .arg("claps", 8)
        .arg("mean ms", 8)
        .arg("SD ms", 7)
        .arg("worst ms", 17)
        .arg("seg worst", 10)
        .arg("pad v/a max ms", 15)
        .arg("resume ms", 13)
        .arg("file/captured/pressed s", 24);
}

QString ClapAnalysis::summaryRow(const QString &title) const
{
    if (!error.isEmpty())
        return title + ": " + error;
    const Stats all = stats(allOffsetsMs());
    double segWorst = 0;
    QVector<double> latencies;
    double vpad = 0, apad = 0;
    for (const Segment &s : segments) {
        if (!s.offsetsMs.isEmpty() && std::abs(s.meanOffsetMs()) > std::abs(segWorst))
            segWorst = s.meanOffsetMs();
        if (s.resumeLatencyMs >= 0 && &s != &segments.first())
            latencies << s.resumeLatencyMs;
        vpad = qMax(vpad, s.videoPadAfterMs);
        apad = qMax(apad, s.audioPadAfterMs);
    }
    if (segments.size() == 1)
        latencies << segments.first().resumeLatencyMs;
    const Stats lat = stats(latencies);
    return QString("%1 %2 %3 %4 %5 %6 %7 %8 %9 %10")
        .arg(title, -22)
        .arg(segments.size(), 5)
        .arg(QString("%1/%2").arg(clapsHeard()).arg(clapsExpected()), 8)
        .arg(all.mean, 8, 'f', 1)
        .arg(all.sd, 7, 'f', 1)
        .arg(QString("%1/%2").arg(all.min, 0, 'f', 0).arg(all.max, 0, 'f', 0), 17)
        .arg(segWorst, 10, 'f', 1)
        .arg(QString("%1/%2").arg(vpad, 0, 'f', 0).arg(apad, 0, 'f', 0), 15)
        .arg(QString("%1 (%2)").arg(lat.mean, 0, 'f', 0).arg(lat.max, 0, 'f', 0), 13)
        .arg(QString("%1/%2/%3").arg(fileSeconds, 0, 'f', 2).arg(capturedSeconds, 0, 'f', 2)
                 .arg(pressedSeconds, 0, 'f', 2), 24);
}

QString ClapAnalysis::report(const QString &title, bool everySegment) const
{
    QString out = title + "\n";
    if (!error.isEmpty())
        return out + "  " + error + "\n";
    if (everySegment) {
        out += "  seg  frames  claps  offset ms (mean, each)          resume ms  pad after v/a ms\n";
        for (int k = 0; k < segments.size(); ++k) {
            const Segment &s = segments[k];
            QStringList each;
            for (double o : s.offsetsMs)
                each << QString::number(o, 'f', 0);
            out += QString("  %1 %2 %3/%4  %5  %6 %7 %8/%9\n")
                       .arg(k + 1, 3)
                       .arg(s.frames, 7)
                       .arg(s.offsetsMs.size(), 3)
                       .arg(s.clapsExpected)
                       .arg(s.offsetsMs.isEmpty() ? QString("-") : QString::number(s.meanOffsetMs(), 'f', 1), 7)
                       .arg(each.join(' '), -22)
                       .arg(s.resumeLatencyMs, 9, 'f', 0)
                       .arg(s.videoPadAfterMs, 6, 'f', 0)
                       .arg(s.audioPadAfterMs, 0, 'f', 0);
        }
    }
    out += "  " + summaryHeader() + "\n  " + summaryRow(title) + "\n";
    return out;
}
