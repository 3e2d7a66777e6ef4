// Format converters and extended audio files: sample types, byte orders,
// rate changes, the file errors callers see, and what is left of them when
// the libraries they load on first use are not there.
#include "AudioConverter.h"
#include "AvLibrary.h"
#include "ExtendedAudioFile.h"

#include <QtTest>
#include <cmath>
#include <vector>

namespace {

// Builds a linear PCM description with one frame per packet. An interleaved frame holds every
// channel and a non-interleaved one holds a single channel: 24-bit stereo interleaved gives 6
// bytes per frame, and 32-bit float non-interleaved gives 4 whatever the channel count.
AudioStreamBasicDescription pcm(double rate, UInt32 channels, UInt32 bits, UInt32 flags)
{
    AudioStreamBasicDescription d{};
    d.mSampleRate = rate;
    d.mFormatID = kAudioFormatLinearPCM;
    d.mFormatFlags = flags;
    d.mBitsPerChannel = bits;
    d.mChannelsPerFrame = channels;
    d.mFramesPerPacket = 1;
    d.mBytesPerFrame = d.mBytesPerPacket = (flags & kAudioFormatFlagIsNonInterleaved)
                                               ? bits / 8
                                               : bits / 8 * channels;
    return d;
}

// Input state for supplyOnce, passed through the converter's user pointer; given flips after the
// first hand-over, so every later call sees the end.
struct Source
{
    AudioBufferList *list;
    bool given = false;
};

// Hands the whole source once, then reports the end.
OSStatus supplyOnce(AudioConverterRef, UInt32 *packets, AudioBufferList *ioData,
                    AudioStreamPacketDescription **, void *user)
{
    auto *s = static_cast<Source *>(user);
    // Returning zero packets with status 0 tells the converter that the input has run out, not
    // that it failed.
    if (s->given) {
        *packets = 0;
        return 0;
    }
    s->given = true;
    // Only the first buffer is copied, so the source must be one interleaved buffer.
    ioData->mBuffers[0] = s->list->mBuffers[0];
    *packets = s->list->mBuffers[0].mDataByteSize / 6; // 24-bit stereo frames
    return 0;
}

// Set in the copy of this program started with the libraries shadowed.
const char *const kShadowed = "TST_AUDIOCONVERTER_LIBRARIES_SHADOWED";

// The message handler is a plain function with no user pointer, so the messages it catches are
// kept in this namespace-level list.
QStringList notes;

void keepNote(QtMsgType, const QMessageLogContext &, const QString &message)
{
    notes << message;
}

} // namespace

class TestAudioConverter : public QObject
{
    Q_OBJECT
private slots:
    void bigEndian24BitToFloat();
    void unsupportedFormatsAreRefused();
    void fileReadAtAnotherRate();
    void createRefusesExistingFileWithoutErase();
    void withoutTheLibrariesOnlyTheirOperationsFail();

private:
    void operationsWithoutTheLibraries();
};

