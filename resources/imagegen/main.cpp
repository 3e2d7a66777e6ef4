// Draws every image the program carries among its resources, so the artwork is
// consistent and reproducible. Usage: imagegen <output folder>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QBuffer>
#include <QtMath>
#include <cstdio>
#include <functional>

namespace {

// Output folder taken from argv[1] in main before anything is drawn; every saved path is relative
// to it.
QString outRoot;
// Count of files that could not be written. Drawing carries on after a failure, and main turns a
// non-zero count into exit code 1.
int failures = 0;
// Relative path of every file attempted, appended whether or not the write succeeded. It is later
// listed in images.qrc in the same order.
QStringList written;

const QColor kBlue(0x28, 0x88, 0xFF);
const QColor kLight(0xDA, 0xDA, 0xDA);
const QColor kWhite(0xFF, 0xFF, 0xFF);
const QColor kGrey(0x99, 0x99, 0x99);
const QColor kRed(0xE2, 0x00, 0x00);
const QColor kOrange(0xFF, 0x66, 0x00);

using Draw = std::function<void(QPainter &, const QRectF &)>;

// Each image starts fully transparent in premultiplied ARGB, and the drawer gets a rectangle
// covering the whole canvas from the origin. The painter is ended before the image is returned, so
// all drawing has reached it.
QImage render(int w, int h, const Draw &draw)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    draw(p, QRectF(0, 0, w, h));
    p.end();
    return image;
}

void save(const QString &relative, const QImage &image)
{
    const QString path = outRoot + QLatin1Char('/') + relative;
    // Creates any missing parent folders, such as label/label or Images/countdown, before the
    // write.
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "imagegen: cannot write %s\n", qPrintable(path));
        ++failures;
    }
    written << relative;
}

void image(const QString &relative, int w, int h, const Draw &draw)
{
    save(relative, render(w, h, draw));
}

// An ICO file holding one PNG image, the layout every reader accepts.
void saveIco(const QString &relative, const QImage &img)
{
    // The image is first encoded as PNG into memory, because the ICO file stores that PNG data
    // unchanged after its header.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    QByteArray ico;
    // ICO fields are little-endian: u16 writes the low byte first, and u32 writes its low half
    // first.
    auto u16 = [&](int v) { ico.append(char(v & 0xFF)); ico.append(char((v >> 8) & 0xFF)); };
    auto u32 = [&](quint32 v) { u16(int(v & 0xFFFF)); u16(int(v >> 16)); };
    // Header: reserved 0, type 1 for an icon, and a count of one image.
    u16(0); u16(1); u16(1);
    // The directory entry stores width and height in one byte each, with 0 meaning 256; a 32×32
    // image writes 32 and 32.
    ico.append(char(img.width() >= 256 ? 0 : img.width()));
    ico.append(char(img.height() >= 256 ? 0 : img.height()));
    ico.append(char(0)); ico.append(char(0));
    // One colour plane, and 32 bits per pixel.
    u16(1); u16(32);
    u32(quint32(png.size()));
    // The data starts at offset 22: the 6-byte header plus one 16-byte directory entry.
    u32(22);
    ico.append(png);
    const QString path = outRoot + QLatin1Char('/') + relative;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(ico) != ico.size()) {
        std::fprintf(stderr, "imagegen: cannot write %s\n", qPrintable(path));
        ++failures;
    }
    written << relative;
}

// Round caps and joins keep line ends and corners soft at these small sizes.
QPen pen(const QColor &c, qreal w)
{
    QPen p(c, w);
    p.setCapStyle(Qt::RoundCap);
    p.setJoinStyle(Qt::RoundJoin);
    return p;
}

// Three looks of a title-bar glyph: normal, hover, pressed.
struct Look { const char *suffix; QColor fg; QColor bg; };
// Foreground and background colours for each look, keyed by the suffix that ends the file name.
const Look kLooks[] = {
    {"Normal", QColor(0xCC, 0xCC, 0xCC), Qt::transparent},
    {"On", kWhite, QColor(255, 255, 255, 40)},
    {"Down", kWhite, QColor(0x28, 0x88, 0xFF, 150)},
};

