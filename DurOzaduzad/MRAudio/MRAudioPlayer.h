#pragma once

#include "MRAudioFile.h"
#include "MROutput.h"

#include <QString>
#include <QUrl>
#include <atomic>
#include <memory>

class MRAudioPlayer;

// Notification names, posted on the default notification centre with the
// player as object. Those of the render path are posted on the audio thread.
extern const QString MRAudioPlayerDidChangeAudioFileNotification;
extern const QString MRAudioPlayerDidSeekNotification;
extern const QString MRAudioPlayerDidChangePanNotification;
extern const QString MRAudioPlayerDidChangeVolumeNotification;
extern const QString MRAudioPlayerDidReachEndOfFileNotification;
extern const QString MRAudioPlayerDidChangeOutputDeviceNotification;
extern const QString MRAudioPlayerDidChangePlayStateNotification;

// Every method optional (the defaults do nothing); all but none are called on
// the audio render thread.
class MRAudioPlayerDelegate
{
public:
    virtual ~MRAudioPlayerDelegate() = default;
    virtual void audioPlayerReachedEndOfAudioFile(MRAudioPlayer *player, MRAudioFile *audioFile) {}
    virtual void audioPlayerUpdatedPosition(MRAudioPlayer *player, int64_t framePosition,
                                            MRAudioFile *audioFile) {}
    // Whether audioPlayerPlayedAudio is wanted; when false nothing played is
    // converted to floats.
    virtual bool respondsToPlayedAudio() const { return true; }
    virtual void audioPlayerPlayedAudio(MRAudioPlayer *player, float **buffer, UInt32 bufferSize,
                                        UInt32 numberOfChannels, MRAudioFile *audioFile) {}
};

// Plays one audio file through one output: the player is the output's data
// source and delegate and its file's delegate, keeps a play state, and loops
// or stops at the end of the file.
class MRAudioPlayer : public MRAudioFileDelegate, public MROutputDataSource, public MROutputDelegate
{
public:
    // Play states.
    enum State : uint64_t {
        EndOfFile = 0,
        Paused = 1,
        Playing = 2,
        Ready = 3,
        Seeking = 4,
    };

    static std::shared_ptr<MRAudioPlayer> audioPlayer();
    static std::shared_ptr<MRAudioPlayer> audioPlayerWithDelegate(MRAudioPlayerDelegate *delegate);
    static std::shared_ptr<MRAudioPlayer> audioPlayerWithAudioFile(const std::shared_ptr<MRAudioFile> &audioFile);
    static std::shared_ptr<MRAudioPlayer> audioPlayerWithAudioFile(const std::shared_ptr<MRAudioFile> &audioFile,
                                                                   MRAudioPlayerDelegate *delegate);
    static std::shared_ptr<MRAudioPlayer> audioPlayerWithURL(const QUrl &url);
    static std::shared_ptr<MRAudioPlayer> audioPlayerWithURL(const QUrl &url, MRAudioPlayerDelegate *delegate);
    // One process-wide player, made on first use.
    static std::shared_ptr<MRAudioPlayer> sharedAudioPlayer();

    MRAudioPlayer();
    explicit MRAudioPlayer(MRAudioPlayerDelegate *delegate);
    ~MRAudioPlayer() override;
    MRAudioPlayer(const MRAudioPlayer &) = delete;
    MRAudioPlayer &operator=(const MRAudioPlayer &) = delete;

    void play();
    void pause();
    void playAudioFile(const std::shared_ptr<MRAudioFile> &audioFile);
    void seekToFrame(int64_t frame);

    // The file's.
    double currentTime() const;
    void setCurrentTime(double currentTime);
    double duration() const;
    QString formattedCurrentTime() const;
    QString formattedDuration() const;
    int64_t frameIndex() const;
    int64_t totalFrames() const;

    // The output's.
    MRAudioDevicePtr device() const;
    void setDevice(const MRAudioDevicePtr &device);
    bool isPlaying() const;
    float pan() const;
    void setPan(float pan);
    float volume() const;
    void setVolume(float volume);

    // The player keeps its own copy of the file (a fresh reader on the same
    // file, default client format). Null clears the file.
    std::shared_ptr<MRAudioFile> audioFile() const { return std::atomic_load(&m_audioFile); }
    void setAudioFile(const std::shared_ptr<MRAudioFile> &audioFile);
    std::shared_ptr<MROutput> output() const { return m_output; }
    void setOutput(const std::shared_ptr<MROutput> &output);
    uint64_t state() const { return m_state; }
    void setState(uint64_t state) { m_state = state; }
    bool shouldLoop() const { return m_shouldLoop; }
    void setShouldLoop(bool shouldLoop) { m_shouldLoop = shouldLoop; }
    MRAudioPlayerDelegate *delegate() const { return m_delegate; }
    void setDelegate(MRAudioPlayerDelegate *delegate) { m_delegate = delegate; }
    // Nothing sets it: an empty address.
    QUrl url() const { return m_url; }

    // MRAudioFileDelegate
    using MRAudioFileDelegate::audioFileUpdatedPosition;
    void audioFileUpdatedPosition(MRAudioFile *audioFile) override;
    bool respondsToReadAudio() const override { return false; }
    // MROutputDataSource
    OSStatus outputShouldFillAudioBufferList(MROutput *output, AudioBufferList *audioBufferList,
                                             UInt32 frames, const AudioTimeStamp *timestamp) override;
    // MROutputDelegate
    void outputChangedPlayingState(MROutput *output, bool isPlaying) override;
    void outputChangedDevice(MROutput *output, MRAudioDevicePtr device) override;
    bool respondsToPlayedAudio() const override;
    void outputPlayedAudio(MROutput *output, float **buffer, UInt32 bufferSize,
                           UInt32 numberOfChannels) override;

private:
    void setup();
    void post(const QString &name);

    bool m_shouldLoop = false;
    MRAudioPlayerDelegate *m_delegate = nullptr;
    std::atomic<uint64_t> m_state{Ready};
    std::shared_ptr<MRAudioFile> m_audioFile;
    std::shared_ptr<MROutput> m_output;
    QUrl m_url;
};
