// Float conversion, the audio file recorder and the audio file reader, over
// real files in a temporary folder.
#include "ChildProcess.h"
#include "MRAudioFile.h"
#include "MRAudioFloatConverter.h"
#include "MRAudioUtilities.h"
#include "MRRecorder.h"

#include <QRunnable>
#include <QThreadPool>
#include <QtTest>
#include <cmath>

namespace {

// A block of stereo float non-interleaved frames: a ramp per channel.
struct StereoBlock
{
    // Owned by the block: it is allocated for `frames` frames of two float channels and freed in
    // the destructor.
    AudioBufferList *list;
    UInt32 frames;
    // Left is a slow sine, 0.5 * sin(0.01 * i), so any frame index can be recomputed from its
    // sample. Right is a constant -0.25.
    explicit StereoBlock(UInt32 n, float leftScale = 0.5f, float rightScale = -0.25f) : frames(n)
    {
        list = MRAudioUtilities::audioBufferListWithNumberOfFrames(n, 2, false);
        auto *l = static_cast<float *>(list->mBuffers[0].mData);
        auto *r = static_cast<float *>(list->mBuffers[1].mData);
        for (UInt32 i = 0; i < n; ++i) {
            l[i] = leftScale * std::sin(0.01f * float(i));
            r[i] = rightScale;
        }
    }
    ~StereoBlock() { MRAudioUtilities::freeBufferList(list); }
};

struct CountingRecorderDelegate : MRRecorderDelegate
{
    int writes = 0;
    int closes = 0;
    void recorderUpdatedCurrentTime(MRRecorder *) override { ++writes; }
    void recorderDidClose(MRRecorder *) override { ++closes; }
};

// Writes `frames` frames of a tone in the default client format as WAV.
QUrl writeWave(const QString &path, double rate, UInt32 frames)
{
    // The client format carries `rate`, so the file is written at that rate. E.g. rate 22050 with
    // 22050 frames gives a file one second long.
    const auto client = MRAudioUtilities::stereoFloatNonInterleavedFormatWithSampleRate(float(rate));
    MRRecorder recorder(QUrl::fromLocalFile(path), client, MRRecorder::WAV);
    StereoBlock block(frames);
    recorder.appendDataFromBufferList(block.list, frames);
    // Closing before returning means the reader opens a finished file.
    recorder.closeAudioFile();
    return QUrl::fromLocalFile(path);
}

// A float WAVE file of the given left samples; the right channel is the
// left one halved and negated.
QUrl writeSamples(const QString &path, const QVector<float> &left)
{
    const auto client = MRAudioUtilities::stereoFloatNonInterleavedFormatWithSampleRate(44100);
    MRRecorder recorder(QUrl::fromLocalFile(path), client, MRRecorder::WAV);
    const auto frames = UInt32(left.size());
    // With no samples nothing is appended, but the file is still closed and written, which the "no
    // frames" waveform row relies on.
    if (frames) {
        AudioBufferList *list = MRAudioUtilities::audioBufferListWithNumberOfFrames(frames, 2, false);
        for (UInt32 i = 0; i < frames; ++i) {
            static_cast<float *>(list->mBuffers[0].mData)[i] = left[int(i)];
            static_cast<float *>(list->mBuffers[1].mData)[i] = -0.5f * left[int(i)];
        }
        recorder.appendDataFromBufferList(list, frames);
        MRAudioUtilities::freeBufferList(list);
    }
    recorder.closeAudioFile();
    return QUrl::fromLocalFile(path);
}

// Packed, interleaved 16-bit stereo.
AudioStreamBasicDescription int16Stereo(Float64 sampleRate)
{
    // Two 16-bit channels interleaved: 2 bytes × 2 channels = 4 bytes per frame and per packet.
    AudioStreamBasicDescription f{};
    f.mSampleRate = sampleRate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    f.mBytesPerPacket = f.mBytesPerFrame = 4;
    f.mFramesPerPacket = 1;
    f.mChannelsPerFrame = 2;
    f.mBitsPerChannel = 16;
    return f;
}

} // namespace

