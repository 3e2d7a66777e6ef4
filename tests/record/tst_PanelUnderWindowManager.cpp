// The recorder as a user meets it on a desktop with a window manager: the
// floating control box stays on top of everything, so whatever else the
// recorder shows must not end up under it. Checked on screenshots of a
// private display managed by a light window manager, driven by real input.
#include "CountdownDialog.h"
#include "HaveSaveWidget.h"
#include "PanelSetup.h"
#include "SuspendedWindow.h"
#include "../TestWindowManager.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

// The share of the widget's opaque pixels inside `within` (global) that the
// screen shows as the widget paints them; -1 when fewer than 100 of them
// lie there, too few to tell.
double shownShare(QWidget *w, const QRect &within)
{
    // Premultiplied: without a compositor the screen shows a see-through
    // window's colours as they are stored.
    const QImage painted = w->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QPoint at = w->mapToGlobal(QPoint(0, 0));
    const QImage screen = QGuiApplication::primaryScreen()
                              ->grabWindow(0, at.x(), at.y(), w->width(), w->height())
                              .toImage()
                              .convertToFormat(QImage::Format_RGB32);
    int opaque = 0, same = 0;
    for (int y = 0; y < qMin(painted.height(), screen.height()); ++y) {
        for (int x = 0; x < qMin(painted.width(), screen.width()); ++x) {
            const QRgb p = painted.pixel(x, y);
            if (qAlpha(p) < 200 || !within.contains(at + QPoint(x, y)))
                continue;
            ++opaque;
            const QRgb s = screen.pixel(x, y);
            if (qAbs(qRed(p) - qRed(s)) + qAbs(qGreen(p) - qGreen(s)) + qAbs(qBlue(p) - qBlue(s)) < 24)
                ++same;
        }
    }
    return opaque < 100 ? -1 : double(same) / opaque;
}

// The best share over samples taken through the widget's life: some frames
// of an animation may not reach `within` at all, and the widget may still be
// on its way to the screen when first sampled. -1 when no sample could tell.
double bestShownShare(QWidget *w, const QRect &within, int samples = 50)
{
    QPointer<QWidget> alive(w);
    double best = -1;
    for (int i = 0; i < samples && alive && alive->isVisible(); ++i) {
        best = qMax(best, shownShare(w, within));
        if (best > 0.97)
            break;
        QTest::qWait(40);
    }
    return best;
}

} // namespace

class tst_PanelUnderWindowManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void floatingBoxOpensOutOfTheWay();
    void countdownShowsAboveTheBox();
    void openFolderFailureIsToldAboveTheBox();

private:
    // Drags the box by its time display so that its centre lies on the
    // screen's centre, where the countdown and the messages appear.
    bool dragBoxToCentre();

    QTemporaryDir m_dir;
    ScreenRecordWidget *m_panel = nullptr;
};

void tst_PanelUnderWindowManager::initTestCase()
{
    PanelSetup::prepare(m_dir.path());
    m_panel = new ScreenRecordWidget(nullptr);
    PanelSetup::show(m_panel);
    QVERIFY(QTest::qWaitForWindowExposed(m_panel));
}

void tst_PanelUnderWindowManager::cleanupTestCase()
{
    delete m_panel;
}

bool tst_PanelUnderWindowManager::dragBoxToCentre()
{
    SuspendedWindow *box = m_panel->floatingBox();
    QWidget *handle = box->findChild<QLabel *>("labelTimeKeep");
    const QPoint from = handle->mapToGlobal(handle->rect().center());
    const QPoint target = QGuiApplication::primaryScreen()->geometry().center();
    const QPoint to = from + (target - box->frameGeometry().center());
    const std::string cmd = "mousemove " + std::to_string(from.x()) + " " + std::to_string(from.y())
                            + " mousedown 1 mousemove " + std::to_string(from.x() + 10) + " "
                            + std::to_string(from.y() + 10) + " mousemove " + std::to_string(to.x()) + " "
                            + std::to_string(to.y()) + " mouseup 1";
    if (xdotool(cmd) != 0)
        return false;
    return RealInput::waitFor([&] { return box->frameGeometry().contains(target); });
}

void tst_PanelUnderWindowManager::floatingBoxOpensOutOfTheWay()
{
    QVERIFY(RealInput::click(m_panel->findChild<QCheckBox *>("cbSuspendFrame")));
    SuspendedWindow *box = m_panel->floatingBox();
    QVERIFY(QTest::qWaitForWindowExposed(box));
    const QPoint centre = QGuiApplication::primaryScreen()->geometry().center();
    QVERIFY2(!box->frameGeometry().contains(centre),
             qPrintable(QString("box at %1,%2").arg(box->x()).arg(box->y())));
    // The user may still put it anywhere.
    QVERIFY(dragBoxToCentre());
}

