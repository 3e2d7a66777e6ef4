#pragma once

#include <QMap>
#include <QPixmap>
#include <QString>
#include <QWidget>

class MRRecordManager;


// The process-wide bridge through which the Qt side reaches the native window,
// privacy, key-monitor and audio-device services of the platform layer.
// Every view argument is the native view of a Qt widget.
class OCinterface
{
public:
    static OCinterface *instance();

    // Privacy
    int micPermissionStatus();
    int cameraPermissionStatus();
    void requestMicPermission();
    bool isScreenCaptureAllowed();
    void triggerScreenCapturePrompt();
    bool checkAccessibility();
    void openMicPrivacySettings();
    void openScreenCapturePrivacySettings();
    void openAccessibilityPrivacySettings();
    void openSecurityPreferences();

    // Windows and panels
    void setupWindowStyle(WId view);
    void setViewFrame(WId view, int x, int y, int width, int height);
    void showFloatingPanel(WId view);
    void showMaskPanel(WId view);

    // Keys and screen
    void setHotKeyCallBack();
    int macKeyCode(unsigned int qtKey);
    QPixmap grabMainScreen();

    // Audio devices and routing
    QString defaultInputDeviceName();
    QString defaultOutputDeviceName();
    QMap<QString, QString> inputDevices();
    QMap<QString, QString> outputDevices();
    bool isBlackHoleInstalled();
    bool loadSoundflowerKext();
    void prepareDevice(const QString &micName, const QString &outName);
    void switchRecordType(int audioSource);
    // The loopback device "BlackHole 2ch" when the system has none; true when
    // it is there afterwards.
    bool provideLoopbackDevice();
    // Whether any sound input can be recorded from (false without a sound server).
    bool hasSoundInput();
    // At exit: the user's own default devices back, the aggregates and a
    // loopback device this program made removed.
    void restoreAudioDevices();

    MRRecordManager *recordManager() const { return m_recordManager; }

private:
    OCinterface();
    OCinterface(const OCinterface &) = delete;
    OCinterface &operator=(const OCinterface &) = delete;

    MRRecordManager *m_recordManager = nullptr;
};