class TestAudioFiles : public QObject
{
    Q_OBJECT
private slots:
    void converterSizesItsFloatList();
    void converterTurnsInt16IntoFloats();
    void recorderFileKinds_data();
    void recorderFileKinds();
    void recorderClosesOnceAndRefusesLateAppends();
    void readerMissingFileGivesNothing();
    void readerUnreadableFileGivesNothing_data();
    void readerUnreadableFileGivesNothing();
    void readerDurationAndClientFrames_data();
    void readerDurationAndClientFrames();
    void readerReadsBackWhatWasRecorded();
    void readerEndOfFileAndBusyLock();
    void readerWaveformKeepsPosition();
    void readerWaveformAveragesWholeStretches_data();
    void readerWaveformAveragesWholeStretches();
    void readerReleaseCompletesQueuedWaveforms();
    void readerAssertions();
    void floatDataChannels();

private:
    QTemporaryDir m_dir;
};

// From 16-bit PCM input the converter sizes a float list for 1024 packets with no packet
// descriptions. There are two buffers, one per channel, each 1024 × 4-byte floats = 4096 bytes.
void TestAudioFiles::converterSizesItsFloatList()
{
    const AudioStreamBasicDescription in = int16Stereo(44100);
    auto converter = MRAudioFloatConverter::converterWithInputFormat(in);
    QCOMPARE(converter->info()->packetsPerBuffer, 1024u);
    QVERIFY(!converter->info()->packetDescriptions);
    AudioBufferList *list = converter->info()->floatAudioBufferList;
    QCOMPARE(list->mNumberBuffers, 2u);
    QCOMPARE(list->mBuffers[0].mDataByteSize, 4096u);
    QCOMPARE(list->mBuffers[1].mDataByteSize, 4096u);
    const auto f = converter->floatFormat();
    QCOMPARE(f.mFormatFlags, 0x21u);
    QCOMPARE(f.mChannelsPerFrame, 2u);

    // Nothing to convert: the caller's buffers stay untouched.
    float left[1] = {7}, right[1] = {7};
    float *out[] = {left, right};
    // A zero frame count converts nothing, so the 7s written into the caller's arrays remain.
    converter->convertDataFromAudioBufferList(list, 0, out);
    QCOMPARE(left[0], 7.0f);
}

void TestAudioFiles::converterTurnsInt16IntoFloats()
{
    const AudioStreamBasicDescription in = int16Stereo(8000);
    MRAudioFloatConverter converter(in);

    // Two conversions: a short one first must not shorten the longer one
    // after it, and a block above the list's room is converted in full.
    for (UInt32 frames : {10u, 1500u}) {
        std::vector<int16_t> samples(frames * 2);
        for (UInt32 i = 0; i < frames; ++i) {
            samples[2 * i] = int16_t(16384);
            samples[2 * i + 1] = int16_t(-32768);
        }
        // One interleaved buffer holding two channels, declared with zero bytes: the converter
        // must set the size itself.
        AudioBufferList list{1, {{2, 0, samples.data()}}};
        float **out = MRAudioUtilities::floatBuffersWithNumberOfFrames(frames, 2);
        for (UInt32 i = 0; i < frames; ++i)
            out[0][i] = out[1][i] = 9;
        converter.convertDataFromAudioBufferList(&list, frames, out);
        // Byte size from the frame count: 1500 frames × 4 bytes = 6000.
        QCOMPARE(list.mBuffers[0].mDataByteSize, frames * 4);
        // 16384 / 32768 = 0.5 and -32768 / 32768 = -1.0; both the first and the last frame are
        // checked, so a truncated conversion fails.
        QCOMPARE(out[0][0], 0.5f);
        QCOMPARE(out[1][0], -1.0f);
        QCOMPARE(out[0][frames - 1], 0.5f);
        QCOMPARE(out[1][frames - 1], -1.0f);
        MRAudioUtilities::freeFloatBuffers(out, 2);
    }
}

