#include "ClapAnalysis.h"

#include "Clapper.h"

#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <cmath>

namespace {

const double kFrame = 1.0 / 30;
// Sound this close to the end of a segment's last frame is taken for the
// next segment's: the two meet there, give or take the stamps' rounding.
const double kJoinEdge = 0.002;
const int kAudioRate = 48000;
// Samples this close to zero are silence: the clapper's hum crosses zero
// within a sample.
const int kSilence = 8;

QByteArray run(const QString &program, const QStringList &args, QByteArray *errors = nullptr)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(-1); // a long recording's decoding takes minutes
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
    double prevPts = 0;
    const auto codeAt = [&pixels](int f) {
        int code = 0;
        for (int b = 0; b < Clapper::kBands; ++b)
            code = code * 4 + digitOf(uchar(pixels[f * Clapper::kBands + b]));
        return code;
    };
    // The codes repeat every kCodes ticks (about 41 s): each frame's tick is
    // the first one at or after the last frame's with its code.
    const auto unwrap = [](qint64 from, int code) {
        return from + ((code - from) % Clapper::kCodes + Clapper::kCodes) % Clapper::kCodes;
    };
    const qint64 frameTicks = 1000 / 30 / Clapper::kTickMs + 1;
    for (int f = 0; f < decoded; ++f) {
        const int code = codeAt(f);
        const qint64 from = prev < 0 ? firstKeyTick - 100 : prev;
        const qint64 tick = unwrap(from, code);
        // A frame whose bands cannot be read (the encoder's first, blurred
        // frames) would place the rest far off: it is left out. So is one
        // that leaps further ahead than the time to it allows (a pause
        // aside) unless the next frame follows on from it: misread once in a
        // long recording, it would throw away every frame until the real
        // ticks caught up with it.
        bool plausible = tick < tickUs.size() && tick - from < (prev < 0 ? 600 : 1000);
        if (plausible && prev >= 0 && tick - prev > qint64((pts[f] - prevPts) * 100) + 30)
            plausible = f + 1 < decoded && unwrap(tick, codeAt(f + 1)) - tick <= 2 * frameTicks;
        if (qEnvironmentVariableIsSet("CLAP_DEBUG"))
            fprintf(stdout, "frame %d pts %.3f code %d tick %lld%s\n", f, pts[f], code, tick, plausible ? "" : " skipped");
        if (!plausible)
            continue;
        prev = tick;
        prevPts = pts[f];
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
        {
            s.resumeLatencyMs = (s.firstWall - sec(keyUs[k])) * 1000;
            s.keyWall = sec(keyUs[k]);
        }
        a.capturedSeconds += s.lastWall - s.firstWall + kFrame;
        if (k < pauseUs.size() && k < keyUs.size())
            a.pressedSeconds += (pauseUs[k] - keyUs[k]) / 1e6;
        if (k + 1 < a.segments.size())
            s.videoPadAfterMs = (a.segments[k + 1].firstPts - s.lastPts - kFrame) * 1000;
    }
    a.videoSeconds = pts[frameCount - 1] + kFrame;

    a.originUs = origin;
    a.measureSound(file, clapUs, clapPeriod, 0);
    const QByteArray duration = run("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of",
                                                "csv=p=0", file});
    a.fileSeconds = duration.trimmed().toDouble();
    return a;
}

