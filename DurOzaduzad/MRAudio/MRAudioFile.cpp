/*
 * Wraps an ExtAudioFile reader. audioFileWithURL builds the object; openAudioFile opens the file
 * and reads its ID, file format and length; setClientFormat then installs the client format, a
 * float converter and float buffers for the delegate. readFrames, seekToFrame and the waveform
 * scan all try m_lock and share the file's single read position. The waveform scan seeks to the
 * start and later returns to where it was. The asynchronous waveform call runs that scan on a
 * one-thread pool and passes the result to the main queue, and the destructor drains the pool
 * before freeing buffers and disposing of the reader.
 */
#include "MRAudioFile.h"

#include "MRAudioUtilities.h"
#include "NSAssertionHandler.h"
#include "Dispatch.h"

#include <QFileInfo>
#include <algorithm>
#include <QRunnable>
#include <QThreadPool>
#include <cstdlib>
#include <cstring>

namespace {
// The frame count of the float buffers that setClientFormat allocates. readFrames replaces them
// with larger ones when a delegate asks for a longer block.
const UInt32 kFloatDataFrames = 1024;
}

MRAudioFile::MRAudioFile()
{
    // Value-initialisation zeroes every plain member, so the destructor's test of extAudioFileRef
    // also works for a file that failed to open.
    m_info = new MRAudioFileInfo{};
    m_floatData = nullptr;
    pthread_mutex_init(&m_lock, nullptr);
    // A serial queue: one worker thread at most.
    m_waveformQueue = new QThreadPool();
    m_waveformQueue->setMaxThreadCount(1);
    m_waveformQueue->setObjectName(QStringLiteral("com.mraudio.audiofile.waveform"));
}

MRAudioFile::~MRAudioFile()
{
    // Queued scans hold the reader weakly: they still run, find it gone and
    // complete with no buffers, so no caller waits for ever.
    m_waveformQueue->waitForDone();
    delete m_waveformQueue;
    m_floatConverter.reset();
    pthread_mutex_destroy(&m_lock);
    // These buffers are freed with the current channel count, which is the count they were made
    // with, because setClientFormat frees the old buffers before it changes the format.
    if (m_floatData)
        MRAudioUtilities::freeFloatBuffers(m_floatData, m_info->clientFormat.mChannelsPerFrame);
    if (m_info->extAudioFileRef)
        MRAudioUtilities::checkResult(ExtAudioFileDispose(m_info->extAudioFileRef),
                                      "Failed to dispose of ext audio file");
    delete m_info;
}

std::shared_ptr<MRAudioFile> MRAudioFile::audioFileWithURL(const QUrl &url)
{
    return audioFileWithURL(url, nullptr);
}

std::shared_ptr<MRAudioFile> MRAudioFile::audioFileWithURL(const QUrl &url,
                                                           MRAudioFileDelegate *delegate)
{
    return audioFileWithURL(url, delegate, defaultClientFormat());
}

std::shared_ptr<MRAudioFile>
MRAudioFile::audioFileWithURL(const QUrl &url, MRAudioFileDelegate *delegate,
                              const AudioStreamBasicDescription &clientFormat)
{
    // The constructor is private, so std::make_shared cannot call it. Ownership by a shared_ptr is
    // also what lets weak_from_this work in the asynchronous waveform call.
    std::shared_ptr<MRAudioFile> file(new MRAudioFile());
    file->m_info->sourceURL = url;
    file->m_info->clientFormat = clientFormat;
    file->m_delegate = delegate;
    // On failure the only reference is dropped, and the destructor cleans up whatever part of the
    // reader was opened.
    if (!file->setup())
        return nullptr;
    return file;
}

std::shared_ptr<MRAudioFile> MRAudioFile::copy() const
{
    // Only the URL is carried over; the new reader does not take this one's delegate or client
    // format.
    return audioFileWithURL(m_info->sourceURL);
}

bool MRAudioFile::setup()
{
    if (!openAudioFile())
        return false;
    // Stores the format again, pushes it to the reader and builds the float buffers. This needs an
    // open extAudioFileRef, so it has to come after openAudioFile.
    setClientFormat(m_info->clientFormat);
    return true;
}

