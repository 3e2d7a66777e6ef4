#pragma once

// Recorded frames read back as 8-bit grey and compared with what the screen
// showed, for the tests that check what lands in a recording pixel by pixel.

#include <QByteArray>
#include <QPoint>
#include <QProcess>
#include <QSize>
#include <QStringList>

#include <cstdlib>

namespace GrayFrames {

struct Gray
{
    int width = 0, height = 0;
    QByteArray bytes;
    int at(int x, int y) const { return uchar(bytes.at(y * width + x)); }
};

// Runs ffmpeg and reads its frame as 8-bit grey.
inline Gray grayFrame(const QStringList &input, QSize size)
{
    QProcess p;
    p.start("ffmpeg", QStringList{"-v", "error"} + input
                          + QStringList{"-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    p.waitForFinished(30000);
    Gray g;
    g.width = size.width();
    g.height = size.height();
    g.bytes = p.readAllStandardOutput();
    return g;
}

inline QSize videoSize(const QString &file)
{
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-select_streams", "v", "-show_entries",
                        "stream=width,height", "-of", "csv=p=0", file});
    p.waitForFinished(20000);
    const QStringList wh = QString::fromUtf8(p.readAllStandardOutput()).trimmed().split(',');
    return wh.size() == 2 ? QSize(wh[0].toInt(), wh[1].toInt()) : QSize();
}

// Mean absolute difference between the frame and the screen's pixels at
// (x + dx, y + dy); pixels of the frame that fall outside the screen are
// left out.
inline double difference(const Gray &frame, const Gray &screen, QPoint at, int dx, int dy)
{
    double sum = 0;
    int n = 0;
    for (int y = 0; y < frame.height; ++y) {
        const int sy = at.y() + y + dy;
        if (sy < 0 || sy >= screen.height)
            continue;
        for (int x = 0; x < frame.width; ++x) {
            const int sx = at.x() + x + dx;
            if (sx < 0 || sx >= screen.width)
                continue;
            sum += std::abs(frame.at(x, y) - screen.at(sx, sy));
            ++n;
        }
    }
    return n ? sum / n : 1e9;
}

} // namespace GrayFrames
