/*
 * Writes audio buffers to a new file through an extended audio file. The constructor stores the
 * URL, formats and file type, then setup() completes the file format, creates the file (erasing
 * any old one) and sets the client format, so written buffers are converted to the file format.
 * appendDataFromBufferList writes frames and tells the delegate. closeAudioFile disposes of the
 * file once, after which frame queries give 0 and appends fail the assertion. The FileType
 * overloads derive the file format and type ID from the code.
 */
#include "MRRecorder.h"

#include "AudioFormat.h"
#include "MRAudioUtilities.h"
#include "NSAssertionHandler.h"

#include <cstdlib>

MRRecorder::MRRecorder(const QUrl &url, const AudioStreamBasicDescription &clientFormat,
                       const AudioStreamBasicDescription &fileFormat,
                       AudioFileTypeID audioFileTypeID, MRRecorderDelegate *delegate)
{
    // Value-initialised, so closed starts false and extAudioFileRef stays null until setup creates
    // the file.
    m_info = new MRRecorderInfo{};
    m_info->audioFileTypeID = audioFileTypeID;
    m_info->fileURL = url;
    m_info->clientFormat = clientFormat;
    m_info->fileFormat = fileFormat;
    m_delegate = delegate;
    setup();
}

MRRecorder::MRRecorder(const QUrl &url, const AudioStreamBasicDescription &clientFormat,
                       int64_t fileType, MRRecorderDelegate *delegate)
    : MRRecorder(url, clientFormat, formatForFileType(fileType, clientFormat),
                 fileTypeIdForFileType(fileType, clientFormat), delegate)
{
}

MRRecorder::~MRRecorder()
{
    // closeAudioFile also calls recorderDidClose, so a delegate that is still set is called from
    // here.
    if (m_info && !m_info->closed)
        closeAudioFile();
    delete m_info;
}

std::shared_ptr<MRRecorder> MRRecorder::recorderWithURL(const QUrl &url,
                                                        const AudioStreamBasicDescription &clientFormat,
                                                        int64_t fileType,
                                                        MRRecorderDelegate *delegate)
{
    return std::make_shared<MRRecorder>(url, clientFormat, fileType, delegate);
}

std::shared_ptr<MRRecorder>
MRRecorder::recorderWithURL(const QUrl &url, const AudioStreamBasicDescription &clientFormat,
                            const AudioStreamBasicDescription &fileFormat,
                            AudioFileTypeID audioFileTypeID, MRRecorderDelegate *delegate)
{
    return std::make_shared<MRRecorder>(url, clientFormat, fileFormat, audioFileTypeID, delegate);
}

std::shared_ptr<MRRecorder>
MRRecorder::recorderWithDestinationURL(const QUrl &url,
                                       const AudioStreamBasicDescription &sourceFormat,
                                       int64_t destinationFileType)
{
    // No delegate is passed here; set one afterwards if writes or closing must be reported.
    return std::make_shared<MRRecorder>(url, sourceFormat, destinationFileType);
}

AudioStreamBasicDescription
MRRecorder::formatForFileType(int64_t fileType, const AudioStreamBasicDescription &sourceFormat)
{
    // The sample rate is carried over from the source. AIFF and M4A keep the source's channel
    // count, but WAV and unknown codes are always stereo; for example, code 2 on a mono 48000 Hz
    // source gives stereo float interleaved at 48000 Hz.
    const float rate = float(sourceFormat.mSampleRate);
    switch (fileType) {
    case AIFF:
        return MRAudioUtilities::AIFFFormatWithNumberOfChannels(sourceFormat.mChannelsPerFrame, rate);
    case M4A:
        return MRAudioUtilities::M4AFormatWithNumberOfChannels(sourceFormat.mChannelsPerFrame, rate);
    case WAV:
        return MRAudioUtilities::stereoFloatInterleavedFormatWithSampleRate(rate);
    default:
        return MRAudioUtilities::stereoCanonicalNonInterleavedFormatWithSampleRate(rate);
    }
}

AudioFileTypeID MRRecorder::fileTypeIdForFileType(int64_t fileType,
                                                  const AudioStreamBasicDescription &)
{
    switch (fileType) {
    case AIFF: return kAudioFileAIFFType;
    case M4A: return kAudioFileM4AType;
    // WAV and any unknown code share the WAVE container, matching the default format above.
    default: return kAudioFileWAVEType;
    }
}

