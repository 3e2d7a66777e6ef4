#pragma once

#include "CoreAudioTypes.h"
#include "ExtendedAudioFile.h"
#include "MRAudioFloatConverter.h"
#include "MRAudioFloatData.h"

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <pthread.h>

class MRAudioFile;
class QThreadPool;

// Every method optional (the defaults do nothing). All run on the reading
// thread while the reader's lock is held, except the position calls of a seek.
class MRAudioFileDelegate
{
public:
    virtual ~MRAudioFileDelegate() = default;
    virtual void audioFileUpdatedPosition(MRAudioFile *audioFile) {}
    virtual void audioFileUpdatedPosition(MRAudioFile *audioFile, int64_t framePosition) {}
    // Whether audioFileReadAudio is wanted; when false the reader skips the
    // float conversion of each block.
    virtual bool respondsToReadAudio() const { return true; }
    virtual void audioFileReadAudio(MRAudioFile *audioFile, float **buffer, UInt32 bufferSize,
                                    UInt32 numberOfChannels) {}
};

struct MRAudioFileInfo
{
    AudioFileID audioFileID;
    AudioStreamBasicDescription clientFormat;
    double duration;
    ExtAudioFileRef extAudioFileRef;
    AudioStreamBasicDescription fileFormat;
    int64_t totalFrames;
    QUrl sourceURL;
};

// Called on the main thread with the per-channel waveform (null and 0 when
// there is none).
typedef std::function<void(float **waveformData, int length)> MRAudioWaveformDataCompletionBlock;

// Reads an audio file converted to a client format of linear PCM (by default
// 2-channel non-interleaved float at 44,100 Hz), seeks, reports position,
// duration and metadata, and computes per-channel RMS waveforms. Reads,
// seeks and waveform scans share one lock that is only ever tried: a call
// that finds it held returns without doing anything.
class MRAudioFile : public std::enable_shared_from_this<MRAudioFile>
{
public:
    // Null when the file does not exist (or cannot be opened).
    static std::shared_ptr<MRAudioFile> audioFileWithURL(const QUrl &url);
    static std::shared_ptr<MRAudioFile> audioFileWithURL(const QUrl &url,
                                                         MRAudioFileDelegate *delegate);
    static std::shared_ptr<MRAudioFile> audioFileWithURL(const QUrl &url,
                                                         MRAudioFileDelegate *delegate,
                                                         const AudioStreamBasicDescription &clientFormat);
    ~MRAudioFile();
    MRAudioFile(const MRAudioFile &) = delete;
    MRAudioFile &operator=(const MRAudioFile &) = delete;

    // A new reader on the same file: default client format, no delegate, at the start.
    std::shared_ptr<MRAudioFile> copy() const;

    static Float64 defaultClientFormatSampleRate();
    static AudioStreamBasicDescription defaultClientFormat();
    static QStringList supportedAudioFileTypes();
    AudioStreamBasicDescription floatFormat() const;

    // Reads up to `frames` frames into the caller's list (client format).
    void readFrames(UInt32 frames, AudioBufferList *audioBufferList, UInt32 *bufferSize,
                    bool *eof);
    void seekToFrame(int64_t frame);

    int64_t frameIndex() const;
    double currentTime() const;
    void setCurrentTime(double currentTime);
    double duration() const;
    double totalDuration() const;
    QString formattedCurrentTime() const;
    QString formattedDuration() const;
    int64_t totalFrames() const;
    int64_t totalClientFrames() const;

    AudioStreamBasicDescription clientFormat() const;
    void setClientFormat(const AudioStreamBasicDescription &clientFormat);
    AudioStreamBasicDescription fileFormat() const;
    QUrl url() const;
    QVariantMap metadata() const;
    QString description() const;

    // Per-channel RMS over `numberOfPoints` equal stretches of the file.
    // Null when the lock is held or the client format has no channels.
    std::shared_ptr<MRAudioFloatData> getWaveformData();
    std::shared_ptr<MRAudioFloatData> getWaveformDataWithNumberOfPoints(UInt32 numberOfPoints);
    void getWaveformDataWithCompletionBlock(MRAudioWaveformDataCompletionBlock completion);
    void getWaveformDataWithNumberOfPoints(UInt32 numberOfPoints,
                                           MRAudioWaveformDataCompletionBlock completion);

    MRAudioFileDelegate *delegate() const { return m_delegate; }
    void setDelegate(MRAudioFileDelegate *delegate) { m_delegate = delegate; }
    std::shared_ptr<MRAudioFloatConverter> floatConverter() const { return m_floatConverter; }
    void setFloatConverter(std::shared_ptr<MRAudioFloatConverter> c) { m_floatConverter = std::move(c); }
    float **floatData() const { return m_floatData; }
    void setFloatData(float **floatData) { m_floatData = floatData; }
    MRAudioFileInfo *info() const { return m_info; }
    void setInfo(MRAudioFileInfo *info) { m_info = info; }
    QThreadPool *waveformQueue() const { return m_waveformQueue; }
    pthread_mutex_t lock() const { return m_lock; }
    void setLock(pthread_mutex_t lock) { m_lock = lock; }

private:
    MRAudioFile();
    bool setup();
    bool openAudioFile();

    MRAudioFileDelegate *m_delegate = nullptr;
    std::shared_ptr<MRAudioFloatConverter> m_floatConverter;
    float **m_floatData = nullptr;
    UInt32 m_floatDataFrames = 0;
    MRAudioFileInfo *m_info = nullptr;
    QThreadPool *m_waveformQueue = nullptr;
    pthread_mutex_t m_lock;
};