void titleGlyph(const QString &name, const std::function<void(QPainter &, const QRectF &, const QColor &)> &glyph,
                const QStringList &suffixes = {"Normal", "On", "Down"})
{
    // Only the looks named in suffixes are drawn. btnReturnHome passes Normal and On, so it gets
    // two files where the others get three.
    for (const Look &look : kLooks) {
        if (!suffixes.contains(QLatin1String(look.suffix)))
            continue;
        // All looks are 36×36 and named label/label/<name>_<suffix>.png, for example
        // label/label/btnCloseApp_Down.png.
        image(QStringLiteral("label/label/%1_%2.png").arg(name, QLatin1String(look.suffix)), 36, 36,
              [&](QPainter &p, const QRectF &r) {
                  p.setPen(Qt::NoPen);
                  p.setBrush(look.bg);
                  // The background is inset by one pixel and drawn before the glyph, so the glyph
                  // lies on top of it.
                  p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 6, 6);
                  glyph(p, r, look.fg);
              });
    }
}

void logo(QPainter &p, const QRectF &r)
{
    // A blue rounded square with a white recording dot inside a screen frame.
    const qreal s = r.width();
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, QColor(0x4A, 0xA3, 0xFF));
    g.setColorAt(1, QColor(0x15, 0x5F, 0xD8));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(r.adjusted(s * 0.04, s * 0.04, -s * 0.04, -s * 0.04), s * 0.22, s * 0.22);
    p.setPen(pen(kWhite, s * 0.07));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(s * 0.2, s * 0.24, s * 0.6, s * 0.42), s * 0.06, s * 0.06);
    p.drawLine(QPointF(s * 0.38, s * 0.78), QPointF(s * 0.62, s * 0.78));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xFF, 0x4D, 0x4D));
    p.drawEllipse(QPointF(s * 0.5, s * 0.45), s * 0.1, s * 0.1);
}

void playGlyph(QPainter &p, const QRectF &r, const QColor &c)
{
    QPainterPath path;
    const qreal w = r.width();
    // For a 20-pixel square, the triangle's back edge sits at x 6.4, from y 4.4 to 15.6, and its
    // point at x 16, y 10.
    path.moveTo(r.left() + w * 0.32, r.top() + w * 0.22);
    path.lineTo(r.left() + w * 0.8, r.center().y());
    path.lineTo(r.left() + w * 0.32, r.bottom() - w * 0.22);
    path.closeSubpath();
    p.setPen(pen(c, w * 0.06));
    p.setBrush(c);
    p.drawPath(path);
}

void pauseGlyph(QPainter &p, const QRectF &r, const QColor &c)
{
    const qreal w = r.width();
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // Two bars 0.16w wide, at 0.26w and 0.58w, leaving a gap of 0.16w between them.
    p.drawRoundedRect(QRectF(r.left() + w * 0.26, r.top() + w * 0.2, w * 0.16, w * 0.6), w * 0.04, w * 0.04);
    p.drawRoundedRect(QRectF(r.left() + w * 0.58, r.top() + w * 0.2, w * 0.16, w * 0.6), w * 0.04, w * 0.04);
}

void stopGlyph(QPainter &p, const QRectF &r, const QColor &c)
{
    const qreal w = r.width();
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(r.left() + w * 0.24, r.top() + w * 0.24, w * 0.52, w * 0.52), w * 0.08, w * 0.08);
}

