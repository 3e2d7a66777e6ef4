#include <QApplication>
#include <QDirIterator>
#include <QImageReader>
#include <QRegularExpression>
#include <QtTest>

#include "TestHome.h"

// Every ":/..." path that the program's sources, forms and style sheet name
// must exist, and every image among them must load, so a missing or broken
// image fails here instead of showing a blank.
class TestResources : public QObject
{
    Q_OBJECT

private slots:
    void namedPathsExist();
    void imagesLoad();
    void styleSheetIsAsciiWithCrlf();

private:
    QStringList namedPaths();
};

QStringList TestResources::namedPaths()
{
    QSet<QString> paths;
    // A path starts right after a quote or an opening parenthesis.
    const QRegularExpression pattern(QStringLiteral("[\"(](:/[A-Za-z0-9_()./-]+)"));
    const QStringList roots = {QStringLiteral("app"), QStringLiteral("record"), QStringLiteral("capture"),
                               QStringLiteral("area"), QStringLiteral("DurOzaduzad"), QStringLiteral("resources")};
    for (const QString &root : roots) {
        QDirIterator it(QStringLiteral(SR_SOURCE_DIR) + QLatin1Char('/') + root,
                        {QStringLiteral("*.cpp"), QStringLiteral("*.h"), QStringLiteral("*.ui"), QStringLiteral("*.mm"),
                         QStringLiteral("*.qss")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QString text = QString::fromUtf8(file.readAll());
            auto matches = pattern.globalMatch(text);
            while (matches.hasNext()) {
                QString path = matches.next().captured(1);
                // A closing parenthesis that is not the path's own ends a url().
                while (path.endsWith(QLatin1Char(')')) && path.count(QLatin1Char(')')) > path.count(QLatin1Char('(')))
                    path.chop(1);
                paths.insert(path);
            }
        }
    }
    // Paths the code builds from parts.
    for (int i = 0; i < 75; ++i)
        paths.insert(QStringLiteral(":/Images/countdown/daojishi_%1.png").arg(i, 5, 10, QLatin1Char('0')));
    for (const char *name : {"arrow", "ellipse", "pen", "rect", "text"}) {
        paths.insert(QStringLiteral(":/bundle/ScreenCapture_toolbar_%1_effect.png").arg(QLatin1String(name)));
        paths.insert(QStringLiteral(":/bundle/ScreenCapture_toolbar_%1_ineffect.png").arg(QLatin1String(name)));
    }
    paths.insert(QStringLiteral(":/bundle/ScreenCapture_toolbar_cross_normal.png"));
    paths.insert(QStringLiteral(":/bundle/ScreenCapture_toolbar_tick_normal.png"));
    // The capture engine carries its ffmpeg program in its own library, not
    // in this collection; its own tests load it.
    paths.remove(QStringLiteral(":/ffmpeg"));
    QStringList sorted = paths.values();
    sorted.sort();
    return sorted;
}

void TestResources::namedPathsExist()
{
    const QStringList paths = namedPaths();
    // The scan must have found the style sheet's and the windows' images.
    QVERIFY(paths.contains(QStringLiteral(":/label/label/btnCloseApp_Normal.png")));
    QVERIFY(paths.contains(QStringLiteral(":/icon/icon/VoRareve.png")));
    QStringList missing;
    for (const QString &path : paths) {
        if (!QFileInfo::exists(path))
            missing << path;
    }
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char('\n'))));
}

void TestResources::imagesLoad()
{
    QStringList broken;
    QDirIterator it(QStringLiteral(":/"), QDir::Files, QDirIterator::Subdirectories);
    int images = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        if (!path.endsWith(QLatin1String(".png")) && !path.endsWith(QLatin1String(".ico")))
            continue;
        if (path.startsWith(QLatin1String(":/qt-project.org")))
            continue;
        ++images;
        QImageReader reader(path);
        const QImage image = reader.read();
        if (path.endsWith(QLatin1String(".ico")) && reader.error() == QImageReader::UnsupportedFormatError) {
            // Without the icon plug-in, check the header and embedded image.
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            const QByteArray data = f.readAll();
            if (!data.startsWith(QByteArray("\0\0\1\0", 4)) || QImage::fromData(data.mid(22)).isNull())
                broken << path;
            continue;
        }
        // An image with nothing drawn would show as a blank.
        bool drawn = false;
        for (int y = 0; y < image.height() && !drawn; ++y)
            for (int x = 0; x < image.width() && !drawn; ++x)
                drawn = qAlpha(image.pixel(x, y)) != 0;
        if (image.isNull() || !drawn)
            broken << path;
    }
    QVERIFY(images >= 75 + 21 + 40);
    QVERIFY2(broken.isEmpty(), qPrintable(broken.join(QLatin1Char('\n'))));

    const QImage frame(QStringLiteral(":/Images/countdown/daojishi_00000.png"));
    QCOMPARE(frame.size(), QSize(300, 300));
    QVERIFY(frame.hasAlphaChannel());
    QCOMPARE(QImage(QStringLiteral(":/label/label/bg_zmck.png")).size(), QSize(173, 70));
    QCOMPARE(QImage(QStringLiteral(":/label/label/icon_Information.png")).size(), QSize(50, 50));
}

void TestResources::styleSheetIsAsciiWithCrlf()
{
    QFile file(QStringLiteral(":/stylesheet.qss"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY(!text.isEmpty());
    for (char c : text)
        QVERIFY(static_cast<unsigned char>(c) < 0x80 && c != '\0');
    QVERIFY(text.contains("\r\n"));
    QCOMPARE(text.count('\n'), text.count("\r\n"));
    for (const char *selector : {"QPushButton", "#labelRecordFormat", "QLabel#labelVideoOptionlabel", "QRadioButton",
                                 "QLabel#labelMainTitle", "#btnMainClose", "#btnMainMenu", "QMenu", "#btnRecordSetting",
                                 "QComboBox"})
        QVERIFY2(text.contains(selector), selector);
}

SR_TEST_MAIN(TestResources)
#include "test_resources.moc"