// Each row gives a file-kind code and the type, format, flags and channel count the recorder
// should pick. Code 7 is not one of the three kinds and falls back to WAVE with its own flags. The
// AIFF row is mono, to show that AIFF and M4A keep the client's channel count.
void TestAudioFiles::recorderFileKinds_data()
{
    QTest::addColumn<qint64>("code");
    QTest::addColumn<QString>("name");
    QTest::addColumn<UInt32>("typeId");
    QTest::addColumn<UInt32>("formatId");
    QTest::addColumn<UInt32>("flags");
    QTest::addColumn<UInt32>("channels");
    QTest::newRow("aiff") << qint64(0) << "a.aiff" << UInt32(fourCC("AIFF")) << UInt32(kAudioFormatLinearPCM) << 0x0Eu << 1u;
    QTest::newRow("m4a") << qint64(1) << "a.m4a" << UInt32(fourCC("m4af")) << UInt32(kAudioFormatMPEG4AAC) << 0u << 2u;
    QTest::newRow("wav") << qint64(2) << "a.wav" << UInt32(fourCC("WAVE")) << UInt32(kAudioFormatLinearPCM) << 0x01u << 2u;
    QTest::newRow("other code") << qint64(7) << "b.wav" << UInt32(fourCC("WAVE")) << UInt32(kAudioFormatLinearPCM) << 0x29u << 2u;
}

void TestAudioFiles::recorderFileKinds()
{
    QFETCH(qint64, code);
    QFETCH(QString, name);
    QFETCH(UInt32, typeId);
    QFETCH(UInt32, formatId);
    QFETCH(UInt32, flags);
    QFETCH(UInt32, channels);
    const auto client = MRAudioUtilities::floatFormatWithNumberOfChannels(channels, 48000);
    const QString path = m_dir.filePath(name);
    UInt32 written = 0;
    {
        auto recorder = MRRecorder::recorderWithURL(QUrl::fromLocalFile(path), client, code);
        QCOMPARE(recorder->info()->audioFileTypeID, typeId);
        const auto f = recorder->fileFormat();
        QCOMPARE(f.mFormatID, formatId);
        QCOMPARE(f.mFormatFlags, flags);
        QCOMPARE(f.mSampleRate, 48000.0);
        // Codes 2 and up write stereo whatever the client has. Codes 0 and 1 keep the client's
        // channels.
        QCOMPARE(f.mChannelsPerFrame, code >= 2 ? 2u : channels);
        QCOMPARE(recorder->currentTime(), 0.0);
        AudioBufferList *list = MRAudioUtilities::audioBufferListWithNumberOfFrames(4800, channels, false);
        for (UInt32 c = 0; c < channels; ++c)
            for (UInt32 i = 0; i < 4800; ++i)
                static_cast<float *>(list->mBuffers[c].mData)[i] = 0.5f * std::sin(0.05f * float(i));
        for (int i = 0; i < 5; ++i)
            recorder->appendDataFromBufferList(list, 4800);
        // Five blocks of 4800 frames make 24000 frames, half a second at 48 kHz, which the test
        // expects to format as "00:01".
        written = 24000;
        QCOMPARE(recorder->totalFrames(), qint64(written));
        QCOMPARE(recorder->formattedDuration(), QStringLiteral("00:01"));
        MRAudioUtilities::freeBufferList(list);
    } // released open: closes the file

    // The recorder went out of scope inside the block above, so the file is complete when it is
    // reopened here.
    auto file = MRAudioFile::audioFileWithURL(QUrl::fromLocalFile(path));
    QVERIFY(file);
    QCOMPARE(file->fileFormat().mSampleRate, 48000.0);
    QCOMPARE(file->fileFormat().mChannelsPerFrame, code >= 2 ? 2u : channels);
    QCOMPARE(file->fileFormat().mFormatID, formatId);
    // Compressed files may carry a little encoder padding.
    QVERIFY2(qAbs(file->totalFrames() - qint64(written)) <= (code == 1 ? 2048 : 0),
             qPrintable(QString::number(file->totalFrames())));
}

// Two appends of 441 frames make 882, and each append calls the delegate once. A second close must
// not call recorderDidClose again.
void TestAudioFiles::recorderClosesOnceAndRefusesLateAppends()
{
    const auto client = MRAudioUtilities::stereoFloatNonInterleavedFormatWithSampleRate(44100);
    CountingRecorderDelegate delegate;
    MRRecorder recorder(QUrl::fromLocalFile(m_dir.filePath("close.wav")), client, MRRecorder::WAV,
                        &delegate);
    StereoBlock block(441);
    recorder.appendDataFromBufferList(block.list, 441);
    recorder.appendDataFromBufferList(block.list, 441);
    QCOMPARE(delegate.writes, 2);
    QCOMPARE(recorder.frameIndex(), qint64(882));
    QCOMPARE(recorder.formattedCurrentTime(), QStringLiteral("00:01"));
    recorder.closeAudioFile();
    recorder.closeAudioFile();
    QCOMPARE(delegate.closes, 1);

    // Appending after the close must abort with the message below. It runs in a child, so the
    // abort does not end this run.
    const ChildOutcome r = runInChild([&] {
        recorder.appendDataFromBufferList(block.list, 441);
    });
    QVERIFY(r.aborted);
    QVERIFY(r.output.contains("Cannot append data when MRRecorder has been closed. You must create a new instance.;"));
    QVERIFY(r.output.contains("MRRecorder:313"));
}