void tst_PanelUnderWindowManager::countdownShowsAboveTheBox()
{
    SuspendedWindow *box = m_panel->floatingBox();
    QVERIFY(box->isVisible());
    QVERIFY(box->frameGeometry().contains(QGuiApplication::primaryScreen()->geometry().center()));

    QVERIFY(RealInput::click(m_panel->findChild<QPushButton *>("btnStartRecord")));
    CountdownDialog *countdown = nullptr;
    QVERIFY(RealInput::waitFor([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *c = qobject_cast<CountdownDialog *>(w); c && c->isVisible())
                countdown = c;
        return countdown != nullptr;
    }));
    QVERIFY(QTest::qWaitForWindowExposed(countdown));
    // The digit's pixels where the box lies: drawn by the countdown, not
    // hidden under the box.
    const double share = bestShownShare(countdown, box->frameGeometry());
    qInfo("countdown pixels over the box shown: %.3f", share);
    QVERIFY2(share >= 0, "the countdown's digit does not reach the box: nothing is checked");
    QVERIFY(share > 0.95);

    QTRY_COMPARE_WITH_TIMEOUT(m_panel->currentStatus(), 1, 8000);
    QTRY_VERIFY_WITH_TIMEOUT(m_panel->elapsedSeconds() >= 1, 8000);
    PanelSetup::stopAndExpectSaved(m_panel, [box] {
        return RealInput::click(box->findChild<QPushButton *>("btnStop"));
    });
}

void tst_PanelUnderWindowManager::openFolderFailureIsToldAboveTheBox()
{
    SuspendedWindow *box = m_panel->floatingBox();
    QVERIFY(box->isVisible());
    // Idle, also when the countdown's test failed before its stop.
    QTRY_VERIFY_WITH_TIMEOUT(!m_panel->isCountingDown(), 8000);
    if (m_panel->currentStatus() != 0) {
        RealInput::closeFailureBoxes(m_panel);
        QVERIFY(RealInput::click(box->findChild<QPushButton *>("btnStop")));
        QTRY_VERIFY_WITH_TIMEOUT(m_panel->waitForStopOutcome(1000), 60000);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!m_panel->savedNotice()->isVisible(), 4000);
    QPushButton *open = m_panel->findChild<QPushButton *>("btnOpen");
    QVERIFY(!box->frameGeometry().intersects(QRect(open->mapToGlobal(QPoint(0, 0)), open->size())));

    // A desktop without any program that opens a folder; the input still
    // comes from xdotool.
    QTemporaryDir emptyBin;
    QVERIFY(QFile::link(QStandardPaths::findExecutable("xdotool"), emptyBin.filePath("xdotool")));
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(emptyBin.path()));
    qunsetenv("BROWSER");
    qunsetenv("DEFAULT_BROWSER");

    QString told;
    double share = -2;
    bool closed = false;
    int tries = 0;
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || modal->objectName() != QLatin1String("openFailedBox"))
            return;
        // The waits below run events, this timer's too.
        watch.stop();
        if (QTest::qWaitForWindowExposed(modal) && told.isEmpty()) {
            QLabel *body = modal->findChild<QLabel *>("labelBody");
            told = body->text();
            share = bestShownShare(body, box->frameGeometry());
        }
        // The window manager may still move the box as it is first shown,
        // and a click at where it was goes astray: tried again where it is.
        // A box that will not close by input is closed here, so that the
        // test fails rather than waiting on it for ever.
        closed = RealInput::click(modal->findChild<QPushButton *>("btnBack"))
            && QApplication::activeModalWidget() != modal;
        if (closed)
            return;
        if (++tries < 5)
            watch.start(200);
        else
            static_cast<QDialog *>(modal)->reject();
    });
    watch.start(50);
    const bool clicked = RealInput::click(open);
    qputenv("PATH", path);
    QVERIFY(clicked);
    QTRY_VERIFY(closed);

    QVERIFY2(told.contains(QDir::toNativeSeparators(m_dir.path())), qPrintable(told));
    qInfo("message text pixels over the box shown: %.3f", share);
    QVERIFY2(share >= 0, "the message does not reach the box: nothing is checked");
    QVERIFY(share > 0.95);
    QVERIFY(!QApplication::activeModalWidget());
}

int main(int argc, char **argv)
{
    PrivateDisplay display;
    if (!display.start()) {
        fprintf(stderr, "cannot start a private X display\n");
        return 1;
    }
    TestWindowManager windowManager;
    if (!windowManager.start()) {
        fprintf(stderr, "cannot start a window manager on the private display\n");
        return 1;
    }
    int result = 0;
    {
        QApplication app(argc, argv);
        tst_PanelUnderWindowManager test;
        result = QTest::qExec(&test, argc, argv);
    }
    windowManager.stop();
    return result;
}

#include "tst_PanelUnderWindowManager.moc"
