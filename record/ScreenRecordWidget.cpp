/*
 * Runs the screen-recording panel. status holds the state: 0 idle, 1 recording, 2 paused, with 4
 * treated like 0. Start checks permission and optionally lets the user pick an area through
 * snipChoose. countdownAndStart then plays 75 frames at 35 ms, and finishCountdown starts Capture.
 * onStartResult locks the options and starts a 100 ms timer that shows the engine's recorded time.
 * Stop counts itself in pendingStops and calls Capture::stop. The engine's later reports land in
 * slots that gather interruption, partLost and sound spans into one message once the file is saved
 * or fails. Hotkeys are read from settings and registered with HotKeyHelper against this panel's
 * slots.
 */
#include "ScreenRecordWidget.h"
#include "ui_ScreenRecordWidget.h"

#include "AppSettings.h"
#include "AppShutdown.h"
#include "AreaDialog.h"
#include "Capture.h"
#include "CapturePrivate.h"
#include "CountdownDialog.h"
#include "DesktopOpener.h"
#include "HaveSaveWidget.h"
#include "LanguageText.h"
#include "MyMessageBox.h"
#include "OCinterface.h"
#include "SuspendedWindow.h"

#include "HotKeyHelper.h"
#include "KeyNameTable.h"
#include "RecordSettingDialog.h"
#include "DrawWidget.h"

#include <QComboBox>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFontMetrics>
#include <QEventLoop>
#include <QFileDialog>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QListView>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QTimerEvent>
#include <QUrl>

