#include "OCinterface.h"

#include <QWidget>

// Each group below is filled in by the subsystem that owns the service behind it.

OCinterface *OCinterface::instance()
{
    // Never destroyed: the routing object it owns lives until the process ends.
    static OCinterface *s_instance = new OCinterface;
    return s_instance;
}

OCinterface::OCinterface()
{
}

// ---- privacy ----
int OCinterface::micPermissionStatus() { return 0; }
int OCinterface::cameraPermissionStatus() { return 0; }
void OCinterface::requestMicPermission() {}
bool OCinterface::isScreenCaptureAllowed() { return true; }
void OCinterface::triggerScreenCapturePrompt() {}
bool OCinterface::checkAccessibility() { return true; }
void OCinterface::openMicPrivacySettings() {}
void OCinterface::openScreenCapturePrivacySettings() {}
void OCinterface::openAccessibilityPrivacySettings() {}
void OCinterface::openSecurityPreferences() {}

// ---- windows and panels ----
void OCinterface::setupWindowStyle(WId view) { Q_UNUSED(view); }
void OCinterface::setViewFrame(WId view, int x, int y, int width, int height)
{
    Q_UNUSED(view); Q_UNUSED(x); Q_UNUSED(y); Q_UNUSED(width); Q_UNUSED(height);
}
void OCinterface::showFloatingPanel(WId view) { Q_UNUSED(view); }
void OCinterface::showMaskPanel(WId view) { Q_UNUSED(view); }

// ---- keys and screen ----
void OCinterface::setHotKeyCallBack() {}
int OCinterface::macKeyCode(unsigned int qtKey) { Q_UNUSED(qtKey); return 9999; }
QPixmap OCinterface::grabMainScreen() { return QPixmap(); }

// ---- audio devices and routing ----
QString OCinterface::defaultInputDeviceName() { return QString(); }
QString OCinterface::defaultOutputDeviceName() { return QString(); }
QMap<QString, QString> OCinterface::inputDevices() { return {}; }
QMap<QString, QString> OCinterface::outputDevices() { return {}; }
bool OCinterface::isBlackHoleInstalled() { return false; }
bool OCinterface::loadSoundflowerKext() { return false; }
void OCinterface::prepareDevice(const QString &micName, const QString &outName)
{
    Q_UNUSED(micName); Q_UNUSED(outName);
}
void OCinterface::switchRecordType(int audioSource) { Q_UNUSED(audioSource); }