void TestAudioFiles::readerMissingFileGivesNothing()
{
    // A path with no file behind it gives a null reader.
    QVERIFY(!MRAudioFile::audioFileWithURL(QUrl::fromLocalFile(m_dir.filePath("none.wav"))));
}

void TestAudioFiles::readerUnreadableFileGivesNothing_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("text") << "notes.txt" << QByteArray("not a sound file at all\n").repeated(40);
    QTest::newRow("empty") << "empty.wav" << QByteArray();
    // A RIFF/WAVE header cut off after 16 bytes, before any format data.
    QTest::newRow("wave header only") << "cut.wav" << QByteArray("RIFF\x24\0\0\0WAVEfmt ", 16);
    QTest::newRow("noise named m4a") << "noise.m4a" << QByteArray(4096, '\x5a');
}

// A file that is there but holds no sound: no reader, the failure on
// standard error, and the process goes on.
void TestAudioFiles::readerUnreadableFileGivesNothing()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFile f(m_dir.filePath(name));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
    f.close();
    const QUrl url = QUrl::fromLocalFile(f.fileName());
    const ChildOutcome r = runInChild([&] {
        const bool none = !MRAudioFile::audioFileWithURL(url);
        std::printf(none ? "no reader\n" : "a reader\n");
    });
    // A zero exit status shows that the failed open was reported and the child ran on to print,
    // rather than aborting.
    QCOMPARE(r.exitStatus, 0);
    QVERIFY2(r.output.contains("Error: Failed to create ExtAudioFileRef (") && r.output.contains("no reader"),
             r.output.constData());
}

void TestAudioFiles::readerDurationAndClientFrames_data()
{
    QTest::addColumn<double>("rate");
    QTest::addColumn<UInt32>("frames");
    QTest::newRow("44.1 kHz") << 44100.0 << 44100u;
    QTest::newRow("22.05 kHz") << 22050.0 << 22050u;
}

// The client format stays at 44100 Hz whatever the file rate, so a one-second 22050 Hz file still
// gives 22050 × 44100 / 22050 = 44100 client frames.
void TestAudioFiles::readerDurationAndClientFrames()
{
    QFETCH(double, rate);
    QFETCH(UInt32, frames);
    const QUrl url = writeWave(m_dir.filePath(QStringLiteral("d%1.wav").arg(frames)), rate, frames);
    auto file = MRAudioFile::audioFileWithURL(url);
    QVERIFY(file);
    QCOMPARE(file->duration(), 1.0);
    QCOMPARE(file->totalFrames(), qint64(frames));
    QCOMPARE(file->totalClientFrames(), qint64(44100));
    QCOMPARE(file->formattedDuration(), QStringLiteral("00:01"));
    QCOMPARE(file->clientFormat().mSampleRate, 44100.0);
    QVERIFY(file->description().contains("totalFrames: " + QString::number(frames)));
    QVERIFY(file->metadata().contains("approximate duration in seconds"));
    // The copy must point at the same file.
    auto copy = file->copy();
    QVERIFY(copy);
    QCOMPARE(copy->url(), url);
}

namespace {
// Records both position callbacks separately: the overload without a frame only counts, the one
// with a frame records it. It also keeps the first and last samples of the last block read.
struct ReadDelegate : MRAudioFileDelegate
{
    int positions = 0;
    QList<qint64> frames;
    int reads = 0;
    float firstLeft = 0, firstRight = 0, lastLeft = 0;
    UInt32 lastSize = 0;
    std::function<void(MRAudioFile *)> duringRead;
    void audioFileUpdatedPosition(MRAudioFile *) override { ++positions; }
    void audioFileUpdatedPosition(MRAudioFile *, int64_t frame) override { frames << frame; }
    void audioFileReadAudio(MRAudioFile *file, float **buffer, UInt32 size, UInt32 channels) override
    {
        ++reads;
        lastSize = size;
        if (size && channels == 2) {
            firstLeft = buffer[0][0];
            firstRight = buffer[1][0];
            lastLeft = buffer[0][size - 1];
        }
        // A copy: the hook may clear itself while it runs.
        if (const auto hook = duringRead)
            hook(file);
    }
};
} // namespace

