#pragma once

#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QWidget>

#include "CaptureFailure.h"
#include "SnipChoose.h"

#include <QTimer>
#include <QMap>
#include <QVariantList>

namespace Ui { class ScreenRecordWidget; }

class AreaDialog;
class Capture;
class CountdownDialog;
class DrawWidget;
class HaveSaveWidget;
class QEvent;
class SuspendedWindow;

// One registered global hotkey of the panel.
struct HotKeyBinding
{
    Qt::Key key = Qt::Key_unknown;
    Qt::KeyboardModifier modifier = Qt::NoModifier;
};

// The recording panel: options, start/pause/resume/stop with the countdown
// and the elapsed time, the save folder, hotkeys and the drawing-tool toggle.
class ScreenRecordWidget : public QWidget
{
    Q_OBJECT

public:
    explicit ScreenRecordWidget(QWidget *parent = nullptr);
    ~ScreenRecordWidget() override;

    void delayedInit();
    int currentStatus() const { return status; }
    void setStatus(int value);
    void setOptionsLocked(bool locked);
    bool isAvailable() const { return true; }

    // Read-only views for the main window and for tests.
    QString currentSavePath() const { return savePath; }
    int elapsedSeconds() const { return seconds; }
    bool isStarting() const { return starting; }
    bool isCountingDown() const { return countdown != nullptr; }
    HotKeyBinding hotKey(int type) const;
    SuspendedWindow *floatingBox() const { return suspendedWindow; }
    HaveSaveWidget *savedNotice() const { return haveSaveWidget; }
    AreaDialog *areaFrame() const { return areaDialog; }
    SnipChoose *areaChooser() { return &snipChoose; }
    DrawWidget *drawingOverlay() const;

    // Blocks (running events) until the engine has reported the outcome of
    // the stop in flight, at most timeoutMs. Returns false on time-out.
    bool waitForStopOutcome(int timeoutMs);

signals:
    void recordStatus(int status);
    void SetMainWindowMin();
    void SetMainWindowMax();
    void start();
    void settime(QString time);
    // The outcome of a stop as the panel showed it: the finished file, or a
    // failure with its reason (which names where the segments were kept).
    void recordingSaved(QString filePath);
    void recordingFailed(QString reason);
    // A message box the panel put up, for whoever watches it (tests): its
    // object name is "saveFailedBox" and it carries the folder it offers to
    // open in its "folder" property.
    void messageShown(QString title, QString body);

public slots:
    void initText();

private slots:
    void onReceivedSetting(QString info);
    void onReceivedDuration(QString duration);
    void onSuspendWidgetClicked(int type);
    void onSetFunHotkey(Qt::Key key, Qt::KeyboardModifier modifier, int type);
    // Unticks the drawing tool's box and registers its hotkey again.
    void onDrawPadExit();
    void onStartPaintTool();
    void onStartResult(QString result);
    void onChooseConfirm(QRectF rect);
    void onChooseCancel();
    void onAreaChanged(int x, int y, int width, int height);
    void on_btnStartRecord_clicked();
    void on_btnStopRecord_clicked();
    void on_rbAllAudio_clicked(bool checked);
    void on_rbSysAudio_clicked(bool checked);
    void on_rbAudioNone_clicked(bool checked);
    void on_rbAudioMic_clicked(bool checked);
    void on_rbQualityStandard_clicked(bool checked);
    void on_rbQualityHigh_clicked(bool checked);
    void on_rbQualityOrigin_clicked(bool checked);
    void on_rbFormatFlv_clicked(bool checked);
    void on_rbFormatAvi_clicked(bool checked);
    void on_rbFormatMp4_clicked(bool checked);
    void on_cbSuspendFrame_clicked(bool checked);
    void on_btnRecordSetting_clicked();
    void on_cbStartPaintTool_clicked(bool checked);
    void on_btnChange_clicked();
    void on_btnOpen_clicked();

    // Reports of the engine.
    void onStopFinished(QString filePath);
    void onStopFailed(const CaptureFailure &failure);
    void onSoundMissing(const QVariantList &spans);
    void onSoundPartMissing(const QString &part, const QVariantList &spans);
    void onPartKept(const CaptureFailure &failure);
    void onScreenStopped(const CaptureFailure &failure);
    void onLeftoverSaved(QString filePath);
    void onLeftoverKept(const CaptureFailure &failure);
    void onQuitRequested();
    void onCountdownTick();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    void initWidgets();
    void initCapture();
    void initHotKeys();
    void initSuspendedWindow();
    void initDeviceViews();
    void refreshInputDevices();
    void refreshOutputDevices();
    void connectEngine();
    void checkRadioByValue(QWidget *group, const char *property, int value);
    void registerHotKey(const QString &text, const char *slot, HotKeyBinding &binding);
    // One of the three hotkeys (0 start, 1 stop, 2 drawing tool): its
    // settings key, default, receiver slot and binding.
    struct HotKeyEntry
    {
        const char *key;
        const char *defaultText;
        Qt::Key defaultKey;
        const char *slot;
        HotKeyBinding *binding;
    };
    HotKeyEntry hotKeyEntry(int index);
    void countdownAndStart();
    void finishCountdown();
    void cancelCountdown();
    // False when the user cancels a recording that could have no sound.
    bool confirmRecordingWithoutSound();
    void applyButtonLooks(const char *startKey, const QString &startStyle, const char *startIcon,
                          bool recording);
    void applyIdleLook();
    void applyRecordingLook();
    void applyPausedLook();
    QString durationText() const;
    void showMessage(const QString &title, const QStringList &paragraphs, const QString &folder);
    QStringList failureParagraphs(const CaptureFailure &failure) const;
    QStringList partParagraphs(const CaptureFailure &failure) const;
    QString elidedPath(const QString &path) const;

    Ui::ScreenRecordWidget *ui;
    Capture *capture = nullptr;
    AreaDialog *areaDialog = nullptr;
    SuspendedWindow *suspendedWindow = nullptr;
    HaveSaveWidget *haveSaveWidget = nullptr;
    int durationTimerId = -1;
    int status = 0;
    HotKeyBinding startHotKey;
    HotKeyBinding stopHotKey;
    HotKeyBinding paintToolHotKey;
    bool starting = false;
    QString savePath;
    int seconds = 0;
    SnipChoose snipChoose;
    QPointer<DrawWidget> drawWidget;

    // Stops whose outcome the engine has not reported yet.
    int pendingStops = 0;

    // The countdown plays from a timer, so hotkeys and the floating box keep
    // working while it runs; a Stop meanwhile cancels the start.
    CountdownDialog *countdown = nullptr;
    QTimer countdownTimer;
    int countdownFrame = 0;
    bool countdownShowsFrame = false;
    QRect countdownFrameRect;

    // What the engine told about the recording being stopped, shown together
    // with its outcome.
    QVariantList soundSpans;
    QMap<QString, QVariantList> soundPartSpans; // "computer", "microphone"
    // The user chose to record without sound: no need to tell them after.
    bool soundKnownMissing = false;
    CaptureFailure interruption;
    // A part left out of the file about to be reported saved.
    CaptureFailure partLost;
};
