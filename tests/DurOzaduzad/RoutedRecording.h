#pragma once

// A short recording through the capture engine with one sound source, set up
// and driven as the panel does, while a program plays a 1000 Hz tone to the
// default output. Shared by the routing tests on the private sound server and
// on the machines that look like real ones.

#include "Capture.h"
#include "CapturePrivate.h"
#include "MRRecordManager.h"
#include "OCinterface.h"
#include "SoundProbe.h"

#include <QDir>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

#include <functional>

namespace RoutedRecording {

// A small area at standard quality into an MP4, and the routing's devices
// rebuilt at Start, the first segment made ready as the countdown begins,
// and the devices switched when it ends.
inline void prepare(Capture *capture, const QString &savePath, int source)
{
    capture->setSavePath(savePath);
    capture->setRecordFormat(FormatMp4);
    capture->setAudioSource(source);
    capture->setImageQuality(QualityStandard);
    capture->setRecordMode(AreaRecord);
    capture->setArea(CaptureArea{0, 0, 320, 240});
    MRRecordManager *routing = OCinterface::instance()->recordManager();
    routing->setAggregateOutputDevice(nullptr);
    capture->prepareAudioDevice(QString(), QString());
    QTRY_VERIFY_WITH_TIMEOUT(routing->aggregateOutputDevice(), 3000);
    capture->prepareStart();
    capture->switchRecordType();
}

struct Take
{
    QString file;                // the saved recording
    int soundMissingNotices = 0; // how often the stop told of missing sound
};

// Records, once prepared, while the tone plays and is heard on the monitor;
// whileRecording runs once the first segment is being written and lasts as
// long as the recording should. Fails the test unless a file was saved.
inline void recordWithTone(Capture *capture, const QString &monitor,
                           const std::function<void()> &whileRecording, QObject *owner, Take *take)
{
    QSignalSpy saved(capture->engine(), &CapturePrivate::recordingSaved);
    QSignalSpy failed(capture->engine(), &CapturePrivate::recordingFailed);
    QSignalSpy soundless(capture->engine(), &CapturePrivate::soundMissing);
    QProcess *player = SoundProbe::playTone(1000, owner);
    const auto silence = qScopeGuard([player] { SoundProbe::stopTone(player); });
    QVERIFY(SoundProbe::waitUntilHeard(1000, monitor));
    capture->start();
    QTRY_VERIFY_WITH_TIMEOUT(QDir(CaptureParams::dataLocation() + "/tmp")
                                 .entryList({"TmpRec*"}, QDir::Files).size() == 1, 20000);
    whileRecording();
    capture->stop();
    QVERIFY(capture->engine()->waitUntilHandled(60000));
    QTRY_COMPARE(saved.size() + failed.size(), 1);
    QVERIFY2(failed.isEmpty(), failed.isEmpty() ? "" : qPrintable(failed.at(0).at(0).toString()));
    take->file = saved.at(0).at(0).toString();
    take->soundMissingNotices = soundless.size();
}

} // namespace RoutedRecording