void MRRecorder::setup()
{
    UInt32 size = sizeof(AudioStreamBasicDescription);
    // Fills in the fields of fileFormat left at zero. This must come before the file is created,
    // because creation uses the completed description.
    MRAudioUtilities::checkResult(AudioFormatGetProperty(kAudioFormatProperty_FormatInfo, 0,
                                                         nullptr, &size, &m_info->fileFormat),
                                  "Failed to fill out rest of destination format");
    MRAudioUtilities::checkResult(
        ExtAudioFileCreateWithURL(m_info->fileURL, m_info->audioFileTypeID, &m_info->fileFormat,
                                  nullptr, kAudioFileFlags_EraseFile, &m_info->extAudioFileRef),
        "Failed to create audio file");
    // Runs only after the file exists, because setClientFormat skips the property call while
    // extAudioFileRef is null.
    setClientFormat(m_info->clientFormat);
}

void MRRecorder::appendDataFromBufferList(const AudioBufferList *bufferList, UInt32 bufferSize)
{
    NSAssertAt(!m_info->closed, "MRRecorder", 313,
               "Cannot append data when MRRecorder has been closed. You must create a new "
               "instance.;");
    // bufferSize counts frames in the client format, and the file converts them to fileFormat as
    // it writes.
    MRAudioUtilities::checkResult(ExtAudioFileWrite(m_info->extAudioFileRef, bufferSize, bufferList),
                                  "Failed to write audio data to recorded audio file");
    if (m_delegate)
        m_delegate->recorderUpdatedCurrentTime(this);
}

void MRRecorder::closeAudioFile()
{
    if (m_info->closed)
        return;
    MRAudioUtilities::checkResult(ExtAudioFileDispose(m_info->extAudioFileRef),
                                  "Failed to close audio file");
    // A null reference is what frameIndex, totalFrames and setClientFormat test to tell that the
    // file is closed.
    m_info->extAudioFileRef = nullptr;
    m_info->closed = true;
    if (m_delegate)
        m_delegate->recorderDidClose(this);
}

void MRRecorder::setClientFormat(const AudioStreamBasicDescription &clientFormat)
{
    // A closed file has nothing to set the format on.
    if (m_info->extAudioFileRef)
        MRAudioUtilities::checkResult(
            ExtAudioFileSetProperty(m_info->extAudioFileRef, kExtAudioFileProperty_ClientDataFormat,
                                    sizeof(AudioStreamBasicDescription), &clientFormat),
            "Failed to set client format on recorded audio file");
    // Stored even when closed, so clientFormat() reports the last value set.
    m_info->clientFormat = clientFormat;
}

AudioStreamBasicDescription MRRecorder::clientFormat() const { return m_info->clientFormat; }
AudioStreamBasicDescription MRRecorder::fileFormat() const { return m_info->fileFormat; }
QUrl MRRecorder::url() const { return m_info->fileURL; }

double MRRecorder::duration() const
{
    // For example, 88200 frames at 44100 Hz give 2.0 seconds. After closing, totalFrames is 0, so
    // this gives 0.
    return double(totalFrames()) / m_info->fileFormat.mSampleRate;
}

double MRRecorder::currentTime() const
{
    const double d = duration();
    // Covers empty and closed files, where the 0..totalFrames range would be empty.
    if (d == 0)
        return 0;
    // Scales the write position into 0..duration; for example, frame 44100 of 88200 with duration
    // 2.0 gives 1.0 second.
    return MRAudioUtilities::MAP(float(frameIndex()), 0, float(totalFrames()), 0, float(d));
}

QString MRRecorder::formattedCurrentTime() const
{
    return MRAudioUtilities::displayTimeStringFromSeconds(currentTime());
}

QString MRRecorder::formattedDuration() const
{
    return MRAudioUtilities::displayTimeStringFromSeconds(duration());
}

int64_t MRRecorder::frameIndex() const
{
    // After closing, the file is gone from reach: nothing more was written.
    if (!m_info->extAudioFileRef)
        return 0;
    SInt64 frame = 0;
    MRAudioUtilities::checkResult(ExtAudioFileTell(m_info->extAudioFileRef, &frame),
                                  "Failed to get frame index");
    return frame;
}

int64_t MRRecorder::totalFrames() const
{
    if (!m_info->extAudioFileRef)
        return 0;
    SInt64 frames = 0;
    UInt32 size = sizeof(frames);
    MRAudioUtilities::checkResult(
        ExtAudioFileGetProperty(m_info->extAudioFileRef, kExtAudioFileProperty_FileLengthFrames,
                                &size, &frames),
        "Recorder failed to get total frames.");
    return frames;
}