bool MRAudioFile::openAudioFile()
{
    NSAssertAt(!m_info->sourceURL.isEmpty(), "MRAudioFile", 241,
               "MRAudioFile cannot be created without a source url!");
    // For a URL that is not a local file, only its path is checked for existence.
    const QString path = m_info->sourceURL.isLocalFile() ? m_info->sourceURL.toLocalFile()
                                                         : m_info->sourceURL.path();
    if (!QFileInfo::exists(path))
        return false;

    // A file that is there but holds no readable sound is ordinary input:
    // its failure is logged and no reader is made, the process goes on.
    using U = MRAudioUtilities;
    // The null test also rejects a call that reports success but leaves the reader unset.
    if (!U::reportResult(ExtAudioFileOpenURL(m_info->sourceURL, &m_info->extAudioFileRef),
                         "Failed to create ExtAudioFileRef")
        || !m_info->extAudioFileRef)
        return false;

    // size is an in/out argument, so it is reset to the expected type's size before each property
    // read.
    UInt32 size = sizeof(AudioFileID);
    if (!U::reportResult(ExtAudioFileGetProperty(m_info->extAudioFileRef,
                                                 kExtAudioFileProperty_AudioFile, &size,
                                                 &m_info->audioFileID),
                         "Failed to get underlying AudioFileID"))
        return false;
    size = sizeof(AudioStreamBasicDescription);
    if (!U::reportResult(ExtAudioFileGetProperty(m_info->extAudioFileRef,
                                                 kExtAudioFileProperty_FileDataFormat, &size,
                                                 &m_info->fileFormat),
                         "Failed to get file audio format on existing audio file"))
        return false;
    size = sizeof(SInt64);
    if (!U::reportResult(ExtAudioFileGetProperty(m_info->extAudioFileRef,
                                                 kExtAudioFileProperty_FileLengthFrames, &size,
                                                 &m_info->totalFrames),
                         "Failed to get total frames"))
        return false;
    // Duration uses the file's own sample rate: 441000 frames at 44100 Hz give 10 seconds.
    m_info->duration = double(m_info->totalFrames) / m_info->fileFormat.mSampleRate;
    return true;
}

Float64 MRAudioFile::defaultClientFormatSampleRate() { return 44100; }

AudioStreamBasicDescription MRAudioFile::defaultClientFormat()
{
    return MRAudioUtilities::stereoFloatNonInterleavedFormatWithSampleRate(
        float(defaultClientFormatSampleRate()));
}

QStringList MRAudioFile::supportedAudioFileTypes()
{
    // The list is fixed and is not consulted when a file is opened.
    return {"aac", "caf", "aif", "aiff", "aifc", "mp3", "mp4", "m4a", "snd", "au", "sd2", "wav"};
}

AudioStreamBasicDescription MRAudioFile::floatFormat() const
{
    // Always 44100 Hz stereo, whatever the current client format is.
    return MRAudioUtilities::stereoFloatNonInterleavedFormatWithSampleRate(44100);
}

void MRAudioFile::readFrames(UInt32 frames, AudioBufferList *audioBufferList, UInt32 *bufferSize,
                             bool *eof)
{
    // When another call holds the lock, this returns without writing *bufferSize or *eof.
    if (pthread_mutex_trylock(&m_lock) != 0)
        return;
    // A read that feeds the float delegate converts every frame it reads:
    // the float buffers grow to hold a block longer than they do.
    const bool wantsFloat = m_delegate && m_delegate->respondsToReadAudio();
    // Buffers only grow. With 1024-frame buffers, a 4096-frame read frees them and allocates
    // 4096-frame buffers; a later 512-frame read keeps those.
    if (wantsFloat && frames > m_floatDataFrames && m_floatData) {
        const UInt32 channels = m_info->clientFormat.mChannelsPerFrame;
        MRAudioUtilities::freeFloatBuffers(m_floatData, channels);
        m_floatData = MRAudioUtilities::floatBuffersWithNumberOfFrames(frames, channels);
        m_floatDataFrames = frames;
    }
    // ExtAudioFileRead rewrites frames with the number actually read, and 0 means the end of the
    // file.
    MRAudioUtilities::checkResult(ExtAudioFileRead(m_info->extAudioFileRef, &frames, audioBufferList),
                                  "Failed to read audio data from file");
    *bufferSize = frames;
    *eof = frames == 0;
    if (m_delegate) {
        m_delegate->audioFileUpdatedPosition(this);
        m_delegate->audioFileUpdatedPosition(this, frameIndex());
        // Both the converter and the buffers must exist, because conversion writes into
        // m_floatData.
        if (m_delegate->respondsToReadAudio() && m_floatConverter && m_floatData) {
            m_floatConverter->convertDataFromAudioBufferList(audioBufferList, frames, m_floatData);
            m_delegate->audioFileReadAudio(this, m_floatData, frames,
                                           m_info->clientFormat.mChannelsPerFrame);
        }
    }
    pthread_mutex_unlock(&m_lock);
}

