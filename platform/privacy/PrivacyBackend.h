#pragma once

#include <QString>
#include <QStringList>

// What the privacy calls ask of the system.
class PrivacyBackend
{
public:
    virtual ~PrivacyBackend() = default;
    // mediaType is "soun" or "vide".
    virtual long authorizationStatus(const QString &mediaType) = 0;
    // Returns the answer the completion is called with.
    virtual bool requestAccess(const QString &mediaType) = 0;
    virtual void osVersion(long *major, long *minor, long *patch) = 0;
    virtual bool processTrusted(bool prompt) = 0;
    virtual bool screenCaptureGated() = 0;
    virtual bool openURL(const QString &url) = 0;
};

// Linux: no gates; "authorised, trusted, not gated", on a recent version.
class SystemPrivacyBackend : public PrivacyBackend
{
public:
    long authorizationStatus(const QString &mediaType) override;
    bool requestAccess(const QString &mediaType) override;
    void osVersion(long *major, long *minor, long *patch) override;
    bool processTrusted(bool prompt) override;
    bool screenCaptureGated() override;
    bool openURL(const QString &url) override;
};

// In memory, for tests: every answer is a field, every request is counted.
class MemoryPrivacyBackend : public PrivacyBackend
{
public:
    long audioStatus = 3;
    long videoStatus = 3;
    bool accessAnswer = true;
    long major = 13, minor = 0, patch = 0;
    bool trusted = true;
    bool gated = true;

    QStringList accessRequests;    // media types asked for
    QList<bool> trustPrompts;      // the prompt option of each trust check
    QStringList openedURLs;

    long authorizationStatus(const QString &mediaType) override;
    bool requestAccess(const QString &mediaType) override;
    void osVersion(long *major, long *minor, long *patch) override;
    bool processTrusted(bool prompt) override;
    bool screenCaptureGated() override;
    bool openURL(const QString &url) override;
};
