/*
 * Plays one audio file through an MROutput, acting as the output's data source and delegate.
 * Construction creates the output and sets the state to Ready; setAudioFile stores a copy of the
 * file atomically, and the render callback loads it afresh on every call. Each render call reads
 * frames from the file and, at end of file, tells the delegate, then either rewinds and keeps
 * playing or pauses, rewinds and marks EndOfFile. Changes to file, seek, pan, volume, device and
 * play state post a named notification on the default centre.
 */
#include "MRAudioPlayer.h"

#include "MRAudioUtilities.h"
#include "NSNotificationCenter.h"

#include <mutex>

// Each notification string equals its variable's name.
const QString MRAudioPlayerDidChangeAudioFileNotification =
    QStringLiteral("MRAudioPlayerDidChangeAudioFileNotification");
const QString MRAudioPlayerDidSeekNotification = QStringLiteral("MRAudioPlayerDidSeekNotification");
const QString MRAudioPlayerDidChangePanNotification = QStringLiteral("MRAudioPlayerDidChangePanNotification");
const QString MRAudioPlayerDidChangeVolumeNotification =
    QStringLiteral("MRAudioPlayerDidChangeVolumeNotification");
const QString MRAudioPlayerDidReachEndOfFileNotification =
    QStringLiteral("MRAudioPlayerDidReachEndOfFileNotification");
const QString MRAudioPlayerDidChangeOutputDeviceNotification =
    QStringLiteral("MRAudioPlayerDidChangeOutputDeviceNotification");
const QString MRAudioPlayerDidChangePlayStateNotification =
    QStringLiteral("MRAudioPlayerDidChangePlayStateNotification");

std::shared_ptr<MRAudioPlayer> MRAudioPlayer::audioPlayer()
{
    return std::make_shared<MRAudioPlayer>();
}

std::shared_ptr<MRAudioPlayer> MRAudioPlayer::audioPlayerWithDelegate(MRAudioPlayerDelegate *delegate)
{
    return std::make_shared<MRAudioPlayer>(delegate);
}

std::shared_ptr<MRAudioPlayer> MRAudioPlayer::audioPlayerWithAudioFile(const std::shared_ptr<MRAudioFile> &audioFile)
{
    return audioPlayerWithAudioFile(audioFile, nullptr);
}

std::shared_ptr<MRAudioPlayer> MRAudioPlayer::audioPlayerWithAudioFile(const std::shared_ptr<MRAudioFile> &audioFile,
                                                                       MRAudioPlayerDelegate *delegate)
{
    auto player = std::make_shared<MRAudioPlayer>(delegate);
    player->setAudioFile(audioFile);
    return player;
}

std::shared_ptr<MRAudioPlayer> MRAudioPlayer::audioPlayerWithURL(const QUrl &url)
{
    return audioPlayerWithURL(url, nullptr);
}

std::shared_ptr<MRAudioPlayer> MRAudioPlayer::audioPlayerWithURL(const QUrl &url, MRAudioPlayerDelegate *delegate)
{
    auto player = std::make_shared<MRAudioPlayer>(delegate);
    player->setAudioFile(MRAudioFile::audioFileWithURL(url, player.get()));
    return player;
}

std::shared_ptr<MRAudioPlayer> MRAudioPlayer::sharedAudioPlayer()
{
    // call_once has the first call create the player even when callers race; every later call
    // returns that same object.
    static std::once_flag once;
    static std::shared_ptr<MRAudioPlayer> shared;
    std::call_once(once, [] { shared = std::make_shared<MRAudioPlayer>(); });
    return shared;
}

MRAudioPlayer::MRAudioPlayer()
{
    setup();
}

// Delegates to the default constructor, so setup has already created the output before the
// delegate is stored.
MRAudioPlayer::MRAudioPlayer(MRAudioPlayerDelegate *delegate) : MRAudioPlayer()
{
    m_delegate = delegate;
}

MRAudioPlayer::~MRAudioPlayer()
{
    // The output may outlive the player (someone else holds it): stop its
    // device thread before it can call back into a player that is going.
    if (m_output) {
        m_output->setDelegate(nullptr);
        MRAudioUtilities::checkResult(AUGraphStop(m_output->graph()), "Failed to stop graph");
        m_output->setDataSource(nullptr);
    }
}

void MRAudioPlayer::setup()
{
    // A fresh output each time setup runs; setOutput registers this player as its data source and
    // delegate.
    setOutput(std::make_shared<MROutput>());
    m_state = Ready;
}

void MRAudioPlayer::post(const QString &name)
{
    NSNotificationCenter::defaultCenter()->postNotificationName(name, this);
}

void MRAudioPlayer::setOutput(const std::shared_ptr<MROutput> &output)
{
    m_output = output;
    if (m_output) {
        m_output->setDataSource(this);
        m_output->setDelegate(this);
    }
}

void MRAudioPlayer::setAudioFile(const std::shared_ptr<MRAudioFile> &audioFile)
{
    // The player plays its own copy and becomes its delegate, and the output takes the copy's
    // client format so render buffers match what readFrames fills; a null file skips both steps
    // and clears the file.
    std::shared_ptr<MRAudioFile> copy = audioFile ? audioFile->copy() : nullptr;
    if (copy) {
        copy->setDelegate(this);
        m_output->setInputFormat(copy->clientFormat());
    }
    // Paired with the atomic_load in audioFile(): the render thread sees either the old file or
    // the new one whole, and the old one stays alive while a render call still holds it.
    std::atomic_store(&m_audioFile, copy);
    post(MRAudioPlayerDidChangeAudioFileNotification);
}

