#pragma once

#include "CoreAudioTypes.h"
#include "ExtendedAudioFile.h"

#include <QString>
#include <QUrl>
#include <memory>

class MRRecorder;

// Both methods optional (the defaults do nothing).
class MRRecorderDelegate
{
public:
    virtual ~MRRecorderDelegate() = default;
    // After every write.
    virtual void recorderUpdatedCurrentTime(MRRecorder *recorder) {}
    // After the file was closed.
    virtual void recorderDidClose(MRRecorder *recorder) {}
};

struct MRRecorderInfo
{
    AudioFileTypeID audioFileTypeID;
    ExtAudioFileRef extAudioFileRef;
    AudioStreamBasicDescription clientFormat;
    bool closed;
    QUrl fileURL;
    AudioStreamBasicDescription fileFormat;
};

// Writes buffer lists given in a client format into an AIFF, M4A (AAC) or
// WAV file. The delegate is not owned and must outlive the recorder or be
// cleared first. Appends and closing are not serialised with each other.
class MRRecorder
{
public:
    // File type codes.
    enum FileType : int64_t { AIFF = 0, M4A = 1, WAV = 2 };

    MRRecorder(const QUrl &url, const AudioStreamBasicDescription &clientFormat,
               const AudioStreamBasicDescription &fileFormat, AudioFileTypeID audioFileTypeID,
               MRRecorderDelegate *delegate = nullptr);
    MRRecorder(const QUrl &url, const AudioStreamBasicDescription &clientFormat, int64_t fileType,
               MRRecorderDelegate *delegate = nullptr);
    // Closes the file first when it is still open.
    ~MRRecorder();
    MRRecorder(const MRRecorder &) = delete;
    MRRecorder &operator=(const MRRecorder &) = delete;

    static std::shared_ptr<MRRecorder> recorderWithURL(const QUrl &url,
                                                       const AudioStreamBasicDescription &clientFormat,
                                                       int64_t fileType,
                                                       MRRecorderDelegate *delegate = nullptr);
    static std::shared_ptr<MRRecorder>
    recorderWithURL(const QUrl &url, const AudioStreamBasicDescription &clientFormat,
                    const AudioStreamBasicDescription &fileFormat, AudioFileTypeID audioFileTypeID,
                    MRRecorderDelegate *delegate = nullptr);
    static std::shared_ptr<MRRecorder>
    recorderWithDestinationURL(const QUrl &url, const AudioStreamBasicDescription &sourceFormat,
                               int64_t destinationFileType);

    static AudioStreamBasicDescription formatForFileType(int64_t fileType,
                                                         const AudioStreamBasicDescription &sourceFormat);
    static AudioFileTypeID fileTypeIdForFileType(int64_t fileType,
                                                 const AudioStreamBasicDescription &sourceFormat);

    // Writes `bufferSize` frames; appending after closeAudioFile is an assertion failure.
    void appendDataFromBufferList(const AudioBufferList *bufferList, UInt32 bufferSize);
    // Closes once; later calls do nothing.
    void closeAudioFile();

    void setClientFormat(const AudioStreamBasicDescription &clientFormat);
    AudioStreamBasicDescription clientFormat() const;
    AudioStreamBasicDescription fileFormat() const;
    QUrl url() const;

    double duration() const;
    double currentTime() const;
    QString formattedCurrentTime() const;
    QString formattedDuration() const;
    int64_t frameIndex() const;
    int64_t totalFrames() const;

    MRRecorderDelegate *delegate() const { return m_delegate; }
    void setDelegate(MRRecorderDelegate *delegate) { m_delegate = delegate; }
    MRRecorderInfo *info() const { return m_info; }

private:
    void setup();

    MRRecorderDelegate *m_delegate = nullptr;
    MRRecorderInfo *m_info = nullptr;
};