// Converts interleaved big-endian 24-bit integers into one float buffer per channel at the same
// rate, and checks that exact values scale exactly.
void TestAudioConverter::bigEndian24BitToFloat()
{
    const auto in = pcm(48000, 2, 24,
                        kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsBigEndian
                            | kAudioFormatFlagIsPacked);
    const auto out = pcm(48000, 2, 32,
                         kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked
                             | kAudioFormatFlagIsNonInterleaved);
    AudioConverterRef converter = nullptr;
    QCOMPARE(AudioConverterNew(&in, &out, &converter), 0);
    UInt32 size = 4, maxPacket = 0;
    QCOMPARE(AudioConverterGetProperty(converter, kAudioConverterPropertyMaximumOutputPacketSize,
                                       &size, &maxPacket),
             0);
    // The output is non-interleaved, so one packet is one channel's 4-byte float, not 8 bytes.
    QCOMPARE(maxPacket, 4u);

    // Frame 0: +0.5 and -1.0; frame 1: the smallest positive step and 0.
    const unsigned char bytes[] = {0x40, 0x00, 0x00, 0x80, 0x00, 0x00,
                                   0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
    // A single interleaved buffer of 2 channels; its 12 bytes are 2 frames of 6 bytes each.
    AudioBufferList inList{1, {{2, sizeof bytes, const_cast<unsigned char *>(bytes)}}};
    Source source{&inList};
    float left[4] = {}, right[4] = {};
    // AudioBufferList declares room for one buffer; the extra AudioBuffer makes space for the
    // second channel.
    char block[sizeof(AudioBufferList) + sizeof(AudioBuffer)];
    auto *outList = reinterpret_cast<AudioBufferList *>(block);
    outList->mNumberBuffers = 2;
    outList->mBuffers[0] = {1, sizeof left, left};
    outList->mBuffers[1] = {1, sizeof right, right};
    // Asks for up to 4 frames while the source holds 2, so the count written back shows how many
    // were produced before supplyOnce reported the end.
    UInt32 frames = 4;
    QCOMPARE(AudioConverterFillComplexBuffer(converter, supplyOnce, &source, &frames, outList, nullptr), 0);
    QCOMPARE(frames, 2u);
    // 2 frames of 4-byte floats in each channel buffer give 8 bytes.
    QCOMPARE(outList->mBuffers[0].mDataByteSize, 8u);
    QCOMPARE(left[0], 0.5f);
    QCOMPARE(right[0], -1.0f);
    QCOMPARE(left[1], float(1.0 / 8388608.0));
    QCOMPARE(right[1], 0.0f);
    AudioConverterDispose(converter);
}

void TestAudioConverter::unsupportedFormatsAreRefused()
{
    AudioStreamBasicDescription aac{};
    aac.mFormatID = kAudioFormatMPEG4AAC;
    aac.mSampleRate = 44100;
    aac.mChannelsPerFrame = 2;
    const auto f = pcm(44100, 2, 32, kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked);
    AudioConverterRef converter = nullptr;
    // An AAC input is refused with the "fmt?" status and leaves the converter pointer null.
    QCOMPARE(AudioConverterNew(&aac, &f, &converter), OSStatus(fourCC("fmt?")));
    QVERIFY(!converter);
    // 12 bits is not a whole number of bytes per sample, so the same status comes back.
    const auto odd = pcm(44100, 2, 12, kAudioFormatFlagIsSignedInteger);
    QCOMPARE(AudioConverterNew(&odd, &f, &converter), OSStatus(fourCC("fmt?")));
}

// Writes one second of 16-bit mono 22050 Hz WAV, then reads it back as 44.1 kHz non-interleaved
// float stereo, so both the rate and the channel count change on read.
void TestAudioConverter::fileReadAtAnotherRate()
{
    QTemporaryDir dir;
    const QUrl url = QUrl::fromLocalFile(dir.filePath("tone.wav"));
    const auto fileFormat = pcm(22050, 1, 16, kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked);
    ExtAudioFileRef file = nullptr;
    QCOMPARE(ExtAudioFileCreateWithURL(url, kAudioFileWAVEType, &fileFormat, nullptr,
                                       kAudioFileFlags_EraseFile, &file),
             0);
    // 22050 samples at 22050 Hz last one second; at 441 Hz that is 441 whole periods, with a peak
    // of 8000.
    std::vector<int16_t> samples(22050);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(8000 * std::sin(2 * M_PI * 441 * double(i) / 22050));
    // Mono 16-bit uses two bytes per sample.
    AudioBufferList list{1, {{1, UInt32(samples.size() * 2), samples.data()}}};
    QCOMPARE(ExtAudioFileWrite(file, UInt32(samples.size()), &list), 0);
    QCOMPARE(ExtAudioFileDispose(file), 0);

    QCOMPARE(ExtAudioFileOpenURL(url, &file), 0);
    AudioStreamBasicDescription got{};
    UInt32 size = sizeof got;
    // Read before any client format is set, so it reports the format the file was written in.
    QCOMPARE(ExtAudioFileGetProperty(file, kExtAudioFileProperty_FileDataFormat, &size, &got), 0);
    QCOMPARE(got.mSampleRate, 22050.0);
    QCOMPARE(got.mBitsPerChannel, 16u);
    const auto client = pcm(44100, 2, 32,
                            kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked
                                | kAudioFormatFlagIsNonInterleaved);
    QCOMPARE(ExtAudioFileSetProperty(file, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client), 0);
    std::vector<float> left(4096), right(4096);
    char block[sizeof(AudioBufferList) + sizeof(AudioBuffer)];
    auto *out = reinterpret_cast<AudioBufferList *>(block);
    out->mNumberBuffers = 2;
    UInt32 total = 0;
    float peak = 0;
    for (;;) {
        // Sizes are set again before each read, so every read is offered the full 4096 frames.
        out->mBuffers[0] = {1, 4096 * 4, left.data()};
        out->mBuffers[1] = {1, 4096 * 4, right.data()};
        UInt32 frames = 4096;
        QCOMPARE(ExtAudioFileRead(file, &frames, out), 0);
        // Zero frames with status 0 marks the end of the file.
        if (frames == 0)
            break;
        total += frames;
        // Only the right channel is checked, so the mono source must also reach the second
        // channel.
        for (UInt32 i = 0; i < frames; ++i)
            peak = std::max(peak, std::fabs(right[i]));
    }
    // One second at 44.1 kHz is about 44100 frames; the 64-frame margin allows a small difference
    // from the resampling.
    QVERIFY2(qAbs(int(total) - 44100) <= 64, qPrintable(QString::number(total)));
    // 8000 / 32768 is about 0.244, the float that the written int16 peak maps to.
    QVERIFY(qAbs(peak - 8000.0f / 32768.0f) < 0.02f);
    SInt64 at = 0;
    QCOMPARE(ExtAudioFileTell(file, &at), 0);
    // Tell counts in file frames at 22050 Hz, not in the 44100 Hz client frames that were read.
    QVERIFY(qAbs(at - 22050) <= 32);
    QCOMPARE(ExtAudioFileDispose(file), 0);
}

// Creating over an existing file without kAudioFileFlags_EraseFile must fail and leave the out
// pointer null; opening a missing file or an empty one must fail as well.
void TestAudioConverter::createRefusesExistingFileWithoutErase()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("x.aiff");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    const auto format = pcm(44100, 2, 16, kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsBigEndian
                                              | kAudioFormatFlagIsPacked);
    ExtAudioFileRef file = nullptr;
    QVERIFY(ExtAudioFileCreateWithURL(QUrl::fromLocalFile(path), kAudioFileAIFFType, &format,
                                      nullptr, 0, &file)
            != 0);
    QVERIFY(!file);
    QVERIFY(ExtAudioFileOpenURL(QUrl::fromLocalFile(dir.filePath("none.wav")), &file) != 0);
    // Not an audio file.
    QVERIFY(ExtAudioFileOpenURL(QUrl::fromLocalFile(path), &file) != 0);
}