void ClapAnalysis::measureSound(const QString &file, const QVector<qint64> &clapUs, double clapPeriod, double bandHz)
{
    // A burst is paired with the clap nearest to it, so offsets up to half
    // the clap period can be told apart.
    const double window = clapPeriod / 2 - 0.05;
    for (Segment &s : segments) {
        s.offsetsMs.clear();
        s.clapSeconds.clear();
        s.clapsExpected = 0;
        s.audioPadAfterMs = 0;
        for (qint64 c : clapUs) {
            const double t = (c - originUs) / 1e6;
            if (t > s.firstWall + 0.2 && t < s.lastWall - 0.2)
                ++s.clapsExpected;
        }
    }
    // The sound on the file's own time line, gaps filled with silence.
    // A leg of its own frequency is heard through a narrow band around it,
    // twice over: the other leg's bursts then stay under the onset level.
    QString filters = QString("aresample=%1:async=1:min_hard_comp=0.001:first_pts=0").arg(kAudioRate);
    if (bandHz > 0)
        filters += QString(",bandpass=f=%1:width_type=q:w=3,bandpass=f=%1:width_type=q:w=3").arg(bandHz);
    const QByteArray pcm = run("ffmpeg", {"-nostdin", "-v", "error", "-copyts", "-i", file, "-map", "0:a:0",
                                          "-af", filters, "-ac", "1", "-f", "s16le", "-"});
    const auto *samples = reinterpret_cast<const int16_t *>(pcm.constData());
    const int count = pcm.size() / 2;
    int quiet = 0;
    double lastOnset = -1e9;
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
        // A burst cut by a stall of the sound server goes on after the
        // silence put where the server lost the sound: its rest, less than
        // half a clap period after the start of a clap in the same segment,
        // is no clap of its own.
        const bool joined = std::any_of(segments.begin(), segments.end(), [&](const Segment &s) {
            return s.firstPts > lastOnset && s.firstPts <= t;
        });
        if (!joined && t - lastOnset < clapPeriod / 2)
            continue;
        // The quiet before an onset has to be heard in the same segment: a
        // segment that begins during a burst opens with the rest of it,
        // after the closing quiet of the one before.
        bool acrossJoin = false;
        for (const Segment &s : segments)
            if (&s != &segments.first() && t >= s.firstPts - 0.002 && t < s.firstPts + 0.1)
                acrossJoin = true;
        if (acrossJoin)
            continue;
        // The segment whose picture runs at that time. Its last frame lasts a
        // frame's time: sound heard then, right at a join, is the closing
        // segment's. Sound from there on is the next one's, even before a
        // first frame that could not be read.
        Segment *seg = nullptr;
        for (Segment &s : segments) {
            seg = &s;
            if (t < s.lastPts + kFrame - kJoinEdge)
                break;
        }
        const double end = seg ? seg->lastPts + kFrame : 0;
        const double distance = !seg ? 1e9 : t < seg->firstPts ? seg->firstPts - t : t > end ? t - end : 0;
        if (!seg || distance > window)
            continue;
        const double heard = t - seg->shift; // on the clapper's clock
        double best = 1e9;
        // Only claps the segment's picture shows: a burst begun before its
        // first frame is cut, and its rest would pass for an onset.
        for (qint64 c : clapUs)
            if ((c - originUs) / 1e6 > seg->firstWall + 0.02 && (c - originUs) / 1e6 < seg->lastWall
                && std::abs(heard - (c - originUs) / 1e6) < std::abs(best))
                best = heard - (c - originUs) / 1e6;
        if (qEnvironmentVariableIsSet("CLAP_DEBUG"))
            fprintf(stdout, "onset %.3f heard %.3f offset %.3f\n", t, heard, best);
        if (std::abs(best) < window) {
            seg->offsetsMs << best * 1000;
            seg->clapSeconds << heard - best;
            lastOnset = t;
        }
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
    for (int k = 0; k + 1 < segments.size(); ++k) {
        Segment &s = segments[k];
        for (const auto &h : holes)
            if (h.first + h.second > s.lastPts - 0.3 && h.first < segments[k + 1].firstPts + 0.3)
                s.audioPadAfterMs = qMax(s.audioPadAfterMs, h.second * 1000);
    }

}