// Seeking to 100 reports frame 100. Reading 512 frames then reports 612, so there are two position
// updates and one read. The first sample is frame 100 of the block ramp, and the time is 612 /
// 44100 ≈ 0.01388 s.
void TestAudioFiles::readerReadsBackWhatWasRecorded()
{
    const QUrl url = writeWave(m_dir.filePath("back.wav"), 44100, 4410);
    ReadDelegate delegate;
    auto file = MRAudioFile::audioFileWithURL(url, &delegate);
    QVERIFY(file);
    AudioBufferList *list = MRAudioUtilities::audioBufferListWithNumberOfFrames(512, 2, false);
    file->seekToFrame(100);
    QCOMPARE(file->frameIndex(), qint64(100));
    UInt32 got = 0;
    bool eof = true;
    file->readFrames(512, list, &got, &eof);
    QCOMPARE(got, 512u);
    QVERIFY(!eof);
    QCOMPARE(delegate.frames, (QList<qint64>{100, 612}));
    QCOMPARE(delegate.positions, 2);
    QCOMPARE(delegate.reads, 1);
    QCOMPARE(static_cast<float *>(list->mBuffers[0].mData)[0], 0.5f * std::sin(0.01f * 100));
    QCOMPARE(delegate.firstLeft, 0.5f * std::sin(0.01f * 100));
    QCOMPARE(delegate.firstRight, -0.25f);
    QVERIFY(qAbs(file->currentTime() - 612.0 / 44100) < 1e-5);
    MRAudioUtilities::freeBufferList(list);

    // A block longer than the float buffers reaches the delegate whole.
    list = MRAudioUtilities::audioBufferListWithNumberOfFrames(3000, 2, false);
    // This read starts at frame 612, so its last left sample is frame 612 + 3000 - 1 = 3611.
    file->readFrames(3000, list, &got, &eof);
    QCOMPARE(got, 3000u);
    QCOMPARE(delegate.lastSize, 3000u);
    QCOMPARE(delegate.lastLeft, 0.5f * std::sin(0.01f * 3611));
    MRAudioUtilities::freeBufferList(list);
}

// The file has 1000 frames, so a 1024-frame read returns 1000. The hook runs inside that read's
// delegate call. Its nested read leaves innerGot at 77 and innerEof true, and its seek to 0 is
// ignored, so the index stays at 1000 and only one frame position is recorded.
void TestAudioFiles::readerEndOfFileAndBusyLock()
{
    const QUrl url = writeWave(m_dir.filePath("eof.wav"), 44100, 1000);
    ReadDelegate delegate;
    auto file = MRAudioFile::audioFileWithURL(url, &delegate);
    AudioBufferList *list = MRAudioUtilities::audioBufferListWithNumberOfFrames(1024, 2, false);
    // A read or seek issued while a read holds the lock does nothing.
    UInt32 innerGot = 77;
    bool innerEof = true;
    delegate.duringRead = [&](MRAudioFile *f) {
        delegate.duringRead = nullptr;
        AudioBufferList *other = MRAudioUtilities::audioBufferListWithNumberOfFrames(16, 2, false);
        f->readFrames(16, other, &innerGot, &innerEof);
        f->seekToFrame(0);
        QVERIFY(!f->getWaveformDataWithNumberOfPoints(4));
        MRAudioUtilities::freeBufferList(other);
    };
    UInt32 got = 0;
    bool eof = true;
    file->readFrames(1024, list, &got, &eof);
    QCOMPARE(got, 1000u);
    QCOMPARE(innerGot, 77u);
    QVERIFY(innerEof);
    QCOMPARE(file->frameIndex(), qint64(1000));
    QCOMPARE(delegate.frames.size(), 1);

    // Each buffer is given room for 1024 floats again, so the next read can only come back short
    // because the file has ended.
    for (UInt32 b = 0; b < list->mNumberBuffers; ++b)
        list->mBuffers[b].mDataByteSize = 1024 * 4;
    // At the end a read gives no frames and end-of-file. Its position report repeats 1000,
    // bringing the count to two, one per read.
    file->readFrames(1024, list, &got, &eof);
    QCOMPARE(got, 0u);
    QVERIFY(eof);
    QCOMPARE(delegate.frames.last(), qint64(1000));
    QCOMPARE(delegate.positions, 2);
    MRAudioUtilities::freeBufferList(list);
}