namespace {

// Slot names in the encoded SLOT() form, which HotKeyHelper hands to the string-based connect.
// Renaming one of these slots breaks its hotkey at run time, with only a warning from connect.
const char *const kStartSlot = "1on_btnStartRecord_clicked()";
const char *const kStopSlot = "1on_btnStopRecord_clicked()";
const char *const kPaintSlot = "1onStartPaintTool()";

// Idle: a blue start button and a grey stop button. Recording: an orange start (pause) button and
// a red stop button.
const QString kIdleStartStyle = QStringLiteral(
    "QPushButton{border: none;font-size:16px;color:#FFFFFF;background-color:#2888FF;border-radius: 4px;}");
const QString kIdleStopStyle = QStringLiteral(
    "QPushButton{border: none;font-size:16px;color:#FFFFFF;background-color:#555555;border-radius: 4px;}");
const QString kRecordingStartStyle = QStringLiteral(
    "QPushButton{border: none;font-size:16px;color:#FFFFFF;background-color:#FF6600;border-radius: 4px;}");
const QString kRecordingStopStyle = QStringLiteral(
    "QPushButton{border: none;font-size:16px;color:#FFFFFF;background-color:#E20000;border-radius: 4px;}");
const QString kCheckBoxStyle = QStringLiteral(
    "QCheckBox{font-size:14px;color:#FFDADADA;}"
    "QCheckBox::indicator:unchecked{image:url(:/label/label/ico_wzz.png);}"
    "QCheckBox::indicator:checked {image:url(:/label/label/ico_xz.png);}");

QString screenRecordSettingsFile()
{
    return QStringLiteral("%1/%2").arg(settingsDir(), QStringLiteral("ScreenRecord.ini"));
}

// The device names in the map's key order, the first one chosen when none is.
void fillDeviceBox(QComboBox *box, const QMap<QString, QString> &devices)
{
    // A QMap iterates in key order, so the boxes list devices sorted by their keys, not by their
    // names.
    box->clear();
    for (auto it = devices.cbegin(); it != devices.cend(); ++it)
        box->addItem(it.value());
    if (box->currentText().isEmpty() && box->count() > 0)
        box->setCurrentIndex(0);
}

// A text of the panel's language section; a language file copied out by an
// older version lacks the newer keys, and then the English text stands in.
QString panelText(const char *key, const char *english)
{
    const QString text = langText(QStringLiteral("ScreenRecord"), QLatin1String(key));
    return text.isEmpty() ? QString::fromUtf8(english) : text;
}

QString clockText(int seconds)
{
    // For example, 3725 seconds gives "01:02:05". The hours are not capped, so 100 hours shows as
    // "100:00:00".
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg((seconds % 3600) / 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// Paths in messages are elided to this width minus 20. The box is allowed this plus 120 and its
// text label this plus 60.
const int kMessageTextWidth = 440;
// 75 frames at 35 ms make the countdown about 2.6 s long.
const int kCountdownFrames = 75;
const int kCountdownFrameMs = 35;

} // namespace

ScreenRecordWidget::ScreenRecordWidget(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::ScreenRecordWidget)
{
    ui->setupUi(this);

    bool savePathReplaced = false;
    QString badSavePath;
    // The replaced flag and bad path report a stored folder that could not be used; savePath
    // already holds the folder that will be used.
    savePath = readSaveFolder(&savePathReplaced, &badSavePath);
    if (savePathReplaced) {
        // Once the panel is up; the settings now hold the folder used, so
        // the next start says nothing.
        QTimer::singleShot(0, this, [this, badSavePath]() {
            // An empty bad path means no folder was stored at all; otherwise the message names the
            // rejected path.
            const QString bad = badSavePath.isEmpty()
                                    ? panelText("savePathEmpty", "No save folder was set in the settings.")
                                    : panelText("savePathBad", "The save folder “%1” in the settings is not "
                                                               "the full path of a folder.")
                                          .arg(elidedPath(badSavePath));
            showMessage(panelText("savePathTitle", "Save folder changed"),
                        {bad, panelText("savePathNow", "Recordings are saved in %1 from now on.").arg(elidedPath(savePath))},
                        savePath);
        });
    }

    // initWidgets must come before initText, which uses haveSaveWidget. initCapture sets capture,
    // which the later steps read.
    initWidgets();
    initCapture();
    initHotKeys();
    initText();
    initDeviceViews();

    countdownTimer.setInterval(kCountdownFrameMs);
    connect(&countdownTimer, &QTimer::timeout, this, &ScreenRecordWidget::onCountdownTick);
    // A quit request is handled as a Stop (onQuitRequested), so a running recording is saved.
    connect(AppShutdown::instance(), &AppShutdown::quitRequested, this,
            &ScreenRecordWidget::onQuitRequested);

    if (capture) {
        // Whatever an earlier run could not save is offered back first.
        capture->setSavePath(savePath);
        capture->recoverLeftovers();
    }

    ui->verticalLayout->setContentsMargins(0, 0, 0, 0);
    ui->editPath->setReadOnly(true);
    // Read-only: when Stop disables itself, focus must not land here and
    // select the whole path.
    ui->editPath->setFocusPolicy(Qt::NoFocus);

    connect(&snipChoose, &SnipChoose::chooseConfirm, this, &ScreenRecordWidget::onChooseConfirm);
    connect(&snipChoose, &SnipChoose::chooseCancel, this, &ScreenRecordWidget::onChooseCancel);

    // Building the settings dialog applies the stored mouse options and the
    // hotkey switch; it is not shown.
    delete new RecordSettingDialog(capture, this);
}

ScreenRecordWidget::~ScreenRecordWidget()
{
    // The timer stops before countdown is deleted, so no tick can reach the dialog once it is
    // gone.
    countdownTimer.stop();
    delete countdown;
    countdown = nullptr;
    if (capture) {
        // The wait below runs this thread's events: nothing the engine says
        // may reach a panel that is half gone, neither from now on nor what
        // it has said already.
        disconnect(capture->engine(), nullptr, this, nullptr);
        // Queued signal deliveries wait as MetaCall events; removing them drops engine reports
        // posted before the disconnect.
        QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
        if (areaDialog)
            areaDialog->hide();
        if (suspendedWindow)
            suspendedWindow->hide();
        // Leaving during a recording must not lose it: the engine closes the
        // last segment and joins the file before the process ends.
        if (status == 1 || status == 2 || pendingStops > 0) {
            if (durationTimerId >= 0) {
                killTimer(durationTimerId);
                durationTimerId = -1;
            }
            ui->labelRecordTimeKeep->setText(panelText("saving", "Saving..."));
            // When the program ends on a signal, the shutdown's time budget is passed; otherwise
            // -1.
            capture->finishBeforeQuit(AppShutdown::instance()->endingSignal()
                                          ? AppShutdown::instance()->signalBudgetMs() : -1);
        } else {
            capture->stop();
        }
    }
    // The floating window has no parent, so it is deleted here by hand.
    delete suspendedWindow;
    suspendedWindow = nullptr;
    // The overlay is a top-level window of its own: once the event loop has
    // ended a deferred delete would never run.
    delete drawWidget.data();
    delete ui;
}

void ScreenRecordWidget::delayedInit()
{
}

void ScreenRecordWidget::setStatus(int value)
{
    // Any other value, 3 for example, leaves status unchanged.
    if (value == 0 || value == 1 || value == 2 || value == 4)
        status = value;
}

void ScreenRecordWidget::setOptionsLocked(bool locked)
{
    ui->widgetParameter->setEnabled(!locked);
    // The columns' own styles fix their colours whatever the state, so a
    // locked column would look the same as a live one: fade its title and
    // its choices into the column's background instead.
    for (QWidget *part : {ui->widget_VideoTitle, ui->widget_video, ui->widget_AudioTitle, ui->widget_audio,
                          ui->widget_PictureTitle, ui->widget_picture, ui->widget_RecordTitle,
                          ui->widget_format}) {
        // When unlocking, a null effect is set, which removes the fade.
        QGraphicsOpacityEffect *fade = nullptr;
        if (locked) {
            fade = new QGraphicsOpacityEffect(part);
            fade->setOpacity(0.4);
        }
        part->setGraphicsEffect(fade); // replacing an effect deletes the old one
    }
    ui->btnRecordSetting->setEnabled(!locked);
}

HotKeyBinding ScreenRecordWidget::hotKey(int type) const
{
    switch (type) {
    case 1: return startHotKey;
    case 2: return stopHotKey;
    case 3: return paintToolHotKey;
    // Any type outside 1 to 3 gives a default-constructed binding.
    default: return HotKeyBinding();
    }
}

DrawWidget *ScreenRecordWidget::drawingOverlay() const
{
    return drawWidget.data();
}

// ---------------------------------------------------------------- set-up

void ScreenRecordWidget::initWidgets()
{
    ui->btnStartRecord->setIcon(QIcon(":/label/label/icon_pingmlk.png"));
    ui->btnStopRecord->setIcon(QIcon(":/label/label/icon_pingmlzt01.png"));

    // A child strip, hidden until a recording is reported as saved.
    haveSaveWidget = new HaveSaveWidget(this);
    haveSaveWidget->hide();

    for (QWidget *w : {ui->widget_VideoTitle, ui->widget_AudioTitle, ui->widget_PictureTitle,
                       ui->widget_RecordTitle})
        w->layout()->setContentsMargins(40, 0, 0, 0);
    ui->widget_video->layout()->setContentsMargins(50, 0, 0, 0);
    ui->widget_audio->layout()->setContentsMargins(40, 0, 0, 0);
    ui->widget_picture->layout()->setContentsMargins(60, 0, 0, 0);
    ui->widget_format->layout()->setContentsMargins(60, 0, 0, 0);
}

void ScreenRecordWidget::initCapture()
{
    // Each radio carries the integer that is stored in the settings and handed to Capture.
    // checkRadioByValue finds radios by these values, and the option slots below write the same
    // numbers, so the three places must agree.
    ui->rbAllAudio->setProperty("audio_from", 0);
    ui->rbSysAudio->setProperty("audio_from", 1);
    ui->rbAudioMic->setProperty("audio_from", 2);
    ui->rbAudioNone->setProperty("audio_from", 3);
    ui->rbQualityStandard->setProperty("image_quality", 0);
    ui->rbQualityHigh->setProperty("image_quality", 1);
    ui->rbQualityOrigin->setProperty("image_quality", 2);
    ui->rbFormatAvi->setProperty("record_format", 0);
    ui->rbFormatMp4->setProperty("record_format", 1);
    ui->rbFormatFlv->setProperty("record_format", 2);

    capture = Capture::instance();
    connectEngine();
    // Applies the stored audio source, quality and format to both the radios and Capture.
    onReceivedSetting(QString());
    initSuspendedWindow();
}

void ScreenRecordWidget::initSuspendedWindow()
{
    // A parentless floating window. settime feeds it the shown time, and its clicks come back
    // through onSuspendWidgetClicked.
    suspendedWindow = new SuspendedWindow(nullptr);
    connect(this, &ScreenRecordWidget::settime, suspendedWindow, &SuspendedWindow::onReceiveDuration);
    connect(suspendedWindow, &SuspendedWindow::clicked, this, &ScreenRecordWidget::onSuspendWidgetClicked);
    suspendedWindow->hide();
}

void ScreenRecordWidget::initText()
{
    qDebug() << "updata screenview";
    if (haveSaveWidget)
        haveSaveWidget->initText();

    // The keys are the widgets' object names in the ScreenRecord language section.
    auto t = [](const char *key) { return langText("ScreenRecord", key); };
    ui->labelVideoOption->setText(t("labelVideoOption"));
    ui->rbFullScreenRecord->setText(t("rbFullScreenRecord"));
    ui->rbAreaRecord->setText(t("rbAreaRecord"));
    ui->labelAudioOption->setText(t("labelAudioOption"));
    ui->rbAllAudio->setText(t("rbAllAudio"));
    ui->rbSysAudio->setText(t("rbSysAudio"));
    ui->rbAudioMic->setText(t("rbAudioMic"));
    ui->rbAudioNone->setText(t("rbAudioNone"));
    ui->labelImageQuality->setText(t("labelImageQuality"));
    ui->rbQualityStandard->setText(t("rbQualityStandard"));
    ui->rbQualityHigh->setText(t("rbQualityHigh"));
    ui->rbQualityOrigin->setText(t("rbQualityOrigin"));
    ui->labelRecordFormat->setText(t("labelRecordFormat"));
    ui->rbFormatMp4->setText(t("rbFormatMp4"));
    ui->rbFormatFlv->setText(t("rbFormatFlv"));
    ui->rbFormatAvi->setText(t("rbFormatAvi"));
    ui->btnRecordSetting->setText(t("btnRecordSetting"));
    ui->cbStartPaintTool->setText(t("cbStartPaintTool"));
    ui->cbSuspendFrame->setText(t("cbSuspendFrame"));
    ui->labelRecordTime->setText(t("labelRecordTime") + ":");
    ui->labelpathlabel->setText(t("labelpathlabel"));
    ui->btnChange->setText(t("btnChange"));
    ui->btnOpen->setText(t("btnOpen"));

    ui->btnRecordSetting->setIcon(QIcon(":/label/label/icon_pingmsz.png"));
    ui->cbStartPaintTool->setStyleSheet(kCheckBoxStyle);
    ui->cbSuspendFrame->setStyleSheet(kCheckBoxStyle);
    ui->labelRecordTime->setStyleSheet("font-size:16px;color:#FFFFFF;");
    ui->labelRecordTimeKeep->setStyleSheet("font-size:36px;color: #2888FF;");
    ui->labelpathlabel->setStyleSheet("font-size:14px;color:#FFFFFFFF;");
    ui->editPath->setText(savePath);
    ui->editPath->setStyleSheet("QLineEdit {font-size: 14px;border: 1px solid #333333;border-radius: 2px;"
                                "color: #DADADA;padding: 0 8px;background: #161616;}");

    // A change of language while recording keeps the recording's state on
    // screen: its looks in the new language and the time counted so far.
    ui->btnStopRecord->setText(t("btnStopRecord"));
    // Idle covers 0 and 4: the counted time resets to zero and the idle looks are restored.
    switch (status) {
    case 1:
        applyRecordingLook();
        break;
    case 2:
        applyPausedLook();
        break;
    default:
        seconds = 0;
        applyIdleLook();
        break;
    }
    ui->labelRecordTimeKeep->setText(durationText());
}

void ScreenRecordWidget::onReceivedSetting(QString)
{
    if (!capture)
        return;
    // A stored value that is missing, not a number or out of range gives the
    // default, and the panel shows what will be recorded.
    const auto stored = [](const char *key, int last, int fallback) {
        bool ok = false;
        const int value = readSetting(QLatin1String(key), QString()).toString().trimmed().toInt(&ok);
        return ok && value >= 0 && value <= last ? value : fallback;
    };
    const int audio = stored("Other/AUDIO_FROM", AudioNone, AllAudio);
    checkRadioByValue(ui->widgetAudioParam, "audio_from", audio);
    capture->setAudioSource(audio);
    const int quality = stored("Other/IMAGE_QUALITY", QualityOrigin, QualityHigh);
    checkRadioByValue(ui->widgetQualityParam, "image_quality", quality);
    capture->setImageQuality(quality);
    const int format = stored("Other/RECORD_FORMAT", FormatFlv, FormatMp4);
    checkRadioByValue(ui->widgetFormatParam, "record_format", format);
    capture->setRecordFormat(format);
}

void ScreenRecordWidget::checkRadioByValue(QWidget *group, const char *property, int value)
{
    // The search is recursive. The first radio whose property equals value is checked; when none
    // matches, the group keeps its current choice.
    const auto radios = group->findChildren<QRadioButton *>();
    for (QRadioButton *rb : radios) {
        if (rb->property(property).toInt() == value) {
            rb->setChecked(true);
            return;
        }
    }
}

// ---------------------------------------------------------------- options

#define SR_OPTION_SLOT(slotName, setter, key, value)                                           \
    void ScreenRecordWidget::slotName(bool checked)                                            \
    {                                                                                          \
        if (!capture || !checked)                                                              \
            return;                                                                            \
        capture->setter(value);                                                                \
        writeSetting(key, value);                                                              \
    }

// Each slot acts only on clicked(true): Capture gets the value first, and then the value is
// stored. Without a Capture nothing is stored either.
SR_OPTION_SLOT(on_rbAllAudio_clicked, setAudioSource, "Other/AUDIO_FROM", 0)
SR_OPTION_SLOT(on_rbSysAudio_clicked, setAudioSource, "Other/AUDIO_FROM", 1)
SR_OPTION_SLOT(on_rbAudioNone_clicked, setAudioSource, "Other/AUDIO_FROM", 3)
SR_OPTION_SLOT(on_rbAudioMic_clicked, setAudioSource, "Other/AUDIO_FROM", 2)
SR_OPTION_SLOT(on_rbQualityStandard_clicked, setImageQuality, "Other/IMAGE_QUALITY", 0)
SR_OPTION_SLOT(on_rbQualityHigh_clicked, setImageQuality, "Other/IMAGE_QUALITY", 1)
SR_OPTION_SLOT(on_rbQualityOrigin_clicked, setImageQuality, "Other/IMAGE_QUALITY", 2)
SR_OPTION_SLOT(on_rbFormatFlv_clicked, setRecordFormat, "Other/RECORD_FORMAT", 2)
SR_OPTION_SLOT(on_rbFormatAvi_clicked, setRecordFormat, "Other/RECORD_FORMAT", 0)
SR_OPTION_SLOT(on_rbFormatMp4_clicked, setRecordFormat, "Other/RECORD_FORMAT", 1)

#undef SR_OPTION_SLOT

// ---------------------------------------------------------------- looks

void ScreenRecordWidget::applyButtonLooks(const char *startKey, const QString &startStyle,
                                          const char *startIcon, bool recording)
{
    ui->btnStartRecord->setText(langText("ScreenRecord", startKey));
    ui->btnStartRecord->setStyleSheet(startStyle);
    ui->btnStartRecord->setIcon(QIcon(QString::fromLatin1(startIcon)));
    // Stop is enabled only while recording or paused.
    ui->btnStopRecord->setEnabled(recording);
    ui->btnStopRecord->setStyleSheet(recording ? kRecordingStopStyle : kIdleStopStyle);
    ui->btnStopRecord->setIcon(QIcon(recording ? QStringLiteral(":/label/label/icon_pingmlzt02.png")
                                               : QStringLiteral(":/label/label/icon_pingmlzt01.png")));
}

void ScreenRecordWidget::applyIdleLook()
{
    applyButtonLooks("btnStartRecord", kIdleStartStyle, ":/label/label/icon_pingmlk.png", false);
}

void ScreenRecordWidget::applyRecordingLook()
{
    applyButtonLooks("btnPauseRecord", kRecordingStartStyle, ":/label/label/icon_pingmzt.png", true);
}

void ScreenRecordWidget::applyPausedLook()
{
    // Paused: the start button offers to continue, in the idle colours, while Stop stays enabled
    // and red.
    applyButtonLooks("btnNextRecord", kIdleStartStyle, ":/label/label/icon_pingmlk.png", true);
}

QString ScreenRecordWidget::durationText() const
{
    // Same format as clockText, applied to the counted seconds.
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg((seconds % 3600) / 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// ---------------------------------------------------------------- flow

void ScreenRecordWidget::connectEngine()
{
    if (!capture)
        return;
    CapturePrivate *engine = capture->engine();
    // Every report of the engine goes to a slot of this panel. The destructor disconnects all of
    // them at once.
    connect(engine, &CapturePrivate::recordingSaved, this, &ScreenRecordWidget::onStopFinished);
    connect(engine, &CapturePrivate::failedWith, this, &ScreenRecordWidget::onStopFailed);
    connect(engine, &CapturePrivate::soundMissing, this, &ScreenRecordWidget::onSoundMissing);
    connect(engine, &CapturePrivate::soundPartMissing, this, &ScreenRecordWidget::onSoundPartMissing);
    connect(engine, &CapturePrivate::partKept, this, &ScreenRecordWidget::onPartKept);
    connect(engine, &CapturePrivate::screenStopped, this, &ScreenRecordWidget::onScreenStopped);
    connect(engine, &CapturePrivate::leftoverSaved, this, &ScreenRecordWidget::onLeftoverSaved);
    connect(engine, &CapturePrivate::leftoverKept, this, &ScreenRecordWidget::onLeftoverKept);
}

void ScreenRecordWidget::on_btnStartRecord_clicked()
{
    if (!capture)
        return;
    // The click only asks for permission; recording needs a second click once permission is
    // granted.
    if (!capture->checkPermission()) {
        capture->requestPermission();
        return;
    }
    // The area frame dialog is made on the first start only, without a parent, and reused
    // afterwards.
    if (!areaDialog) {
        areaDialog = new AreaDialog;
        connect(areaDialog, &AreaDialog::areaChanged, this, &ScreenRecordWidget::onAreaChanged);
        areaDialog->hide();
    }

    switch (status) {
    case 2: // resume
        status = 1;
        // Routing is refreshed before each resume, before capture starts again.
        capture->refreshRouting();
        capture->start();
        applyRecordingLook();
        break;
    case 1: // pause
        status = 2;
        capture->pause();
        applyPausedLook();
        break;
    case 0:
    case 4:
        // starting guards against a second start while an area choice or a countdown is pending.
        if (starting)
            return;
        // Cleared here and set only by the no-sound question, so a warning given for an earlier
        // recording does not silence this one's sound reports.
        soundKnownMissing = false;
        if (!ui->rbAudioNone->isChecked() && !confirmRecordingWithoutSound())
            return;
        starting = true;
        // Reports kept from an earlier recording are dropped before a new one begins.
        interruption = CaptureFailure();
        soundSpans.clear();
        soundPartSpans.clear();
        capture->prepareAudioDevice(QString(), QString());
        capture->setSavePath(savePath);
        if (ui->rbAreaRecord->isChecked()) {
            // For an area recording, the start continues in onChooseConfirm or ends in
            // onChooseCancel; starting stays set until then.
            QTimer::singleShot(150, this, [this]() { snipChoose.startChoose(); });
        } else {
            capture->setRecordMode(0);
            countdownAndStart();
        }
        // A new start is announced to the floating window and listeners only from onStartResult.
        return;
    default:
        break;
    }
    // Only pause and resume reach this point.
    suspendedWindow->onFunClicked(status);
    emit recordStatus(status);
}

void ScreenRecordWidget::onChooseConfirm(QRectF rect)
{
    // A confirmation that arrives when no start is pending is ignored.
    if (!capture || !starting)
        return;
    // Unrounded: a window picked at a scale factor may begin or end inside a
    // point, and the recording must hold exactly its pixels.
    CaptureArea area;
    area.x = rect.x();
    area.y = rect.y();
    area.width = rect.width();
    area.height = rect.height();
    capture->setArea(area);
    capture->setRecordMode(1);
    // The frame goes around every point the area touches, so that it stays
    // outside the area's pixels.
    const QRect frame = rect.toAlignedRect();
    QTimer::singleShot(200, this, [this, frame]() {
        // starting is tested again because it may have been cleared during the 200 ms wait.
        if (!starting)
            return;
        countdownFrameRect = frame;
        countdownShowsFrame = true;
        countdownAndStart();
    });
}

void ScreenRecordWidget::onChooseCancel()
{
    starting = false;
}

void ScreenRecordWidget::countdownAndStart()
{
    // An existing countdown means one is already running; a second call does nothing.
    if (!capture || countdown)
        return;
    countdown = new CountdownDialog(nullptr);
    countdown->setModal(true);
    countdown->show();
    countdownFrame = 0;
    countdownTimer.start();
    // The engine is prepared while the countdown plays.
    capture->prepareStart();
}

void ScreenRecordWidget::onCountdownTick()
{
    if (!countdown) {
        countdownTimer.stop();
        return;
    }
    // Frame n shows the image whose number is n padded to five digits, so frame 7 gives
    // "daojishi_00007.png".
    if (countdownFrame < kCountdownFrames) {
        countdown->showImage(QDir::toNativeSeparators(
            QStringLiteral(":") + QStringLiteral("/Images/countdown")
            + QStringLiteral("/daojishi_%1.png").arg(countdownFrame, 5, 10, QLatin1Char('0'))));
        ++countdownFrame;
        return;
    }
    // On the tick after the 75th frame, the countdown ends and recording begins.
    finishCountdown();
}

void ScreenRecordWidget::finishCountdown()
{
    countdownTimer.stop();
    if (countdown) {
        countdown->hide();
        countdown->deleteLater();
        countdown = nullptr;
    }

    capture->switchRecordType();
    // A hide setting that is not 0 asks for the main window to be minimised before capture starts.
    if (readSetting("Record/hide", 0).toInt() != 0)
        emit SetMainWindowMin();
    emit start();
    capture->start();
    // Success is reported at once: this is the only path into onStartResult shown here.
    onStartResult(QStringLiteral("succ"));
    // The frame is shown only for area recordings, since countdownShowsFrame is set only by
    // onChooseConfirm.
    if (countdownShowsFrame && areaDialog) {
        areaDialog->setShowFrame(countdownFrameRect.x(), countdownFrameRect.y(),
                                 countdownFrameRect.width(), countdownFrameRect.height());
        areaDialog->show();
    }
    countdownShowsFrame = false;
}

void ScreenRecordWidget::cancelCountdown()
{
    countdownTimer.stop();
    if (countdown) {
        countdown->hide();
        countdown->deleteLater();
        countdown = nullptr;
    }
    countdownShowsFrame = false;
    // Clearing starting lets the next Start click begin afresh.
    starting = false;
    if (capture)
        capture->cancelStart();
    qDebug() << "start cancelled during the countdown";
}

void ScreenRecordWidget::onStartResult(QString result)
{
    qDebug() << "onStartResult" << result;
    if (result == QLatin1String("succ")) {
        // The floating window appears only when its checkbox is ticked.
        if (ui->cbSuspendFrame->isChecked())
            suspendedWindow->show();
        // Any earlier duration timer is killed first, so only one ever ticks.
        if (durationTimerId >= 0)
            killTimer(durationTimerId);
        // Read often, so the time shown at any moment is the recorded one
        // to within half a second, not up to a second behind.
        durationTimerId = startTimer(100);
        seconds = 0;
        ui->labelRecordTimeKeep->setText(QStringLiteral("00:00:00"));
        status = 1;
        applyRecordingLook();
        // The option columns stay locked until Stop.
        setOptionsLocked(true);
        suspendedWindow->onFunClicked(1);
        emit recordStatus(1);
    }
    // starting is cleared whatever the result was.
    starting = false;
}

void ScreenRecordWidget::timerEvent(QTimerEvent *event)
{
    // Only the duration timer is handled here; other timers go to the base class.
    if (event->timerId() == durationTimerId && capture)
        onReceivedDuration(QString());
    QWidget::timerEvent(event);
}

void ScreenRecordWidget::onReceivedDuration(QString)
{
    // The time shown is what the file will hold, as the engine counts it
    // from the frames it records, to the nearest second: counting timer
    // ticks while a segment runs drifted from the file by up to a second
    // at every pause, and counted the wait for each resume's first frame.
    if ((status == 1 || status == 2) && capture)
        seconds = int((capture->engine()->recordedMs() + 500) / 1000);
    const QString text = durationText();
    // Comparing texts keeps settime from firing on all ten ticks of each second.
    if (text == ui->labelRecordTimeKeep->text())
        return;
    emit settime(text);
    ui->labelRecordTimeKeep->setText(text);
}

void ScreenRecordWidget::on_btnStopRecord_clicked()
{
    // During the countdown, Stop cancels the start instead of stopping a recording.
    if (countdown) {
        cancelCountdown();
        return;
    }
    if (!capture || status == 0 || status == 4)
        return;
    if (areaDialog)
        areaDialog->hide();
    // pendingStops counts stops whose file has not been reported. Each saved or failed report
    // takes one off, and waitForStopOutcome waits on it.
    ++pendingStops;
    capture->stop();
    if (durationTimerId >= 0) {
        killTimer(durationTimerId);
        durationTimerId = -1;
    }
    // The panel is idle at once, while the file is still being written.
    status = 0;
    suspendedWindow->onFunClicked(4);
    applyIdleLook();
    // Until the engine reports the file, the panel says it is being saved.
    ui->labelRecordTimeKeep->setText(panelText("saving", "Saving..."));
    qDebug() << "Recording time:" << seconds;
    seconds = 0;
    suspendedWindow->onReceiveDuration(QStringLiteral("00:00:00"));
    // The saved notice waits for the engine's report of the finished file.
    emit SetMainWindowMax();
    setOptionsLocked(false);
    emit recordStatus(0);
}

void ScreenRecordWidget::onStopFinished(QString filePath)
{
    if (pendingStops > 0)
        --pendingStops;
    // "Saving..." is replaced only when no other stop is pending and no new recording has started.
    if (pendingStops == 0 && status == 0)
        ui->labelRecordTimeKeep->setText(QStringLiteral("00:00:00"));
    qDebug() << "recording saved:" << filePath;
    QStringList paragraphs;
    QString title;
    // interruption is set by onScreenStopped when the capture ended by itself.
    if (interruption.cause != CaptureFailure::None) {
        title = panelText("stoppedTitle", "Recording stopped");
        paragraphs << failureParagraphs(interruption);
        paragraphs << panelText("savedAs", "What was recorded up to then was saved as %1.")
                          .arg(elidedPath(filePath));
    }
    // Each span of the recording without its sound, or without one source
    // of all sound, in the same words.
    struct Words
    {
        const char *none, *noneText, *from, *fromText, *between, *betweenText;
    };
    // A span list holds from/to seconds in pairs and then the total as its last entry; fewer than
    // 3 entries means no gap. [0,30,30] says no sound, [12,30,30] says none from 00:00:12 on, and
    // [5,9,30] says between. Nothing is said when the user already chose to record without sound.
    const auto tellSpans = [&](const QVariantList &spans, const Words &w) {
        if (spans.size() < 3 || soundKnownMissing)
            return;
        if (title.isEmpty())
            title = panelText("soundTitle", "Saved without all of its sound");
        const int total = spans.last().toInt();
        // The loop stops before the last entry, so the total is never read as a span start.
        for (int i = 0; i + 1 < spans.size() - 1; i += 2) {
            const int from = spans.at(i).toInt(), to = spans.at(i + 1).toInt();
            if (from <= 0 && to >= total)
                paragraphs << panelText(w.none, w.noneText);
            else if (to >= total)
                paragraphs << panelText(w.from, w.fromText).arg(clockText(from));
            else
                paragraphs << panelText(w.between, w.betweenText).arg(clockText(from), clockText(to));
        }
    };
    tellSpans(soundSpans, {"soundNone", "The file has no sound.", "soundFrom",
                           "The file has no sound from %1 on.", "soundBetween",
                           "The file has no sound from %1 to %2."});
    // A part with no report gives an empty list, which says nothing.
    tellSpans(soundPartSpans.value("computer"),
              {"computerSoundNone", "The file has no computer sound.", "computerSoundFrom",
               "The file has no computer sound from %1 on.", "computerSoundBetween",
               "The file has no computer sound from %1 to %2."});
    tellSpans(soundPartSpans.value("microphone"),
              {"microphoneSoundNone", "The file has no microphone sound.", "microphoneSoundFrom",
               "The file has no microphone sound from %1 on.", "microphoneSoundBetween",
               "The file has no microphone sound from %1 to %2."});
    // What is missing from the file is the more urgent news: its folder is
    // the one offered.
    QString folder = QFileInfo(filePath).absolutePath();
    // Part loss replaces a sound title but not the interruption's title, which came first.
    if (partLost.cause != CaptureFailure::None) {
        if (title.isEmpty() || interruption.cause == CaptureFailure::None)
            title = panelText("partTitle", "Saved without part of the recording");
        paragraphs << partParagraphs(partLost);
        if (interruption.cause == CaptureFailure::None)
            paragraphs << panelText("partSavedAs", "The rest was saved as %1.").arg(elidedPath(filePath));
        if (!partLost.keptFolder.isEmpty())
            folder = partLost.keptFolder;
    } else if (!paragraphs.isEmpty() && interruption.cause == CaptureFailure::None) {
        paragraphs << panelText("savedAsPlain", "It was saved as %1.").arg(elidedPath(filePath));
    }
    // Every report is cleared, so the next recording starts with none.
    interruption = CaptureFailure();
    partLost = CaptureFailure();
    soundSpans.clear();
    soundPartSpans.clear();
    // Any paragraph turns the quiet saved strip into a message box.
    if (!paragraphs.isEmpty()) {
        emit recordingSaved(filePath);
        showMessage(title, paragraphs, folder);
        return;
    }
    if (haveSaveWidget) {
        // Shown again while still up: restart its two seconds.
        if (haveSaveWidget->isVisible())
            haveSaveWidget->hide();
        haveSaveWidget->show();
        haveSaveWidget->raise();
    }
    emit recordingSaved(filePath);
}

void ScreenRecordWidget::onStopFailed(const CaptureFailure &failure)
{
    if (pendingStops > 0)
        --pendingStops;
    if (pendingStops == 0 && status == 0)
        ui->labelRecordTimeKeep->setText(QStringLiteral("00:00:00"));
    qDebug() << "recording failed:" << failure.text();
    QStringList paragraphs;
    // The screen capture that ended is the cause; that nothing could be joined
    // follows from it.
    if (interruption.cause != CaptureFailure::None && failure.cause == CaptureFailure::NothingRecorded) {
        CaptureFailure told = interruption;
        told.keptFolder = failure.keptFolder;
        paragraphs = failureParagraphs(told);
    } else {
        if (interruption.cause != CaptureFailure::None)
            paragraphs << failureParagraphs(interruption);
        paragraphs << failureParagraphs(failure);
    }
    if (partLost.cause != CaptureFailure::None)
        paragraphs << partParagraphs(partLost);
    interruption = CaptureFailure();
    partLost = CaptureFailure();
    soundSpans.clear();
    soundPartSpans.clear();
    // recordingFailed also ends waitForStopOutcome's loop.
    emit recordingFailed(failure.text());
    showMessage(panelText("saveFailTitle", "Recording not saved"), paragraphs, failure.keptFolder);
}

void ScreenRecordWidget::onSoundMissing(const QVariantList &spans)
{
    soundSpans = spans;
}

void ScreenRecordWidget::onSoundPartMissing(const QString &part, const QVariantList &spans)
{
    // Kept by part name; onStopFinished reads the "computer" and "microphone" entries.
    soundPartSpans[part] = spans;
}

void ScreenRecordWidget::onPartKept(const CaptureFailure &failure)
{
    qDebug() << "part of the recording kept aside:" << failure.text();
    partLost = failure;
}

void ScreenRecordWidget::onScreenStopped(const CaptureFailure &failure)
{
    qDebug() << "screen capture stopped:" << failure.text();
    // Set before the stop, so the file's report finds the cause already recorded.
    interruption = failure;
    // The same stop as the user's: the time stops, and what was recorded is
    // joined into the file.
    if (status == 1 || status == 2)
        on_btnStopRecord_clicked();
}

void ScreenRecordWidget::onLeftoverSaved(QString filePath)
{
    QStringList paragraphs{panelText("leftoverSaved", "A recording that was cut off earlier has been saved as %1.")
                               .arg(elidedPath(filePath))};
    QString folder = QFileInfo(filePath).absolutePath();
    if (partLost.cause != CaptureFailure::None) {
        paragraphs << partParagraphs(partLost);
        if (!partLost.keptFolder.isEmpty())
            folder = partLost.keptFolder;
        // Consumed here, so this part loss is not told again with the next recording.
        partLost = CaptureFailure();
    }
    showMessage(panelText("leftoverTitle", "Earlier recording saved"), paragraphs, folder);
}

void ScreenRecordWidget::onLeftoverKept(const CaptureFailure &failure)
{
    QStringList paragraphs{panelText("leftoverKept", "A recording that was cut off earlier could not be saved.")};
    paragraphs << failureParagraphs(failure);
    showMessage(panelText("leftoverTitle", "Earlier recording"), paragraphs, failure.keptFolder);
}

void ScreenRecordWidget::onQuitRequested()
{
    // Ending the program is a Stop: the countdown is dropped, a running
    // recording is saved while the panel shows that it is.
    if (countdown)
        cancelCountdown();
    if (status == 1 || status == 2)
        on_btnStopRecord_clicked();
}

QString ScreenRecordWidget::elidedPath(const QString &path) const
{
    // Paths have no place to wrap: a long one loses its middle, keeping the
    // start of the folder and the file's name.
    QFont font = this->font();
    // Measured at 14 px, the size used for the message text.
    font.setPixelSize(14);
    return QFontMetrics(font).elidedText(QDir::toNativeSeparators(path), Qt::ElideMiddle,
                                         kMessageTextWidth - 20);
}

QStringList ScreenRecordWidget::failureParagraphs(const CaptureFailure &failure) const
{
    QStringList out;
    switch (failure.cause) {
    case CaptureFailure::None:
        break;
    case CaptureFailure::NothingRecorded:
        out << panelText("failNothingRecorded", "Nothing was recorded: the screen capture did not start.");
        break;
    case CaptureFailure::ScreenEnded:
        out << panelText("failScreenEnded", "The screen capture stopped by itself.");
        break;
    case CaptureFailure::NoSpace:
        out << panelText("failNoSpace", "There is no space left on the disk.");
        break;
    case CaptureFailure::NotWritable:
        // A path that is a folder is named itself; otherwise the folder that holds it is named.
        out << panelText("failNotWritable", "Files may not be written there: %1")
                   .arg(elidedPath(QFileInfo(failure.file).isDir() ? failure.file
                                                                  : QFileInfo(failure.file).absolutePath()));
        break;
    case CaptureFailure::FolderMissing:
        out << panelText("failFolderMissing", "The save folder %1 is missing and could not be created.")
                   .arg(elidedPath(failure.file));
        break;
    case CaptureFailure::FileTooLarge:
        out << panelText("failFileTooLarge", "The file grew past the size the system allows.");
        break;
    case CaptureFailure::JoinFailed:
        out << panelText("failJoin", "The recorded parts could not be joined into one file.");
        break;
    case CaptureFailure::PartFailed:
        out << panelText("failPart", "A recorded part could not be made into a segment of the file.");
        break;
    }
    if (!failure.detail.isEmpty())
        out << panelText("failDetail", "Details: %1").arg(elidedPath(failure.detail));
    if (!failure.keptFolder.isEmpty())
        out << panelText("failKept", "What was recorded is kept in %1.").arg(elidedPath(failure.keptFolder));
    return out;
}

QStringList ScreenRecordWidget::partParagraphs(const CaptureFailure &failure) const
{
    CaptureFailure why = failure;
    // Cleared in the copy so the cause's paragraphs leave out the general "kept in" line; the
    // part-specific line below replaces it.
    why.keptFolder.clear();
    QStringList out{panelText("partLost", "Part of the recording could not be saved.")};
    out << failureParagraphs(why);
    if (!failure.keptFolder.isEmpty())
        out << panelText("partKept", "That part is kept in %1.").arg(elidedPath(failure.keptFolder));
    return out;
}

void ScreenRecordWidget::showMessage(const QString &title, const QStringList &paragraphs,
                                     const QString &folder)
{
    const QString body = paragraphs.join(QLatin1Char('\n'));
    // Listeners get the message even while the program is quitting.
    emit messageShown(title, body);
    // A program that is ending asks nothing more; what was kept is offered
    // again at the next start.
    if (AppShutdown::instance()->isQuitting()) {
        qDebug() << title << body;
        return;
    }
    // The message box's own look, with these texts, a width that fits any
    // screen and, where something was kept, a button that opens its folder.
    MyMessageBox box(0, nullptr);
    box.setObjectName(QStringLiteral("saveFailedBox"));
    box.setProperty("folder", folder);
    // At most 560 px wide, with 500 px for the text label.
    box.setMaximumWidth(kMessageTextWidth + 120);
    if (QLabel *label = box.findChild<QLabel *>(QStringLiteral("labelTitle")))
        label->setText(title);
    if (QLabel *label = box.findChild<QLabel *>(QStringLiteral("labelBody"))) {
        label->setText(body);
        label->setWordWrap(true);
        label->setContentsMargins(30, 0, 30, 0);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setMaximumWidth(kMessageTextWidth + 60);
        label->setMinimumHeight(88);
        label->setMaximumHeight(QWIDGETSIZE_MAX);
        label->setToolTip(folder);
    }
    QPushButton *open = box.findChild<QPushButton *>(QStringLiteral("btnOK"));
    if (open) {
        // The open button appears only if the folder exists. Its existing connections to the box
        // are cut, so a click opens the folder instead of doing what the box wired it to.
        if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
            open->setText(panelText("btnOpen", "Open folder"));
            disconnect(open, nullptr, &box, nullptr);
            connect(open, &QPushButton::clicked, &box, [folder]() { DesktopOpener::openFolder(folder); });
        } else {
            open->hide();
            // The label named "label" that sits beside the button is hidden along with it.
            if (QWidget *gap = box.findChild<QLabel *>(QStringLiteral("label")))
                gap->hide();
        }
    }
    if (QPushButton *button = box.findChild<QPushButton *>(QStringLiteral("btnBack")))
        button->setText(panelText("saveFailOk", "OK"));
    box.adjustSize();
    // Modal: exec runs a nested event loop until the box closes.
    box.exec();
}

// Without a sound device (no sound server reachable) the recording can only
// hold the picture: say so before the countdown, and let the user go on or
// stop here.
bool ScreenRecordWidget::confirmRecordingWithoutSound()
{
    if (OCinterface::instance()->hasSoundInput())
        return true;
    MyMessageBox box(0, nullptr);
    box.setObjectName(QStringLiteral("noSoundBox"));
    if (QLabel *label = box.findChild<QLabel *>(QStringLiteral("labelTitle")))
        label->setText(langText("ScreenRecord", "noSoundTitle"));
    if (QLabel *label = box.findChild<QLabel *>(QStringLiteral("labelBody"))) {
        label->setText(langText("ScreenRecord", "noSoundBody"));
        label->setContentsMargins(30, 0, 30, 0);
        label->setWordWrap(true);
    }
    if (QPushButton *button = box.findChild<QPushButton *>(QStringLiteral("btnOK")))
        button->setText(langText("ScreenRecord", "noSoundCancel"));
    if (QPushButton *button = box.findChild<QPushButton *>(QStringLiteral("btnBack")))
        button->setText(langText("ScreenRecord", "noSoundGoOn"));
    // The answer is also remembered, so that a recording the user knowingly started without sound
    // does not report its gaps afterwards.
    soundKnownMissing = box.exec() == 1;
    return soundKnownMissing;
}

bool ScreenRecordWidget::waitForStopOutcome(int timeoutMs)
{
    if (pendingStops <= 0)
        return true;
    QEventLoop loop;
    // The guard timer ends each loop run by the deadline even if no report arrives.
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Each saved or failed report quits the loop so the while condition is checked again; two
    // pending stops need two reports.
    auto c1 = connect(this, &ScreenRecordWidget::recordingSaved, &loop, [&loop]() { loop.quit(); });
    auto c2 = connect(this, &ScreenRecordWidget::recordingFailed, &loop, [&loop]() { loop.quit(); });
    QElapsedTimer clock;
    clock.start();
    while (pendingStops > 0 && clock.elapsed() < timeoutMs) {
        // At least 1 ms, so the guard is never started with zero or a negative time.
        guard.start(int(qMax<qint64>(1, timeoutMs - clock.elapsed())));
        // Clicks and keys are held back while waiting, so the user cannot start another action
        // meanwhile.
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    disconnect(c1);
    disconnect(c2);
    return pendingStops <= 0;
}

void ScreenRecordWidget::onAreaChanged(int x, int y, int width, int height)
{
    // These coordinates come from the area dialog in whole units, unlike the unrounded area set in
    // onChooseConfirm.
    qDebug() << "AreaChanged" << "x:" << x << "y:" << y << "width:" << width << "height:" << height;
    if (!capture)
        return;
    CaptureArea area;
    area.x = x;
    area.y = y;
    area.width = width;
    area.height = height;
    capture->setArea(area);
    capture->pause();
    capture->start();
}

void ScreenRecordWidget::onSuspendWidgetClicked(int type)
{
    // The floating window's codes are 1 and 2 for start, pause or resume, 4 for stop and 5 for the
    // drawing tool, the same values passed to its onFunClicked.
    switch (type) {
    case 1:
    case 2:
        on_btnStartRecord_clicked();
        break;
    case 4:
        on_btnStopRecord_clicked();
        break;
    case 5:
        onStartPaintTool();
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------- hotkeys

ScreenRecordWidget::HotKeyEntry ScreenRecordWidget::hotKeyEntry(int index)
{
    // Indices 0 to 2 stand for start, stop and drawing tool; any other index gives the drawing
    // tool's entry.
    switch (index) {
    case 0:
        return {"HotKey/start", "Option+F1", Qt::Key_F1, kStartSlot, &startHotKey};
    case 1:
        return {"HotKey/stop", "Option+F2", Qt::Key_F2, kStopSlot, &stopHotKey};
    default:
        return {"HotKey/painttool", "Option+F3", Qt::Key_F3, kPaintSlot, &paintToolHotKey};
    }
}

void ScreenRecordWidget::initHotKeys()
{
    for (int i = 0; i < 3; ++i) {
        const HotKeyEntry e = hotKeyEntry(i);
        QString text = readSetting(e.key, QString()).toString();
        // An empty setting gets the default, which is written back.
        if (text.isEmpty()) {
            text = QString::fromLatin1(e.defaultText);
            writeSetting(e.key, text);
        }
        registerHotKey(text, e.slot, *e.binding);
    }
}

void ScreenRecordWidget::registerHotKey(const QString &text, const char *slot, HotKeyBinding &binding)
{
    // "Option+F1" gives AltModifier and Key_F1. Text with no "+" or with more than one registers
    // nothing and leaves the binding unchanged.
    const QStringList parts = text.split('+', Qt::KeepEmptyParts, Qt::CaseSensitive);
    if (parts.size() != 2)
        return;
    binding.modifier = Qt::KeyboardModifier(modifierFromName(parts.at(0)));
    binding.key = Qt::Key(keyFromName(parts.at(1)));
    // This panel is the receiver, and slot is one of the encoded slot names above.
    HotKeyHelper::instance()->registerHotKey(binding.key, binding.modifier, this, slot);
}

void ScreenRecordWidget::onSetFunHotkey(Qt::Key key, Qt::KeyboardModifier modifier, int type)
{
    // The new texts go straight into the panel's ini file.
    QSettings settings(screenRecordSettingsFile(), QSettings::IniFormat);
    useSettingsCodec(settings);
    const HotKeyEntry entries[] = {hotKeyEntry(0), hotKeyEntry(1), hotKeyEntry(2)};
    HotKeyHelper *helper = HotKeyHelper::instance();
    if (type == 0) {
        // The registry holds one entry per key, so a changed binding may sit
        // on another hotkey's default key: take every changed binding off
        // first, then put the defaults on, or a later unregister would remove
        // a default that was just registered.
        bool changed[3] = {false, false, false};
        for (int i = 0; i < 3; ++i) {
            const HotKeyEntry &e = entries[i];
            // Example: start moved to F2 and stop to F1. Handled one at a time, start's F1
            // registration would replace stop's entry, and stop's later unregister of F1 would
            // then remove it. Removing every changed binding first avoids this.
            changed[i] = !(e.binding->key == e.defaultKey && e.binding->modifier == Qt::AltModifier);
            if (changed[i])
                helper->unregisterHotKey(e.binding->key, e.binding->modifier);
        }
        for (int i = 0; i < 3; ++i) {
            if (!changed[i])
                continue;
            const HotKeyEntry &e = entries[i];
            registerHotKey(QString::fromLatin1(e.defaultText), e.slot, *e.binding);
            settings.setValue(e.key, QString::fromLatin1(e.defaultText));
        }
        return;
    }
    if (type < 1 || type > 3)
        return;
    const HotKeyEntry &e = entries[type - 1];
    // An unchanged binding needs no work.
    if (e.binding->key == key && e.binding->modifier == modifier)
        return;
    // AltModifier with Key_F5 gives "Option+F5", the stored form.
    const QString text = modifierName(modifier) + "+" + keyName(key);
    // The old key is taken off before the new one goes on.
    helper->unregisterHotKey(e.binding->key, e.binding->modifier);
    registerHotKey(text, e.slot, *e.binding);
    settings.setValue(e.key, text);
}

void ScreenRecordWidget::onDrawPadExit()
{
    ui->cbStartPaintTool->setChecked(false);
    // Registering the same key again replaces its entry, so the drawing tool's hotkey is bound
    // afresh to its slot.
    registerHotKey(modifierName(paintToolHotKey.modifier) + "+" + keyName(paintToolHotKey.key), kPaintSlot,
                   paintToolHotKey);
}

// ---------------------------------------------------------------- drawing tool

void ScreenRecordWidget::onStartPaintTool()
{
    // Acts as a toggle: a ticked box hides the overlay, and an unticked one opens it.
    if (ui->cbStartPaintTool->isChecked()) {
        ui->cbStartPaintTool->setChecked(false);
        if (drawWidget)
            drawWidget->hide();
    } else {
        ui->cbStartPaintTool->setChecked(true);
        on_cbStartPaintTool_clicked(true);
    }
}

void ScreenRecordWidget::on_cbStartPaintTool_clicked(bool checked)
{
    if (!checked) {
        // Unticking the box puts the overlay away, as the hotkey does.
        if (drawWidget)
            drawWidget->hide();
        return;
    }
    if (!capture)
        return;
    qDebug() << "on_cbStartPaintTool_clicked";
    // The overlay is built on a later turn of the event loop, 15 ms on.
    QTimer::singleShot(15, this, [this]() {
        // Each opening draws on a fresh picture of the screen; the previous
        // overlay and its images are released rather than kept hidden.
        if (drawWidget)
            drawWidget->deleteLater();
        DrawWidget *overlay = new DrawWidget(nullptr);
        drawWidget = overlay;
        // A direct connection unticks the box within the closeSignal call itself.
        connect(overlay, &DrawWidget::closeSignal, this, [this]() {
            ui->cbStartPaintTool->setChecked(false);
        }, Qt::DirectConnection);
        overlay->show();
    });
}

void ScreenRecordWidget::on_cbSuspendFrame_clicked(bool checked)
{
    if (checked)
        suspendedWindow->show();
    else
        suspendedWindow->hide();
}

void ScreenRecordWidget::on_btnRecordSetting_clicked()
{
    // The dialog's construction applies the stored settings again. Its hotkey choices reach
    // onSetFunHotkey, and the dialog is deleted once exec returns.
    RecordSettingDialog *dialog = new RecordSettingDialog(capture, this);
    connect(dialog, &RecordSettingDialog::setRecordHotKey, this, &ScreenRecordWidget::onSetFunHotkey);
    dialog->exec();
    delete dialog;
}

// ---------------------------------------------------------------- save folder

void ScreenRecordWidget::on_btnChange_clicked()
{
    // The folder cannot change while a recording is running or paused.
    if (status != 0 && status != 4) {
        qDebug() << "录屏中";
        return;
    }
    const QString dir = QFileDialog::getExistingDirectory(this, QStringLiteral("选择存储路径"), savePath,
                                                          QFileDialog::ShowDirsOnly);
    // A cancelled dialog returns an empty string, so the old folder is kept, and it is still
    // written back.
    if (!dir.isEmpty())
        savePath = dir;
    ui->editPath->setText(savePath);
    writeSetting("Other/SavePath", savePath);
}

void ScreenRecordWidget::on_btnOpen_clicked()
{
    DesktopOpener::openFolder(savePath);
}

// ---------------------------------------------------------------- device lists

void ScreenRecordWidget::initDeviceViews()
{
    // The filters refresh a device list on each press, before its list opens.
    ui->cobInputDevice->installEventFilter(this);
    ui->cobOutputDevice->installEventFilter(this);
    ui->cobInputDevice->setView(new QListView(ui->cobInputDevice));
    ui->cobOutputDevice->setView(new QListView(ui->cobOutputDevice));
    // The device rows are hidden; the boxes are still filled whenever they are pressed.
    ui->widgetInput->hide();
    ui->widgetOutput->hide();
    ui->labelInputAudio->hide();
    ui->labelOutputAudio->hide();
}

bool ScreenRecordWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        if (watched == ui->cobInputDevice)
            refreshInputDevices();
        else if (watched == ui->cobOutputDevice)
            refreshOutputDevices();
    }
    // Returning false lets the combo box still receive the press and open its list.
    return false;
}

void ScreenRecordWidget::refreshInputDevices()
{
    fillDeviceBox(ui->cobInputDevice, OCinterface::instance()->inputDevices());
}

void ScreenRecordWidget::refreshOutputDevices()
{
    fillDeviceBox(ui->cobOutputDevice, OCinterface::instance()->outputDevices());
}
