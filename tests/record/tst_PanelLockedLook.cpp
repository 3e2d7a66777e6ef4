// The option columns of the recording panel while a recording runs: they are
// locked, and a screenshot of the screen shows it.
#include "HaveSaveWidget.h"
#include "PanelSetup.h"

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

namespace {

const char *const kColumns[] = {"widgetVideoParam", "widgetAudioParam", "widgetQualityParam", "widgetFormatParam"};

// How far a column's texts and icons stand out from its background: the mean
// distance of each pixel's grey level from the most common one.
double contrast(const QImage &shot)
{
    const QImage grey = shot.convertToFormat(QImage::Format_Grayscale8);
    QVector<int> histogram(256, 0);
    for (int y = 0; y < grey.height(); ++y)
        for (int x = 0; x < grey.width(); ++x)
            ++histogram[grey.constScanLine(y)[x]];
    const int background = int(std::max_element(histogram.begin(), histogram.end()) - histogram.begin());
    double sum = 0;
    for (int level = 0; level < 256; ++level)
        sum += double(histogram[level]) * qAbs(level - background);
    return sum / (grey.width() * grey.height());
}

} // namespace

class tst_PanelLockedLook : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void lockedColumnsLookDisabled();

private:
    QImage screenshot(QWidget *w) const
    {
        const QPoint at = w->mapToGlobal(QPoint(0, 0));
        return QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), w->width(), w->height()).toImage();
    }

    // The screen once the widget's look has reached it: what the widget
    // paints and the screen shows are the same. Empty when it never gets there.
    QImage shownLook(QWidget *w) const
    {
        QImage shown;
        const bool reached = RealInput::waitFor([&] {
            shown = screenshot(w).convertToFormat(QImage::Format_RGB32);
            return shown == w->grab().toImage().convertToFormat(QImage::Format_RGB32);
        });
        return reached ? shown : QImage();
    }

    QTemporaryDir m_dir;
};

void tst_PanelLockedLook::initTestCase()
{
    PanelSetup::prepare(m_dir.path());
}

void tst_PanelLockedLook::lockedColumnsLookDisabled()
{
    ScreenRecordWidget panel(nullptr);
    PanelSetup::show(&panel);
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QMap<QString, QImage> enabled;
    for (const char *name : kColumns) {
        enabled[name] = shownLook(panel.findChild<QWidget *>(name));
        QVERIFY2(!enabled[name].isNull(), name);
    }

    QVERIFY(RealInput::click(panel.findChild<QPushButton *>("btnStartRecord")));
    QTRY_COMPARE_WITH_TIMEOUT(panel.currentStatus(), 1, 8000);
    for (const char *name : kColumns) {
        QWidget *column = panel.findChild<QWidget *>(name);
        QVERIFY(!column->isEnabled());
        const QImage shown = shownLook(column);
        QVERIFY2(!shown.isNull(), name);
        const double before = contrast(enabled[name]);
        const double locked = contrast(shown);
        qInfo("%s: contrast %.1f enabled, %.1f locked", name, before, locked);
        QVERIFY2(locked < 0.6 * before, name);
    }

    // Stopped once something was recorded, so the stop saves a file.
    QTRY_VERIFY_WITH_TIMEOUT(panel.elapsedSeconds() >= 1, 8000);
    PanelSetup::stopAndExpectSaved(&panel, [&panel] {
        return RealInput::click(panel.findChild<QPushButton *>("btnStopRecord"));
    });
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY_WITH_TIMEOUT(!panel.savedNotice()->isVisible(), 4000);
    // Unlocked again, the columns look as they did.
    for (const char *name : kColumns) {
        QWidget *column = panel.findChild<QWidget *>(name);
        QVERIFY(column->isEnabled());
        const QImage shown = shownLook(column);
        QVERIFY2(!shown.isNull(), name);
        const double before = contrast(enabled[name]);
        QVERIFY2(qAbs(contrast(shown) - before) < 0.1 * before, name);
    }
}

PRIVATE_DISPLAY_TEST_MAIN(tst_PanelLockedLook)

#include "tst_PanelLockedLook.moc"