// A waveform taken after seeking to 1234 leaves the reader at 1234. Zero points gives null.
void TestAudioFiles::readerWaveformKeepsPosition()
{
    const QUrl url = writeWave(m_dir.filePath("wave.wav"), 44100, 8000);
    auto file = MRAudioFile::audioFileWithURL(url);
    file->seekToFrame(1234);
    auto data = file->getWaveformDataWithNumberOfPoints(8);
    QVERIFY(data);
    QCOMPARE(data->numberOfChannels(), 2);
    QCOMPARE(data->bufferSize(), 8u);
    QCOMPARE(file->frameIndex(), qint64(1234));
    // The right channel is a constant 0.25 in magnitude.
    for (int i = 0; i < 8; ++i)
        QVERIFY(qAbs(data->bufferForChannel(1)[i] - 0.25f) < 1e-6f);
    QVERIFY(data->bufferForChannel(0)[7] > 0.0f);
    QVERIFY(!file->getWaveformDataWithNumberOfPoints(0));

    // Asynchronous: completes on the main thread.
    int length = -1;
    float first = -1;
    // The callback must run on the main thread. QTRY_COMPARE below runs the event loop until it
    // sets length to 4.
    file->getWaveformDataWithNumberOfPoints(4, [&](float **buffers, int n) {
        QCOMPARE(QThread::currentThread(), qApp->thread());
        length = n;
        first = buffers ? buffers[1][0] : -1;
    });
    QTRY_COMPARE(length, 4);
    QVERIFY(qAbs(first - 0.25f) < 1e-6f);
}

// writeSamples makes the right channel -0.5 × left, so each right point is half the left one in
// magnitude. Each layout gets both data rows. The empty file is tried interleaved only.
void TestAudioFiles::readerWaveformAveragesWholeStretches_data()
{
    QTest::addColumn<bool>("interleaved");
    QTest::addColumn<QVector<float>>("left");
    QTest::addColumn<int>("points");
    QTest::addColumn<QVector<float>>("expected"); // left; the right is half of it

    // Stretches of 1000 frames, each silent for its first half and at 0.5
    // for its second: sqrt(0.5 * 0.25) = 0.3536.
    QVector<float> halves(4000);
    for (int i = 0; i < halves.size(); ++i)
        halves[i] = (i % 1000) < 500 ? 0.0f : 0.5f;
    // 4000 frames over 4 points is 1000 frames a point. Half of them are 0 and half are 0.5, so
    // the RMS is sqrt(500 × 0.25 / 1000) = sqrt(0.125) ≈ 0.3536.
    const QVector<float> level(4, std::sqrt(0.125f));
    // Three frames over eight points: each point takes the frame it lies in.
    const QVector<float> three{0.1f, 0.5f, -0.25f};
    // Point i lies at frame position i × 3 / 8. E.g. point 5 is at 1.875, inside frame 1, so it
    // gets 0.5. Points 6 and 7 fall in frame 2 and give 0.25, the magnitude of -0.25.
    const QVector<float> spread{0.1f, 0.1f, 0.1f, 0.5f, 0.5f, 0.5f, 0.25f, 0.25f};
    for (bool interleaved : {false, true}) {
        const char *layout = interleaved ? "interleaved" : "non-interleaved";
        QTest::addRow("half-silent stretches, %s", layout) << interleaved << halves << 4 << level;
        QTest::addRow("shorter than the points, %s", layout) << interleaved << three << 8 << spread;
    }
    QTest::newRow("no frames") << true << QVector<float>() << 4 << QVector<float>(4, 0.0f);
}