void MRAudioFile::seekToFrame(int64_t frame)
{
    if (pthread_mutex_trylock(&m_lock) != 0)
        return;
    // Only the seek itself is locked. The delegate is notified after unlocking, and frameIndex is
    // read without the lock.
    MRAudioUtilities::checkResult(ExtAudioFileSeek(m_info->extAudioFileRef, frame),
                                  "Failed to seek frame position within audio file");
    pthread_mutex_unlock(&m_lock);
    if (m_delegate) {
        m_delegate->audioFileUpdatedPosition(this);
        m_delegate->audioFileUpdatedPosition(this, frameIndex());
    }
}

int64_t MRAudioFile::frameIndex() const
{
    SInt64 frame = 0;
    MRAudioUtilities::checkResult(ExtAudioFileTell(m_info->extAudioFileRef, &frame),
                                  "Failed to get frame index");
    return frame;
}

double MRAudioFile::currentTime() const
{
    // The mapping runs in float, so frame counts above 16,777,216 are no longer exact.
    return MRAudioUtilities::MAP(float(frameIndex()), 0, float(totalFrames()), 0, float(duration()));
}

void MRAudioFile::setCurrentTime(double currentTime)
{
    // Seeking to exactly the duration fails this assertion, as does any time past it.
    NSAssertAt(currentTime < duration(), "MRAudioFile", 701,
               "Invalid seek operation, expected current time to be less than duration");
    const auto frame = int64_t(MRAudioUtilities::MAP(float(currentTime), 0, float(duration()), 0,
                                                     float(totalFrames())));
    seekToFrame(frame);
}

double MRAudioFile::duration() const { return m_info->duration; }
double MRAudioFile::totalDuration() const { return m_info->duration; }

QString MRAudioFile::formattedCurrentTime() const
{
    return MRAudioUtilities::displayTimeStringFromSeconds(currentTime());
}

QString MRAudioFile::formattedDuration() const
{
    return MRAudioUtilities::displayTimeStringFromSeconds(duration());
}

int64_t MRAudioFile::totalFrames() const { return m_info->totalFrames; }

int64_t MRAudioFile::totalClientFrames() const
{
    // With different rates the count is scaled from the duration. For example, a 10-second file at
    // 48000 Hz read at 44100 Hz gives 441000 client frames.
    if (m_info->clientFormat.mSampleRate == m_info->fileFormat.mSampleRate)
        return totalFrames();
    return int64_t(m_info->clientFormat.mSampleRate * m_info->duration);
}

AudioStreamBasicDescription MRAudioFile::clientFormat() const { return m_info->clientFormat; }

void MRAudioFile::setClientFormat(const AudioStreamBasicDescription &clientFormat)
{
    // The old buffers must be freed with the old channel count before the format that records it
    // is replaced.
    if (m_floatData) {
        MRAudioUtilities::freeFloatBuffers(m_floatData, m_info->clientFormat.mChannelsPerFrame);
        m_floatData = nullptr;
    }
    NSAssertAt(MRAudioUtilities::isLinearPCM(clientFormat), "MRAudioFile", 660,
               "Client format must be linear PCM");
    m_info->clientFormat = clientFormat;
    // From here on, ExtAudioFileRead converts into this format.
    MRAudioUtilities::checkResult(ExtAudioFileSetProperty(m_info->extAudioFileRef,
                                                          kExtAudioFileProperty_ClientDataFormat,
                                                          sizeof(clientFormat), &clientFormat),
                                  "Couldn't set client data format on file");
    // The converter and buffers are rebuilt for the new channel count, and the frame capacity goes
    // back to kFloatDataFrames.
    m_floatConverter = MRAudioFloatConverter::converterWithInputFormat(clientFormat);
    m_floatData = MRAudioUtilities::floatBuffersWithNumberOfFrames(kFloatDataFrames,
                                                                   clientFormat.mChannelsPerFrame);
    m_floatDataFrames = kFloatDataFrames;
}

AudioStreamBasicDescription MRAudioFile::fileFormat() const { return m_info->fileFormat; }
QUrl MRAudioFile::url() const { return m_info->sourceURL; }