void penGlyph(QPainter &p, const QRectF &r, const QColor &c)
{
    const qreal w = r.width();
    // Rotation and translation are saved and restored, so they do not leak into anything the
    // caller draws next.
    p.save();
    p.translate(r.center());
    p.rotate(45);
    p.setPen(pen(c, w * 0.06));
    p.setBrush(Qt::NoBrush);
    QPainterPath body;
    body.addRoundedRect(QRectF(-w * 0.1, -w * 0.38, w * 0.2, w * 0.56), w * 0.03, w * 0.03);
    p.drawPath(body);
    QPainterPath tip;
    tip.moveTo(-w * 0.1, w * 0.18);
    tip.lineTo(0, w * 0.36);
    tip.lineTo(w * 0.1, w * 0.18);
    p.setBrush(c);
    p.drawPath(tip);
    p.restore();
}

void gearGlyph(QPainter &p, const QRectF &r, const QColor &c)
{
    const qreal w = r.width();
    p.save();
    p.translate(r.center());
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // Eight teeth, one every 45 degrees, each drawn pointing up from the centre before the painter
    // turns.
    for (int i = 0; i < 8; ++i) {
        p.drawRoundedRect(QRectF(-w * 0.07, -w * 0.42, w * 0.14, w * 0.2), w * 0.03, w * 0.03);
        p.rotate(45);
    }
    p.drawEllipse(QPointF(0, 0), w * 0.3, w * 0.3);
    // Clear mode punches a transparent hole through the filled disc. restore() resets the mode so
    // later drawing fills again; at w 18 the hole has radius 2.34 inside a disc of 5.4.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.drawEllipse(QPointF(0, 0), w * 0.13, w * 0.13);
    p.restore();
}

void chevronDown(QPainter &p, const QRectF &r, const QColor &c)
{
    const qreal w = r.width();
    p.setPen(pen(c, w * 0.1));
    p.setBrush(Qt::NoBrush);
    QPainterPath path;
    path.moveTo(r.left() + w * 0.28, r.top() + w * 0.4);
    path.lineTo(r.center().x(), r.top() + w * 0.62);
    path.lineTo(r.right() - w * 0.28, r.top() + w * 0.4);
    p.drawPath(path);
}

void drawCountdownFrame(QPainter &p, const QRectF &r, int frame)
{
    // 75 frames: three seconds' worth of digits, each with a ring that empties.
    const int perDigit = 25;
    // The frame runs from 0 to 74. Frames 0–24 show 3, 25–49 show 2 and 50–74 show 1; phase runs
    // from 0 to 0.96 within each digit.
    const int digit = 3 - frame / perDigit;
    const qreal phase = (frame % perDigit) / qreal(perDigit);
    const QPointF c = r.center();
    const qreal radius = r.width() * 0.42;

    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 150));
    p.drawEllipse(c, radius, radius);

    p.setPen(pen(QColor(255, 255, 255, 60), 10));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, radius - 10, radius - 10);
    p.setPen(pen(kBlue, 10));
    const QRectF ring(c.x() - radius + 10, c.y() - radius + 10, 2 * (radius - 10), 2 * (radius - 10));
    // Angles are in sixteenths of a degree. The arc starts at twelve o'clock and runs clockwise
    // over (1 - phase) of the circle: frame 0 draws the full ring, and frame 24 draws int(-230.4)
    // = -230, about 14 degrees.
    p.drawArc(ring, 90 * 16, int(-360 * 16 * (1.0 - phase)));

    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(int(r.height() * 0.45));
    font.setBold(true);
    p.setFont(font);
    // The digit grows slightly and fades a little as its second runs out.
    p.setPen(QColor(255, 255, 255, int(255 - 90 * phase)));
    p.drawText(r, Qt::AlignCenter, QString::number(digit));
}

} // namespace