void TestAudioFiles::readerWaveformAveragesWholeStretches()
{
    QFETCH(bool, interleaved);
    QFETCH(QVector<float>, left);
    QFETCH(int, points);
    QFETCH(QVector<float>, expected);
    const QUrl url = writeSamples(m_dir.filePath(QStringLiteral("stretch%1.wav").arg(left.size())), left);
    const auto client = interleaved ? MRAudioUtilities::stereoFloatInterleavedFormatWithSampleRate(44100)
                                    : MRAudioUtilities::stereoFloatNonInterleavedFormatWithSampleRate(44100);
    // The client format chosen for the row replaces the reader's default, so both layouts are
    // averaged.
    auto file = MRAudioFile::audioFileWithURL(url, nullptr, client);
    QVERIFY(file);
    // An empty file has no frame count to check; its waveform must still give all zeros.
    if (!left.isEmpty())
        QCOMPARE(file->totalClientFrames(), qint64(left.size()));
    auto data = file->getWaveformDataWithNumberOfPoints(UInt32(points));
    QVERIFY(data);
    QCOMPARE(data->bufferSize(), UInt32(points));
    for (int i = 0; i < points; ++i) {
        const float l = data->bufferForChannel(0)[i], r = data->bufferForChannel(1)[i];
        QVERIFY2(qAbs(l - expected[i]) < 1e-4f && qAbs(r - 0.5f * expected[i]) < 1e-4f,
                 qPrintable(QString("point %1: %2 %3, expected %4").arg(i).arg(l).arg(r).arg(expected[i])));
    }
}

// Requests still queued when the reader goes are completed with no buffers,
// so their callers hear back.
void TestAudioFiles::readerReleaseCompletesQueuedWaveforms()
{
    // A one-second file whose waveform requests will queue up.
    const QUrl url = writeWave(m_dir.filePath("queued.wav"), 44100, 44100);
    auto file = MRAudioFile::audioFileWithURL(url);
    QVERIFY(file);
    // The serial queue is busy, so the requests below wait behind this.
    file->waveformQueue()->start(QRunnable::create([] { QThread::msleep(300); }));
    QList<int> lengths;
    QList<bool> withBuffers;
    for (int i = 0; i < 3; ++i)
        file->getWaveformDataWithNumberOfPoints(16, [&](float **buffers, int n) {
            lengths << n;
            withBuffers << (buffers != nullptr);
        });
    // Releasing the reader while all three requests still wait behind the sleeping task. Each must
    // still call back, with length 0 and no buffers, and QTRY_COMPARE waits for all three.
    file.reset();
    QTRY_COMPARE(lengths.size(), 3);
    QCOMPARE(lengths, (QList<int>{0, 0, 0}));
    QCOMPARE(withBuffers, (QList<bool>{false, false, false}));
}

// Setting the time to exactly the duration must abort, because the time has to be below the
// duration. A valid 0.05 s maps to 0.05 × 44100 = 2205 frames.
void TestAudioFiles::readerAssertions()
{
    const QUrl url = writeWave(m_dir.filePath("assert.wav"), 44100, 4410);
    auto file = MRAudioFile::audioFileWithURL(url);
    ChildOutcome r = runInChild([&] { file->setCurrentTime(file->duration()); });
    QVERIFY(r.aborted);
    QVERIFY(r.output.contains("Invalid seek operation, expected current time to be less than duration"));
    file->setCurrentTime(0.05);
    QCOMPARE(file->frameIndex(), qint64(2205));

    r = runInChild([&] {
        // An M4A client format must abort, because the client format has to be linear PCM.
        file->setClientFormat(MRAudioUtilities::M4AFormatWithNumberOfChannels(2, 44100));
    });
    QVERIFY(r.aborted);
    QVERIFY(r.output.contains("Client format must be linear PCM"));
}

// The float data copies the caller's channels, so changing `a` afterwards does not show. A channel
// index of 2 or -1 is out of range and gives null, as does any channel of a zero-channel object.
void TestAudioFiles::floatDataChannels()
{
    float a[] = {1, 2}, b[] = {3, 4};
    float *src[] = {a, b};
    auto data = MRAudioFloatData::dataWithNumberOfChannels(2, src, 2);
    a[0] = 9; // a copy, not the caller's arrays
    QCOMPARE(data->bufferForChannel(0)[0], 1.0f);
    QCOMPARE(data->bufferForChannel(1)[1], 4.0f);
    QVERIFY(!data->bufferForChannel(2));
    QVERIFY(!data->bufferForChannel(-1));
    auto none = MRAudioFloatData::dataWithNumberOfChannels(0, nullptr, 4);
    QVERIFY(!none->bufferForChannel(0));
}

QTEST_GUILESS_MAIN(TestAudioFiles)
#include "tst_audiofiles.moc"