QVariantMap MRAudioFile::metadata() const
{
    UInt32 size = 0;
    MRAudioUtilities::checkResult(AudioFileGetPropertyInfo(m_info->audioFileID,
                                                           kAudioFilePropertyInfoDictionary, &size,
                                                           nullptr),
                                  "Failed to get the size of the metadata dictionary");
    // The property is received as a pointer to a map rather than the map itself. Its contents are
    // copied into result and the pointed-to map is deleted, so the caller owns only the returned
    // copy.
    QVariantMap *dictionary = nullptr;
    size = sizeof(dictionary);
    MRAudioUtilities::checkResult(AudioFileGetProperty(m_info->audioFileID,
                                                       kAudioFilePropertyInfoDictionary, &size,
                                                       &dictionary),
                                  "Failed to get metadata dictionary");
    QVariantMap result = dictionary ? *dictionary : QVariantMap();
    delete dictionary;
    return result;
}

QString MRAudioFile::description() const
{
    QStringList pairs;
    // Every description call reads the metadata from the file again.
    const QVariantMap meta = metadata();
    for (auto it = meta.begin(); it != meta.end(); ++it)
        pairs << QStringLiteral("%1 = %2").arg(it.key(), it.value().toString());
    const QString base = QStringLiteral("<MRAudioFile: %1>")
                             .arg(quintptr(this), 0, 16);
    return QString::asprintf("%s {\n    url: %s,\n    duration: %f,\n    totalFrames: %lld,\n"
                             "    metadata: %s,\n    fileFormat: { %s },\n    clientFormat: { %s } \n}",
                             qPrintable(base), qPrintable(m_info->sourceURL.toString()),
                             m_info->duration, static_cast<long long>(m_info->totalFrames),
                             qPrintable("{" + pairs.join(", ") + "}"),
                             qPrintable(MRAudioUtilities::stringForAudioStreamBasicDescription(m_info->fileFormat)),
                             qPrintable(MRAudioUtilities::stringForAudioStreamBasicDescription(m_info->clientFormat)));
}

std::shared_ptr<MRAudioFloatData> MRAudioFile::getWaveformData()
{
    return getWaveformDataWithNumberOfPoints(1024);
}