int main(int argc, char **argv)
{
    // The platform must be set before QGuiApplication is built, because it is chosen during
    // construction. Offscreen lets fonts and painting work without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // With no folder given, exit code 2 sets a usage error apart from the write failures, which
    // give 1.
    if (argc < 2) {
        std::fprintf(stderr, "usage: imagegen <output folder>\n");
        return 2;
    }
    outRoot = QString::fromLocal8Bit(argv[1]);

    // Title-bar and message-box buttons.
    titleGlyph(QStringLiteral("btnCloseApp"), [](QPainter &p, const QRectF &r, const QColor &c) {
        p.setPen(pen(c, 3));
        p.drawLine(QPointF(r.width() * 0.3, r.height() * 0.3), QPointF(r.width() * 0.7, r.height() * 0.7));
        p.drawLine(QPointF(r.width() * 0.7, r.height() * 0.3), QPointF(r.width() * 0.3, r.height() * 0.7));
    });
    titleGlyph(QStringLiteral("btnMinApp"), [](QPainter &p, const QRectF &r, const QColor &c) {
        p.setPen(pen(c, 3));
        p.drawLine(QPointF(r.width() * 0.28, r.height() * 0.55), QPointF(r.width() * 0.72, r.height() * 0.55));
    });
    titleGlyph(QStringLiteral("btnReturnHome"), [](QPainter &p, const QRectF &r, const QColor &c) {
        p.setPen(pen(c, 2.6));
        p.setBrush(Qt::NoBrush);
        QPainterPath path;
        const qreal w = r.width();
        path.moveTo(w * 0.22, w * 0.5);
        path.lineTo(w * 0.5, w * 0.24);
        path.lineTo(w * 0.78, w * 0.5);
        path.moveTo(w * 0.3, w * 0.44);
        path.lineTo(w * 0.3, w * 0.76);
        path.lineTo(w * 0.7, w * 0.76);
        path.lineTo(w * 0.7, w * 0.44);
        p.drawPath(path);
    }, {"Normal", "On"});
    titleGlyph(QStringLiteral("btnShowMore"), [](QPainter &p, const QRectF &r, const QColor &c) {
        p.setPen(pen(c, 3));
        for (qreal y : {0.32, 0.5, 0.68})
            p.drawLine(QPointF(r.width() * 0.28, r.height() * y), QPointF(r.width() * 0.72, r.height() * y));
    });
    // Combo-box arrow (also the mark of the current language in the menu).
    const QColor comboColours[] = {QColor(0xCC, 0xCC, 0xCC), kWhite, kBlue};
    // Matched to comboColours by index, so Down uses kBlue.
    const char *comboNames[] = {"Normal", "On", "Down"};
    for (int i = 0; i < 3; ++i) {
        image(QStringLiteral("label/label/btnCombobox_%1.png").arg(QLatin1String(comboNames[i])), 24, 24,
              [&](QPainter &p, const QRectF &r) {
                  // Dark outline so the arrow also reads on a white menu.
                  chevronDown(p, r, QColor(0x44, 0x44, 0x44));
                  // Drawn in two passes: a dark full-size chevron, then the coloured one inset by
                  // 1.5 and raised 0.6. This leaves a dark edge around it.
                  QRectF inner = r;
                  p.save();
                  p.translate(0, -0.6);
                  chevronDown(p, inner.adjusted(1.5, 1.5, -1.5, -1.5), comboColours[i]);
                  p.restore();
              });
    }

    // Option labels: screen, speaker, quality, format.
    const QSize optSize(28, 28);
    // The option icons use fixed coordinates that fit the 28×28 canvas.
    image(QStringLiteral("label/label/icon_pingmlx01.png"), optSize.width(), optSize.height(), [](QPainter &p, const QRectF &r) {
        p.setPen(pen(kBlue, 2.4));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(3, 5, r.width() - 6, r.height() - 12), 3, 3);
        p.drawLine(QPointF(r.width() * 0.35, r.height() - 3), QPointF(r.width() * 0.65, r.height() - 3));
    });
    image(QStringLiteral("label/label/icon_pingmlx02.png"), optSize.width(), optSize.height(), [](QPainter &p, const QRectF &r) {
        QPainterPath sp;
        sp.moveTo(4, 11); sp.lineTo(9, 11); sp.lineTo(15, 5); sp.lineTo(15, 23); sp.lineTo(9, 17); sp.lineTo(4, 17);
        sp.closeSubpath();
        p.setPen(pen(kBlue, 2));
        p.setBrush(kBlue);
        p.drawPath(sp);
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(12, 8, 8, 12), -60 * 16, 120 * 16);
        p.drawArc(QRectF(12, 4, 13, 20), -60 * 16, 120 * 16);
        // The speaker is drawn from absolute points, so the rectangle goes unused.
        Q_UNUSED(r);
    });
    image(QStringLiteral("label/label/icon_pingmlx03.png"), optSize.width(), optSize.height(), [](QPainter &p, const QRectF &r) {
        p.setPen(pen(kBlue, 2.2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(3, 6, r.width() - 6, r.height() - 12), 3, 3);
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPixelSize(10);
        f.setBold(true);
        p.setFont(f);
        p.drawText(QRectF(3, 6, r.width() - 6, r.height() - 12), Qt::AlignCenter, QStringLiteral("HD"));
    });
    // The file name carries "(1)" as part of the name.
    image(QStringLiteral("label/label/icon_pingmlx03(1).png"), optSize.width(), optSize.height(), [](QPainter &p, const QRectF &r) {
        p.setPen(pen(kBlue, 2.2));
        p.setBrush(Qt::NoBrush);
        QPainterPath doc;
        doc.moveTo(7, 3); doc.lineTo(17, 3); doc.lineTo(22, 8); doc.lineTo(22, 25); doc.lineTo(7, 25); doc.closeSubpath();
        p.drawPath(doc);
        p.setBrush(kBlue);
        p.setPen(Qt::NoPen);
        QPainterPath tri;
        tri.moveTo(12, 11); tri.lineTo(18, 15); tri.lineTo(12, 19); tri.closeSubpath();
        p.drawPath(tri);
        Q_UNUSED(r);
    });

    // Radio indicators and check boxes.
    image(QStringLiteral("label/label/icon_pinlux1.png"), 16, 16, [](QPainter &p, const QRectF &r) {
        p.setPen(pen(QColor(0x88, 0x88, 0x88), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(r.adjusted(1.5, 1.5, -1.5, -1.5));
    });
    image(QStringLiteral("label/label/icon_pinlux01.png"), 16, 16, [](QPainter &p, const QRectF &r) {
        p.setPen(pen(kBlue, 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(r.adjusted(1.5, 1.5, -1.5, -1.5));
        p.setPen(Qt::NoPen);
        p.setBrush(kBlue);
        p.drawEllipse(r.center(), 3.6, 3.6);
    });
    image(QStringLiteral("label/label/ico_wzz.png"), 16, 16, [](QPainter &p, const QRectF &r) {
        p.setPen(pen(QColor(0x88, 0x88, 0x88), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r.adjusted(1.5, 1.5, -1.5, -1.5), 2, 2);
    });
    image(QStringLiteral("label/label/ico_xz.png"), 16, 16, [](QPainter &p, const QRectF &r) {
        p.setPen(Qt::NoPen);
        p.setBrush(kBlue);
        p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 2, 2);
        p.setPen(pen(kWhite, 1.8));
        QPainterPath tick;
        tick.moveTo(4, 8.5); tick.lineTo(7, 11.5); tick.lineTo(12, 5);
        p.setBrush(Qt::NoBrush);
        p.drawPath(tick);
    });

    // Message-box icon.
    image(QStringLiteral("label/label/icon_Information.png"), 50, 50, [](QPainter &p, const QRectF &r) {
        p.setPen(Qt::NoPen);
        p.setBrush(kBlue);
        p.drawEllipse(r.adjusted(2, 2, -2, -2));
        p.setBrush(kWhite);
        p.drawEllipse(QPointF(25, 15), 3.2, 3.2);
        p.drawRoundedRect(QRectF(22, 21, 6, 17), 2.5, 2.5);
    });

    // Panel buttons.
    image(QStringLiteral("label/label/icon_pingmlk.png"), 20, 20, [](QPainter &p, const QRectF &r) { playGlyph(p, r, kWhite); });
    image(QStringLiteral("label/label/icon_pingmzt.png"), 20, 20, [](QPainter &p, const QRectF &r) { pauseGlyph(p, r, kWhite); });
    image(QStringLiteral("label/label/icon_pingmlzt01.png"), 20, 20, [](QPainter &p, const QRectF &r) { stopGlyph(p, r, QColor(0xAA, 0xAA, 0xAA)); });
    image(QStringLiteral("label/label/icon_pingmlzt02.png"), 20, 20, [](QPainter &p, const QRectF &r) { stopGlyph(p, r, kWhite); });
    image(QStringLiteral("label/label/icon_pingmsz.png"), 18, 18, [](QPainter &p, const QRectF &r) { gearGlyph(p, r, kWhite); });

    // Floating box.
    image(QStringLiteral("label/label/icon_bf.png"), 18, 18, [](QPainter &p, const QRectF &r) { playGlyph(p, r, kBlue); });
    image(QStringLiteral("label/label/icon_zt.png"), 18, 18, [](QPainter &p, const QRectF &r) { pauseGlyph(p, r, kOrange); });
    image(QStringLiteral("label/label/icon_tz.png"), 18, 18, [](QPainter &p, const QRectF &r) { stopGlyph(p, r, kRed); });
    image(QStringLiteral("label/label/icon_bj.png"), 18, 18, [](QPainter &p, const QRectF &r) { penGlyph(p, r, kLight); });
    // The floating box paints this at its origin. The divider at y 35 splits the 70-pixel height
    // into two rows.
    image(QStringLiteral("label/label/bg_zmck.png"), 173, 70, [](QPainter &p, const QRectF &r) {
        p.setPen(QPen(QColor(0x55, 0x55, 0x55), 1));
        p.setBrush(QColor(0x26, 0x26, 0x28, 235));
        p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        p.setPen(QPen(QColor(0x3A, 0x3A, 0x3C), 1));
        p.drawLine(QPointF(10, 35), QPointF(163, 35));
    });

    // Window icons.
    image(QStringLiteral("icon/icon/VoRareve.png"), 64, 64, logo);
    image(QStringLiteral("Res/icon/logo.png"), 58, 58, logo);
    saveIco(QStringLiteral("icon/icon/ReRurazaRare.ico"), render(32, 32, logo));

    // Drawing tools: normal, hover, pressed/checked.
    struct Tool { const char *name; std::function<void(QPainter &, const QRectF &, const QColor &)> glyph; };
    // Seven tools, each drawn in the three looks below, give 21 files.
    const Tool tools[] = {
        {"zxgj", [](QPainter &p, const QRectF &r, const QColor &c) {
             p.setPen(pen(c, 2.2));
             p.drawLine(QPointF(r.width() * 0.25, r.height() * 0.75), QPointF(r.width() * 0.75, r.height() * 0.25));
         }},
        {"fkgj", [](QPainter &p, const QRectF &r, const QColor &c) {
             p.setPen(pen(c, 2.2));
             p.setBrush(Qt::NoBrush);
             p.drawRect(QRectF(r.width() * 0.24, r.height() * 0.3, r.width() * 0.52, r.height() * 0.4));
         }},
        {"hbgj", [](QPainter &p, const QRectF &r, const QColor &c) { penGlyph(p, r, c); }},
        {"qc", [](QPainter &p, const QRectF &r, const QColor &c) {
             // A bin: clear everything.
             p.setPen(pen(c, 2));
             p.setBrush(Qt::NoBrush);
             const qreal w = r.width();
             p.drawLine(QPointF(w * 0.25, w * 0.3), QPointF(w * 0.75, w * 0.3));
             p.drawLine(QPointF(w * 0.42, w * 0.22), QPointF(w * 0.58, w * 0.22));
             QPainterPath bin;
             bin.moveTo(w * 0.31, w * 0.34); bin.lineTo(w * 0.35, w * 0.78); bin.lineTo(w * 0.65, w * 0.78); bin.lineTo(w * 0.69, w * 0.34);
             p.drawPath(bin);
         }},
        {"sbgj", [](QPainter &p, const QRectF &r, const QColor &c) {
             // Mouse pointer.
             const qreal w = r.width();
             QPainterPath arrow;
             arrow.moveTo(w * 0.32, w * 0.2); arrow.lineTo(w * 0.32, w * 0.74); arrow.lineTo(w * 0.45, w * 0.62);
             arrow.lineTo(w * 0.55, w * 0.82); arrow.lineTo(w * 0.62, w * 0.78); arrow.lineTo(w * 0.52, w * 0.59);
             arrow.lineTo(w * 0.7, w * 0.58); arrow.closeSubpath();
             p.setPen(pen(c, 1.6));
             p.setBrush(Qt::NoBrush);
             p.drawPath(arrow);
         }},
        {"wbgj", [](QPainter &p, const QRectF &r, const QColor &c) {
             QFont f(QStringLiteral("DejaVu Serif"));
             f.setPixelSize(int(r.height() * 0.6));
             f.setBold(true);
             p.setFont(f);
             p.setPen(c);
             p.drawText(r, Qt::AlignCenter, QStringLiteral("T"));
         }},
        {"xpcgj", [](QPainter &p, const QRectF &r, const QColor &c) {
             // Eraser.
             p.save();
             p.translate(r.center());
             p.rotate(-35);
             const qreal w = r.width();
             p.setPen(pen(c, 1.8));
             p.setBrush(Qt::NoBrush);
             p.drawRoundedRect(QRectF(-w * 0.3, -w * 0.14, w * 0.6, w * 0.28), 2, 2);
             p.drawLine(QPointF(-w * 0.05, -w * 0.14), QPointF(-w * 0.05, w * 0.14));
             p.restore();
         }},
    };
    // Unlike the title-bar looks, the pressed look fills the background with opaque kBlue and
    // draws the glyph white on it.
    const struct { const char *suffix; QColor fg; QColor bg; } toolLooks[] = {
        {"nor", kLight, Qt::transparent},
        {"hov", kWhite, QColor(255, 255, 255, 40)},
        {"pr", kWhite, kBlue},
    };
    for (const Tool &tool : tools) {
        for (const auto &look : toolLooks) {
            // Named Images/paintertool/icon_<name>_<look>.png, for example icon_qc_hov.png, on a
            // 30×30 canvas.
            image(QStringLiteral("Images/paintertool/icon_%1_%2.png").arg(QLatin1String(tool.name), QLatin1String(look.suffix)),
                  30, 30, [&](QPainter &p, const QRectF &r) {
                      p.setPen(Qt::NoPen);
                      p.setBrush(look.bg);
                      p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 4, 4);
                      tool.glyph(p, r, look.fg);
                  });
        }
    }

    // Countdown.
    for (int i = 0; i < 75; ++i) {
        // The number is zero-padded to five digits, giving daojishi_00000.png to
        // daojishi_00074.png, each 300×300.
        image(QStringLiteral("Images/countdown/daojishi_%1.png").arg(i, 5, 10, QLatin1Char('0')), 300, 300,
              [i](QPainter &p, const QRectF &r) { drawCountdownFrame(p, r, i); });
    }

    // Toolbar images of the selection overlay, kept where the native side looks
    // for files "of the bundle".
    const char *toolbar[] = {"arrow", "ellipse", "pen", "rect", "text"};
    // Five names times two states give ten toolbar files.
    for (const char *name : toolbar) {
        for (bool effect : {true, false}) {
            image(QStringLiteral("bundle/ScreenCapture_toolbar_%1_%2.png").arg(QLatin1String(name), effect ? QStringLiteral("effect") : QStringLiteral("ineffect")),
                  28, 26, [&](QPainter &p, const QRectF &r) {
                      const QColor c = effect ? kBlue : QColor(0x55, 0x55, 0x55);
                      // g is the largest square centred across the 28×26 canvas: (1, 0, 26, 26).
                      const QRectF g((r.width() - r.height()) / 2, 0, r.height(), r.height());
                      const QString n = QLatin1String(name);
                      p.setPen(pen(c, 1.8));
                      p.setBrush(Qt::NoBrush);
                      // Branches on the name. Any name not matched, here only "text", draws the
                      // letter T.
                      if (n == QLatin1String("arrow")) {
                          p.drawLine(g.topLeft() + QPointF(7, 19), g.topLeft() + QPointF(19, 7));
                          p.drawLine(g.topLeft() + QPointF(19, 7), g.topLeft() + QPointF(12, 7));
                          p.drawLine(g.topLeft() + QPointF(19, 7), g.topLeft() + QPointF(19, 14));
                      } else if (n == QLatin1String("ellipse")) {
                          p.drawEllipse(g.adjusted(5, 7, -5, -7));
                      } else if (n == QLatin1String("rect")) {
                          p.drawRect(g.adjusted(5, 7, -5, -7));
                      } else if (n == QLatin1String("pen")) {
                          penGlyph(p, g, c);
                      } else {
                          QFont f(QStringLiteral("DejaVu Serif"));
                          f.setPixelSize(16);
                          f.setBold(true);
                          p.setFont(f);
                          p.drawText(g, Qt::AlignCenter, QStringLiteral("T"));
                      }
                  });
        }
    }
    // The cross and the tick each get only a normal state.
    image(QStringLiteral("bundle/ScreenCapture_toolbar_cross_normal.png"), 28, 26, [](QPainter &p, const QRectF &r) {
        p.setPen(pen(QColor(0xE2, 0x40, 0x40), 2.2));
        p.drawLine(QPointF(r.width() / 2 - 6, 7), QPointF(r.width() / 2 + 6, 19));
        p.drawLine(QPointF(r.width() / 2 + 6, 7), QPointF(r.width() / 2 - 6, 19));
    });
    image(QStringLiteral("bundle/ScreenCapture_toolbar_tick_normal.png"), 28, 26, [](QPainter &p, const QRectF &r) {
        p.setPen(pen(QColor(0x2E, 0xC2, 0x5A), 2.4));
        p.setBrush(Qt::NoBrush);
        QPainterPath tick;
        tick.moveTo(r.width() / 2 - 7, 13); tick.lineTo(r.width() / 2 - 2, 18); tick.lineTo(r.width() / 2 + 7, 8);
        p.drawPath(tick);
    });

    // The resource list of everything drawn above, for the resource compiler.
    QFile qrc(outRoot + QStringLiteral("/images.qrc"));
    if (!qrc.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "imagegen: cannot write the resource list\n");
        return 1;
    }
    // With prefix "/", a file such as label/label/bg_zmck.png loads as
    // ":/label/label/bg_zmck.png", the path the floating box paints.
    QByteArray text = "<!DOCTYPE RCC><RCC version=\"1.0\">\n<qresource prefix=\"/\">\n";
    for (const QString &relative : qAsConst(written))
        text += "  <file>" + relative.toUtf8() + "</file>\n";
    text += "</qresource>\n</RCC>\n";
    // A short list would leave images out of the build without a word.
    if (qrc.write(text) != text.size() || !qrc.flush()) {
        std::fprintf(stderr, "imagegen: cannot write the resource list\n");
        return 1;
    }
    // The list is written even when some images failed; the failure still shows in exit code 1.
    return failures == 0 ? 0 : 1;
}
