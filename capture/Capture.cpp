#include "Capture.h"
#include "CapturePrivate.h"

#include "AppSettings.h"
#include "AppShutdown.h"
#include "MyMessageBox.h"
#include "OCinterface.h"
#include "MRRecordManager.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMutexLocker>

Capture *Capture::instance()
{
    static Capture *s_instance = [] {
        Capture *c = new Capture;
        // The first thing done on the way out: the recording is finished and
        // joined before anything it relies on (the sound devices) is put back.
        AppShutdown::instance()->addHook([c](int budgetMs) { c->finishBeforeQuit(budgetMs); });
        return c;
    }();
    return s_instance;
}

Capture::Capture()
    : d(new CapturePrivate)
{
}

Capture::~Capture()
{
    delete d;
}

bool Capture::checkPermission()
{
    OCinterface *oc = OCinterface::instance();
    return oc->micPermissionStatus() == 0 && oc->isScreenCaptureAllowed();
}

void Capture::requestPermission()
{
    OCinterface *oc = OCinterface::instance();
    const int status = oc->micPermissionStatus();
    switch (status) {
    case 2:
        qDebug() << "request mic permission";
        oc->requestMicPermission();
        return;
    case 1: {
        qDebug() << "request mic permission open setting";
        MyMessageBox box(3, nullptr);
        if (box.exec() != 0)
            oc->openMicPrivacySettings();
        return;
    }
    case 0: {
        qDebug() << "Owner mic permission";
        if (oc->isScreenCaptureAllowed()) {
            qDebug() << "Owner screen permission";
            return;
        }
        qDebug() << "request screen permission";
        const QString asked = readPermissionSetting("Other/Mic_Screen", QString()).toString();
        if (!asked.isEmpty()) {
            oc->triggerScreenCapturePrompt();
            MyMessageBox box(2, nullptr);
            if (box.exec() != 0)
                oc->openScreenCapturePrivacySettings();
        } else {
            oc->triggerScreenCapturePrompt();
            writePermissionSetting("Other/Mic_Screen", "1");
        }
        return;
    }
    default: {
        MyMessageBox box(3, nullptr);
        if (box.exec() != 0)
            oc->openMicPrivacySettings();
        return;
    }
    }
}

void Capture::prepareAudioDevice(const QString &mic, const QString &out)
{
    OCinterface *oc = OCinterface::instance();
    qDebug() << "prepareAudioDevice:" << mic << out << d->requestedOptions().audioSource;
    QString micName = mic;
    QString outName = out;
    if (mic.isEmpty() && out.isEmpty()) {
        micName = oc->defaultInputDeviceName();
        outName = oc->defaultOutputDeviceName();
    }
    d->setOption(&CaptureOptions::micName, micName);
    // Computer sound comes back through the loopback device; without it the
    // aggregates cannot be built and even the microphone would be lost.
    const int source = d->requestedOptions().audioSource;
    if (source == AllAudio || source == SysAudio)
        oc->provideLoopbackDevice();
    oc->prepareDevice(micName, outName);
}

void Capture::setRecordMode(int mode) { d->setOption(&CaptureOptions::recordMode, mode); }
void Capture::setAudioSource(int source) { d->setOption(&CaptureOptions::audioSource, source); }
void Capture::setImageQuality(int quality) { d->setOption(&CaptureOptions::quality, quality); }
void Capture::setRecordFormat(int format) { d->setOption(&CaptureOptions::format, format); }
void Capture::setRecordMouse(bool record) { d->setOption(&CaptureOptions::recordCursor, record); }
void Capture::setClickEffect(bool effect) { d->setOption(&CaptureOptions::clickEffect, effect); }
void Capture::setSavePath(const QString &path) { d->setOption(&CaptureOptions::savePath, path); }

void Capture::setArea(const CaptureArea &area)
{
    QMutexLocker lock(&d->optionsMutex);
    d->requested.x = area.x;
    d->requested.y = area.y;
    d->requested.width = area.width;
    d->requested.height = area.height;
}

void Capture::setMouseMove(bool) {}
void Capture::setClickSound(bool) {}
void Capture::setHighLight(bool) {}
void Capture::setMoveColor(const QColor &) {}
void Capture::setHighLightColor(const QColor &) {}
void Capture::setLeftClickColor(const QColor &) {}
void Capture::setRightClickColor(const QColor &) {}

void Capture::switchRecordType()
{
    if (MRRecordManager *routing = OCinterface::instance()->recordManager()) {
        QObject::connect(routing, &MRRecordManager::defaultOutputLeft, d, &CapturePrivate::computerSoundLeft,
                Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection));
    }
    // A recording starts on the devices switched now.
    d->forgetComputerSoundLeft();
    OCinterface::instance()->switchRecordType(d->requestedOptions().audioSource);
}

void Capture::start()
{
    d->queueOptions();
    // Told once, with the start it was found for.
    d->setOption(&CaptureOptions::routingChange, 0);
    emit d->startCaptureAndRecord();
}

void Capture::refreshRouting()
{
    if (MRRecordManager *routing = OCinterface::instance()->recordManager()) {
        d->setOption(&CaptureOptions::routingChange, routing->refreshRouting());
        // The move of the default output before now is followed: the next
        // segment records over the output the user chose.
        d->forgetComputerSoundLeft();
    }
}

void Capture::prepareStart()
{
    d->queueOptions();
    emit d->prepareCaptureAndRecord();
}

void Capture::cancelStart()
{
    emit d->cancelPreparedStart();
}

void Capture::pause()
{
    d->queueOptions();
    emit d->pauseCaptureAndRecord();
}

void Capture::stop()
{
    d->queueOptions();
    emit d->stopCaptureAndRecord();
}

void Capture::recoverLeftovers()
{
    d->queueOptions();
    emit d->recoverLeftovers();
}

bool Capture::finishBeforeQuit(int budgetMs)
{
    // Without this the application would end with ffmpeg still recording into
    // a temporary folder nobody joins.
    stop();
    if (budgetMs < 0) {
        // As long as a join may take; the window stays painted meanwhile.
        return d->waitUntilHandledShowing(d->concatWaitMs + 4 * d->processWaitMs);
    }
    if (d->waitUntilHandledShowing(budgetMs))
        return true;
    // Out of time: the join gives up, the segments are kept for the next
    // start, and no cut file is left under the recording's name.
    qDebug() << "recording did not finish before quitting; its segments are kept";
    d->abortJoin();
    d->waitUntilHandledShowing(15000);
    return false;
}