std::shared_ptr<MRAudioFloatData> MRAudioFile::getWaveformDataWithNumberOfPoints(UInt32 numberOfPoints)
{
    // No points: nothing to scan (and no stretch length to divide by).
    if (numberOfPoints == 0)
        return nullptr;
    if (pthread_mutex_trylock(&m_lock) != 0)
        return nullptr;

    // The current position is saved so it can be restored after the scan moves the read position.
    const int64_t currentFrame = frameIndex();
    const bool interleaved = MRAudioUtilities::isInterleaved(m_info->clientFormat);
    const UInt32 channels = m_info->clientFormat.mChannelsPerFrame;
    if (channels == 0) {
        pthread_mutex_unlock(&m_lock);
        return nullptr;
    }
    // Each channel's points are zeroed by calloc, so any point the loops do not fill stays 0.
    float **data = static_cast<float **>(std::malloc(sizeof(float *) * channels));
    for (UInt32 c = 0; c < channels; ++c)
        data[c] = static_cast<float *>(std::calloc(numberOfPoints, sizeof(float)));

    MRAudioUtilities::checkResult(ExtAudioFileSeek(m_info->extAudioFileRef, 0),
                                  "Failed to seek frame position within audio file");

    // Each point is the RMS of its whole stretch, every channel's samples of
    // it; a file shorter than the point count has stretches of less than a
    // frame, so each point takes the frame it lies in.
    const int64_t totalFrames = totalClientFrames();
    // For example, 441000 client frames and 1024 points give 430 frames per stretch. The last
    // 441000 − 440320 = 680 frames fall outside every stretch and are not read.
    const int64_t framesPerBuffer = totalFrames / int64_t(numberOfPoints);
    const bool shortFile = framesPerBuffer < 1;
    // A 300-frame file with 1024 points has a 300-frame list, read once. An empty file still gets
    // a one-frame list so that the allocation has a size.
    const UInt32 listFrames = UInt32(std::max<int64_t>(1, shortFile ? totalFrames : framesPerBuffer));
    AudioBufferList *list =
        MRAudioUtilities::audioBufferListWithNumberOfFrames(listFrames, channels, interleaved);
    // ExtAudioFileRead shrinks mDataByteSize to the bytes it actually filled, so the full
    // capacities are saved here and restored before every read.
    std::vector<UInt32> capacities(list->mNumberBuffers);
    for (UInt32 b = 0; b < list->mNumberBuffers; ++b)
        capacities[b] = list->mBuffers[b].mDataByteSize;
    std::vector<float> gathered(listFrames);

    auto readStretch = [&](UInt32 wanted) {
        for (UInt32 b = 0; b < list->mNumberBuffers; ++b)
            list->mBuffers[b].mDataByteSize = capacities[b];
        UInt32 frames = wanted;
        MRAudioUtilities::checkResult(ExtAudioFileRead(m_info->extAudioFileRef, &frames, list),
                                      "Failed to read audio data from file waveform");
        return frames;
    };
    // RMS of channel c over `count` frames from `first`; no frames give 0.
    auto stretchRMS = [&](UInt32 c, UInt32 first, UInt32 count) {
        if (count == 0)
            return 0.0f;
        const float *samples;
        if (interleaved) {
            // In interleaved data, channel c of frame f is at f × channels + c. For stereo,
            // channel 1 of frame 3 is at index 7. Those samples are copied into gathered so RMS
            // sees them contiguously.
            const auto *all = static_cast<const float *>(list->mBuffers[0].mData);
            for (UInt32 s = 0; s < count; ++s)
                gathered[s] = all[size_t(first + s) * channels + c];
            samples = gathered.data();
        } else {
            // Non-interleaved data has one buffer per channel, so the stretch is used in place.
            samples = static_cast<const float *>(list->mBuffers[c].mData) + first;
        }
        return MRAudioUtilities::RMS(samples, int(count));
    };

    if (shortFile) {
        const UInt32 frames = totalFrames > 0 ? readStretch(listFrames) : 0;
        for (UInt32 i = 0; i < numberOfPoints; ++i) {
            // Point i takes frame i × frames / points. With 300 frames and 1024 points, point 512
            // takes frame 150, so neighbouring points often repeat a frame.
            const auto frame = UInt32(uint64_t(i) * frames / numberOfPoints);
            for (UInt32 c = 0; c < channels; ++c)
                data[c][i] = stretchRMS(c, frame, frames ? 1 : 0);
        }
    } else {
        for (UInt32 i = 0; i < numberOfPoints; ++i) {
            // Each read continues from where the previous one stopped, so the stretches are
            // consecutive. A read near the end can return fewer frames, and 0 frames gives RMS 0.
            const UInt32 frames = readStretch(UInt32(framesPerBuffer));
            for (UInt32 c = 0; c < channels; ++c)
                data[c][i] = stretchRMS(c, 0, frames);
        }
    }

    MRAudioUtilities::freeBufferList(list);
    // Returning to the saved frame lets readFrames carry on from where it was before the scan.
    MRAudioUtilities::checkResult(ExtAudioFileSeek(m_info->extAudioFileRef, currentFrame),
                                  "Failed to seek frame position within audio file");
    pthread_mutex_unlock(&m_lock);

    auto result = MRAudioFloatData::dataWithNumberOfChannels(int(channels), data, numberOfPoints);
    MRAudioUtilities::freeFloatBuffers(data, channels);
    return result;
}

void MRAudioFile::getWaveformDataWithCompletionBlock(MRAudioWaveformDataCompletionBlock completion)
{
    getWaveformDataWithNumberOfPoints(1024, std::move(completion));
}

void MRAudioFile::getWaveformDataWithNumberOfPoints(UInt32 numberOfPoints,
                                                    MRAudioWaveformDataCompletionBlock completion)
{
    // Without a completion nothing is queued, so no scan runs.
    if (!completion)
        return;
    // This is empty if the reader is not owned by a shared_ptr. In that case the queued scan finds
    // no reader and the completion receives null and 0.
    std::weak_ptr<MRAudioFile> weakSelf = weak_from_this();
    m_waveformQueue->start(QRunnable::create([weakSelf, numberOfPoints, completion]() {
        std::shared_ptr<MRAudioFloatData> data;
        std::shared_ptr<MRAudioFile> self = weakSelf.lock();
        if (self)
            data = self->getWaveformDataWithNumberOfPoints(numberOfPoints);
        // The reader's last reference, if this is it, goes on the main
        // thread: its queue cannot be torn down from its own worker.
        dispatch_async(dispatch_get_main_queue(), [data, completion, self = std::move(self)]() {
            // data is captured by the main-queue block, which keeps its buffers alive while
            // completion runs.
            completion(data ? data->buffers() : nullptr, data ? int(data->bufferSize()) : 0);
        });
    }));
}