ClapAnalysis ClapAnalysis::withSound(const QString &file, const QVector<qint64> &clapUs, double bandHz,
                                      double clapPeriod) const
{
    ClapAnalysis a = *this;
    a.measureSound(file, clapUs, clapPeriod, bandHz);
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

ClapAnalysis::Drift ClapAnalysis::drift(double spanSeconds) const
{
    Drift d;
    QVector<QPair<double, double>> claps; // time, offset
    for (const Segment &s : segments)
        for (int i = 0; i < s.offsetsMs.size(); ++i)
            claps << qMakePair(s.clapSeconds[i], s.offsetsMs[i]);
    if (claps.isEmpty())
        return d;
    std::sort(claps.begin(), claps.end());
    const double first = claps.first().first, last = claps.last().first;
    for (const auto &c : claps) {
        if (c.first < first + spanSeconds) {
            d.startMs += c.second;
            ++d.startClaps;
        }
        if (c.first > last - spanSeconds) {
            d.endMs += c.second;
            ++d.endClaps;
        }
    }
    d.startMs /= qMax(1, d.startClaps);
    d.endMs /= qMax(1, d.endClaps);
    // One slope for stretches that each keep their own level.
    const auto slope = [](const QVector<QVector<QPair<double, double>>> &stretches) {
        double sxy = 0, sxx = 0;
        for (const auto &stretch : stretches) {
            double mt = 0, mo = 0;
            for (const auto &c : stretch) {
                mt += c.first;
                mo += c.second;
            }
            mt /= stretch.size();
            mo /= stretch.size();
            for (const auto &c : stretch) {
                sxy += (c.first - mt) * (c.second - mo);
                sxx += (c.first - mt) * (c.first - mt);
            }
        }
        return sxx > 0 ? sxy / sxx * 60 : 0;
    };
    QVector<QVector<QPair<double, double>>> stretches{{claps.first()}};
    for (int i = 1; i < claps.size(); ++i) {
        const double jump = claps[i].second - claps[i - 1].second;
        if (std::abs(jump) > 20) {
            d.steps << qMakePair(claps[i].first - first, jump);
            stretches.append(QVector<QPair<double, double>>());
        }
        stretches.last() << claps[i];
    }
    d.perMinuteMs = slope(stretches);
    d.overallPerMinuteMs = slope({claps});
    return d;
}

QString ClapAnalysis::stallReport(qint64 stallUs, double stallSeconds) const
{
    if (segments.isEmpty())
        return "no segments\n";
    const double start = segments.first().keyWall;
    const double stall = (stallUs - originUs) / 1e6;
    QVector<QPair<double, double>> claps; // time from the start, offset
    for (const Segment &s : segments)
        for (int i = 0; i < s.offsetsMs.size(); ++i)
            claps << qMakePair(s.clapSeconds[i] - start, s.offsetsMs[i]);
    std::sort(claps.begin(), claps.end());
    const double at = stall - start;
    QStringList before, around;
    QVector<double> beforeMs, afterMs;
    int afterCount = 0;
    double afterFrom = -1, afterTo = -1;
    for (const auto &c : claps) {
        const QString each = QString("%1@%2s").arg(c.second, 0, 'f', 0).arg(c.first, 0, 'f', 1);
        if (c.first < at) {
            before << each;
            beforeMs << c.second;
        } else if (afterCount < 3) {
            around << each;
            ++afterCount;
        } else {
            afterMs << c.second;
            if (afterFrom < 0)
                afterFrom = c.first;
            afterTo = c.first;
        }
    }
    while (before.size() > 3)
        before.removeFirst();
    const Stats b = stats(beforeMs), a = stats(afterMs);
    return QString("  stall of %1 s at %2 s: before mean %3 ms (last: %4); around: %5; after mean %6 ms, "
                   "%7/%8 ms (%9 claps, %10-%11 s)\n")
        .arg(stallSeconds, 0, 'f', 2)
        .arg(at, 0, 'f', 2)
        .arg(b.mean, 0, 'f', 1)
        .arg(before.join(' '))
        .arg(around.join(' '))
        .arg(a.mean, 0, 'f', 1)
        .arg(a.min, 0, 'f', 0)
        .arg(a.max, 0, 'f', 0)
        .arg(a.n)
        .arg(afterFrom, 0, 'f', 1)
        .arg(afterTo, 0, 'f', 1);
}
