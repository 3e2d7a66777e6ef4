/*
 * Routes each privacy query through one process-wide backend, held in a shared pointer behind a
 * mutex. The first query creates the system backend if none was set, and PrivacySetBackend swaps
 * it, for instance for a MemoryPrivacyBackend in tests. The system backend grants everything and
 * reports no screen-capture gate. The in-memory backend returns its fields and records each
 * request, trust check and opened address.
 */
#include "Privacy.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMutex>
#include <QTimer>
#include <QUrl>

AVMediaType const AVMediaTypeAudio = "soun";
AVMediaType const AVMediaTypeVideo = "vide";

namespace {
QMutex g_backendMutex;
std::shared_ptr<PrivacyBackend> g_backend;
} // namespace

void PrivacySetBackend(std::shared_ptr<PrivacyBackend> backend)
{
    QMutexLocker lock(&g_backendMutex);
    g_backend = std::move(backend);
}

std::shared_ptr<PrivacyBackend> PrivacyCurrentBackend()
{
    // Callers get their own shared pointer, so a backend replaced in the meantime stays alive
    // until their call returns.
    QMutexLocker lock(&g_backendMutex);
    // The pointer is null after a reset, so PrivacySetBackend(nullptr) leads back here to a fresh
    // system backend.
    if (!g_backend)
        g_backend = std::make_shared<SystemPrivacyBackend>();
    return g_backend;
}

long AVCaptureDeviceAuthorizationStatusForMediaType(AVMediaType mediaType)
{
    return PrivacyCurrentBackend()->authorizationStatus(QString::fromLatin1(mediaType));
}

void AVCaptureDeviceRequestAccessForMediaType(AVMediaType mediaType,
                                              std::function<void(bool)> completion)
{
    // The backend is asked at once and synchronously; only the delivery of the answer is deferred.
    const bool granted = PrivacyCurrentBackend()->requestAccess(QString::fromLatin1(mediaType));
    if (!completion)
        return;
    // The answer comes later, never inside the call, as it does on macOS.
    if (QCoreApplication *app = QCoreApplication::instance())
        QTimer::singleShot(0, app, [completion, granted] { completion(granted); });
}

NSOperatingSystemVersion NSProcessInfoOperatingSystemVersion()
{
    NSOperatingSystemVersion v;
    PrivacyCurrentBackend()->osVersion(&v.majorVersion, &v.minorVersion, &v.patchVersion);
    return v;
}

bool NSProcessInfoIsOperatingSystemAtLeastVersion(NSOperatingSystemVersion version)
{
    const NSOperatingSystemVersion v = NSProcessInfoOperatingSystemVersion();
    // Compares component by component. For example, 13.0.0 against 12.5.9 is decided by the
    // majors, and 13.2.1 against 13.2.1 is true because equal patches count as at least.
    if (v.majorVersion != version.majorVersion)
        return v.majorVersion > version.majorVersion;
    if (v.minorVersion != version.minorVersion)
        return v.minorVersion > version.minorVersion;
    return v.patchVersion >= version.patchVersion;
}

bool AXIsProcessTrustedWithOptions(bool prompt)
{
    return PrivacyCurrentBackend()->processTrusted(prompt);
}

bool CGScreenCaptureIsGated()
{
    return PrivacyCurrentBackend()->screenCaptureGated();
}

bool SystemPreferencesOpenURL(const QString &url)
{
    return PrivacyCurrentBackend()->openURL(url);
}

// ---- Linux ----

long SystemPrivacyBackend::authorizationStatus(const QString &)
{
    return AVAuthorizationStatusAuthorized;
}

bool SystemPrivacyBackend::requestAccess(const QString &)
{
    return true;
}

void SystemPrivacyBackend::osVersion(long *major, long *minor, long *patch)
{
    *major = 13;
    *minor = 0;
    *patch = 0;
}

bool SystemPrivacyBackend::processTrusted(bool)
{
    return true;
}

bool SystemPrivacyBackend::screenCaptureGated()
{
    return false;
}

bool SystemPrivacyBackend::openURL(const QString &url)
{
    // No desktop here knows the macOS preference panes; only an address a
    // handler is registered for opens anything.
    return QDesktopServices::openUrl(QUrl(url));
}

// ---- in memory ----

long MemoryPrivacyBackend::authorizationStatus(const QString &mediaType)
{
    // Any type other than "soun", including unknown ones, is answered with videoStatus.
    return mediaType == QLatin1String("soun") ? audioStatus : videoStatus;
}

bool MemoryPrivacyBackend::requestAccess(const QString &mediaType)
{
    // Each call is appended, so duplicate requests appear as separate entries.
    accessRequests << mediaType;
    return accessAnswer;
}

void MemoryPrivacyBackend::osVersion(long *ma, long *mi, long *pa)
{
    *ma = major;
    *mi = minor;
    *pa = patch;
}

bool MemoryPrivacyBackend::processTrusted(bool prompt)
{
    trustPrompts << prompt;
    return trusted;
}

bool MemoryPrivacyBackend::screenCaptureGated()
{
    return gated;
}

bool MemoryPrivacyBackend::openURL(const QString &url)
{
    openedURLs << url;
    return true;
}
