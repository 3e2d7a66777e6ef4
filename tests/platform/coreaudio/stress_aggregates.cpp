// Stress for the sound server under the aggregates: makes, switches to and
// removes "MR-InputDevice" and "MR-OutputDevice" in a loop, with random
// pauses, against the harness's fixture devices; exits non-zero when a
// creation failed. scripts/stress-sound.sh runs
// several of these at once while other programs play to and record from the
// aggregates, then reports whether the server survived.
//   stress_aggregates [rounds] [seed]
#include "AudioHardware.h"

#include <QVariantList>
#include <QVariantMap>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

namespace {

OSStatus create(const char *uid, const char *first, const char *second, bool output,
                AudioObjectID *id)
{
    QVariantMap d{{kAudioAggregateDeviceNameKey, uid},
                  {kAudioAggregateDeviceUIDKey, uid},
                  {kAudioAggregateDeviceSubDeviceListKey,
                   QVariantList{QVariantMap{{kAudioSubDeviceUIDKey, first}},
                                QVariantMap{{kAudioSubDeviceUIDKey, second}}}},
                  {kAudioAggregateDeviceMasterSubDeviceKey, first}};
    if (output)
        d.insert(kAudioAggregateDeviceIsStackedKey, 1);
    return AudioHardwareCreateAggregateDevice(d, id);
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 30;
    const int seed = argc > 2 ? std::atoi(argv[2]) : 1;
    std::mt19937 random{unsigned(seed)};
    int failures = 0;
    for (int round = 0; round < rounds; ++round) {
        AudioObjectID in = kAudioObjectUnknown, out = kAudioObjectUnknown;
        const OSStatus madeIn = create("MR-InputDevice", "builtin_mic", "BlackHole_2ch_in", false, &in);
        const OSStatus madeOut = create("MR-OutputDevice", "builtin_output", "BlackHole_2ch", true, &out);
        if (madeIn == 0)
            AudioHardwareSetProperty(kAudioHardwarePropertyDefaultInputDevice, sizeof in, &in);
        if (madeOut == 0)
            AudioHardwareSetProperty(kAudioHardwarePropertyDefaultOutputDevice, sizeof out, &out);
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 300));
        const OSStatus goneIn = madeIn == 0 ? AudioHardwareDestroyAggregateDevice(in) : madeIn;
        const OSStatus goneOut = madeOut == 0 ? AudioHardwareDestroyAggregateDevice(out) : madeOut;
        // A removal may find its device already replaced by another process's
        // new one; only a failed creation counts.
        if (madeIn || madeOut)
            ++failures;
        std::printf("[%d] round %d: create %d %d, destroy %d %d\n", seed, round, int(madeIn),
                    int(madeOut), int(goneIn), int(goneOut));
        std::fflush(stdout);
    }
    return failures ? 1 : 0;
}