void MRAudioPlayer::play()
{
    m_output->startPlayback();
    m_state = Playing;
}

void MRAudioPlayer::pause()
{
    m_output->stopPlayback();
    m_state = Paused;
}

void MRAudioPlayer::playAudioFile(const std::shared_ptr<MRAudioFile> &audioFile)
{
    // Pause, swap, play: the output is stopped while the file changes and restarted on the new
    // one.
    pause();
    setAudioFile(audioFile);
    play();
}

void MRAudioPlayer::seekToFrame(int64_t frame)
{
    // Seeking lasts only for the seek; afterwards the state follows the output, Playing if it is
    // running and Paused otherwise.
    m_state = Seeking;
    if (auto file = audioFile())
        file->seekToFrame(frame);
    m_state = isPlaying() ? Playing : Paused;
    post(MRAudioPlayerDidSeekNotification);
}

double MRAudioPlayer::currentTime() const
{
    auto file = audioFile();
    return file ? file->currentTime() : 0;
}

void MRAudioPlayer::setCurrentTime(double currentTime)
{
    if (auto file = audioFile())
        file->setCurrentTime(currentTime);
    post(MRAudioPlayerDidSeekNotification);
}

double MRAudioPlayer::duration() const
{
    auto file = audioFile();
    return file ? file->duration() : 0;
}

QString MRAudioPlayer::formattedCurrentTime() const
{
    auto file = audioFile();
    return file ? file->formattedCurrentTime() : QString();
}

QString MRAudioPlayer::formattedDuration() const
{
    auto file = audioFile();
    return file ? file->formattedDuration() : QString();
}

int64_t MRAudioPlayer::frameIndex() const
{
    auto file = audioFile();
    return file ? file->frameIndex() : 0;
}

int64_t MRAudioPlayer::totalFrames() const
{
    auto file = audioFile();
    return file ? file->totalFrames() : 0;
}

MRAudioDevicePtr MRAudioPlayer::device() const
{
    return m_output->device();
}

void MRAudioPlayer::setDevice(const MRAudioDevicePtr &device)
{
    m_output->setDevice(device);
}

bool MRAudioPlayer::isPlaying() const
{
    return m_output->isPlaying();
}

float MRAudioPlayer::pan() const
{
    return m_output->pan();
}

void MRAudioPlayer::setPan(float pan)
{
    m_output->setPan(pan);
    post(MRAudioPlayerDidChangePanNotification);
}

float MRAudioPlayer::volume() const
{
    return m_output->volume();
}

void MRAudioPlayer::setVolume(float volume)
{
    m_output->setVolume(volume);
    post(MRAudioPlayerDidChangeVolumeNotification);
}

void MRAudioPlayer::audioFileUpdatedPosition(MRAudioFile *audioFile)
{
    // Forwards the file's frame index to the delegate, if there is one.
    if (m_delegate)
        m_delegate->audioPlayerUpdatedPosition(this, audioFile->frameIndex(), audioFile);
}

OSStatus MRAudioPlayer::outputShouldFillAudioBufferList(MROutput *, AudioBufferList *audioBufferList, UInt32 frames,
                                                        const AudioTimeStamp *)
{
    // A local reference keeps the file alive through the whole callback even if setAudioFile
    // replaces it meanwhile; with no file the buffer is left as it is.
    std::shared_ptr<MRAudioFile> file = audioFile();
    if (!file)
        return 0;
    UInt32 read = 0;
    bool eof = false; // a read dropped while the file is busy is no end
    file->readFrames(frames, audioBufferList, &read, &eof);
    if (eof) {
        if (m_delegate)
            m_delegate->audioPlayerReachedEndOfAudioFile(this, file.get());
        // Looping only rewinds; the output keeps running.
        if (m_shouldLoop) {
            seekToFrame(0);
        } else {
            // EndOfFile is set after seekToFrame because the seek ends by setting Paused and would
            // overwrite it; this notification is posted on the render thread.
            pause();
            seekToFrame(0);
            m_state = EndOfFile;
            post(MRAudioPlayerDidReachEndOfFileNotification);
        }
    }
    return 0;
}

void MRAudioPlayer::outputChangedPlayingState(MROutput *, bool)
{
    post(MRAudioPlayerDidChangePlayStateNotification);
}

void MRAudioPlayer::outputChangedDevice(MROutput *, MRAudioDevicePtr)
{
    post(MRAudioPlayerDidChangeOutputDeviceNotification);
}

bool MRAudioPlayer::respondsToPlayedAudio() const
{
    // False without a delegate, letting the output skip converting played audio to floats.
    return m_delegate && m_delegate->respondsToPlayedAudio();
}

void MRAudioPlayer::outputPlayedAudio(MROutput *, float **buffer, UInt32 bufferSize, UInt32 numberOfChannels)
{
    // The file pointer passed on is held only for the duration of this call.
    if (m_delegate)
        m_delegate->audioPlayerPlayedAudio(this, buffer, bufferSize, numberOfChannels, audioFile().get());
}