// The program is started again with every library's soname found first as an
// empty file, which the loader refuses: the program must start all the same,
// and only the operations that need the libraries may fail.
void TestAudioConverter::withoutTheLibrariesOnlyTheirOperationsFail()
{
    // In the child started below this variable is set, so the child runs the checks itself instead
    // of starting another child.
    if (qEnvironmentVariableIsSet(kShadowed)) {
        operationsWithoutTheLibraries();
        return;
    }
    QTemporaryDir dir;
    // One empty file for each soname that AvLibrary lists; QTemporaryDir removes them when the
    // test ends.
    for (const QString &soname : AvLibrary::sonames()) {
        QFile empty(dir.filePath(soname));
        QVERIFY(empty.open(QIODevice::WriteOnly));
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString paths = env.value(QStringLiteral("LD_LIBRARY_PATH"));
    // The temporary directory goes first so it is searched before any directory already listed;
    // with no previous value it stands alone, without a trailing separator.
    env.insert(QStringLiteral("LD_LIBRARY_PATH"), paths.isEmpty() ? dir.path() : dir.path() + ':' + paths);
    env.insert(QString::fromLatin1(kShadowed), QStringLiteral("1"));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Starts this same executable, found through /proc/self/exe, and names only this test
    // function, so the child runs just this case.
    child.start(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath(),
                {QStringLiteral("withoutTheLibrariesOnlyTheirOperationsFail")});
    QVERIFY(child.waitForFinished(60000));
    const QByteArray output = child.readAll();
    // The merged output is shown on failure to reveal what the child reported.
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
    // The child would also exit with 0 if it ran no test, so the PASS line for this function is
    // required too.
    QVERIFY2(output.contains("PASS   : TestAudioConverter::withoutTheLibrariesOnlyTheirOperationsFail()"),
             output.constData());
}

void TestAudioConverter::operationsWithoutTheLibraries()
{
    // Cleared so that messages from earlier tests in the process are not counted.
    notes.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepNote);
    // Puts the previous handler back on every return, including the early return of a failing
    // QCOMPARE.
    auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });

    // Same rate and channels: converted without the libraries, and without
    // trying to load them.
    const auto s16 = pcm(48000, 2, 16, kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked);
    const auto f32 = pcm(48000, 2, 32, kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked);
    AudioConverterRef converter = nullptr;
    // Only the sample type changes here, which the test expects to need no library.
    QCOMPARE(AudioConverterNew(&s16, &f32, &converter), 0);
    AudioConverterDispose(converter);
    QVERIFY2(notes.isEmpty(), qPrintable(notes.join('\n')));

    // Another rate is refused like a format the converter does not take, and
    // the debug log says why, once for the whole process.
    const auto f32At44 = pcm(44100, 2, 32, kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked);
    converter = nullptr;
    // A rate change needs a library, so with none loadable the converter is refused with the same
    // status as an unknown format.
    QCOMPARE(AudioConverterNew(&s16, &f32At44, &converter), OSStatus(fourCC("fmt?")));
    QVERIFY(!converter);
    // Exactly one message, and it names the first soname.
    QCOMPARE(notes.size(), 1);
    QVERIFY2(notes[0].contains(QStringLiteral("cannot load")) && notes[0].contains(AvLibrary::sonames()[0]),
             qPrintable(notes[0]));

    // Files fail as one that cannot be opened, leaving nothing behind.
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("new.wav"));
    ExtAudioFileRef file = nullptr;
    // Creating a WAV reports kAudioFilePermissionsError, and no file appears on disk.
    QCOMPARE(ExtAudioFileCreateWithURL(QUrl::fromLocalFile(wav), kAudioFileWAVEType, &s16, nullptr,
                                       kAudioFileFlags_EraseFile, &file),
             OSStatus(kAudioFilePermissionsError));
    QVERIFY(!file);
    QVERIFY(!QFile::exists(wav));
    QFile existing(dir.filePath(QStringLiteral("old.wav")));
    QVERIFY(existing.open(QIODevice::WriteOnly));
    // 4096 zero bytes make a file that exists and is not empty.
    existing.write(QByteArray(4096, '\0'));
    existing.close();
    QCOMPARE(ExtAudioFileOpenURL(QUrl::fromLocalFile(existing.fileName()), &file),
             OSStatus(kAudioFileNotOpenError));
    QVERIFY(!file);
    // Still one note: the failed file calls add no message after the one the converter logged.
    QCOMPARE(notes.size(), 1);
}

QTEST_APPLESS_MAIN(TestAudioConverter)
#include "tst_audioconverter.moc"
