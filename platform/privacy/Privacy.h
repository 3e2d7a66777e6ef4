#pragma once

// Capture authorisation, accessibility trust, the screen-recording gate and
// the operating-system version, as the recorder asks for them on macOS.
//
// Linux has none of these gates: the default backend answers authorised,
// trusted and "no screen-recording gate" on a recent system version. Tests
// install a MemoryPrivacyBackend to reach every other answer.

#include "PrivacyBackend.h"

#include <QString>
#include <functional>
#include <memory>

using AVMediaType = const char *;
extern AVMediaType const AVMediaTypeAudio;
extern AVMediaType const AVMediaTypeVideo;

enum AVAuthorizationStatus {
    AVAuthorizationStatusNotDetermined = 0,
    AVAuthorizationStatusRestricted = 1,
    AVAuthorizationStatusDenied = 2,
    AVAuthorizationStatusAuthorized = 3,
};

// The raw status (any integer a backend reports is passed on as it is).
long AVCaptureDeviceAuthorizationStatusForMediaType(AVMediaType mediaType);
// Asks for access; the completion runs later on the main thread with the answer.
void AVCaptureDeviceRequestAccessForMediaType(AVMediaType mediaType,
                                              std::function<void(bool granted)> completion);

struct NSOperatingSystemVersion
{
    long majorVersion = 0;
    long minorVersion = 0;
    long patchVersion = 0;
};
NSOperatingSystemVersion NSProcessInfoOperatingSystemVersion();
bool NSProcessInfoIsOperatingSystemAtLeastVersion(NSOperatingSystemVersion version);

// kAXTrustedCheckOptionPrompt: when not trusted, the system shows its prompt.
bool AXIsProcessTrustedWithOptions(bool prompt);

// Whether the system holds screen recording behind a permission at all. Where
// it does not, the windows of other applications need not be examined.
bool CGScreenCaptureIsGated();

// Opens a "x-apple.systempreferences:" address (the privacy lists); false when
// nothing could open it. On Linux there is no such pane: nothing opens.
bool SystemPreferencesOpenURL(const QString &url);

// The backend every call goes to. Passing null restores the default one.
void PrivacySetBackend(std::shared_ptr<PrivacyBackend> backend);
std::shared_ptr<PrivacyBackend> PrivacyCurrentBackend();
