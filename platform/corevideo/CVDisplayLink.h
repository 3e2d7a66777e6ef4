#pragma once

#include <cstdint>

// A display link: a thread of its own that calls an output callback once per
// refresh of the screen. The period is the primary screen's refresh rate when
// a GUI application is running, otherwise 60 Hz.

typedef int32_t CVReturn;
enum : CVReturn {
    kCVReturnSuccess = 0,
    kCVReturnError = -6660,
    kCVReturnInvalidArgument = -6661,
};

typedef uint64_t CVOptionFlags;

// The time stamps the callback receives: host time in nanoseconds of a
// monotonic clock, and the refresh period in the same unit.
struct CVTimeStamp {
    uint64_t hostTime = 0;
    uint64_t videoRefreshPeriod = 0;
    int64_t frameCount = 0;
};

struct CVDisplayLinkPrivate;
typedef CVDisplayLinkPrivate *CVDisplayLinkRef;

typedef CVReturn (*CVDisplayLinkOutputCallback)(CVDisplayLinkRef displayLink,
                                                const CVTimeStamp *inNow,
                                                const CVTimeStamp *inOutputTime,
                                                CVOptionFlags flagsIn,
                                                CVOptionFlags *flagsOut,
                                                void *displayLinkContext);

CVReturn CVDisplayLinkCreateWithActiveCGDisplays(CVDisplayLinkRef *displayLinkOut);
CVReturn CVDisplayLinkSetOutputCallback(CVDisplayLinkRef link, CVDisplayLinkOutputCallback callback,
                                        void *userInfo);
// Starting a running link or stopping a stopped one is harmless. Stop waits
// for a callback in progress unless it is called from that callback.
CVReturn CVDisplayLinkStart(CVDisplayLinkRef link);
CVReturn CVDisplayLinkStop(CVDisplayLinkRef link);
bool CVDisplayLinkIsRunning(CVDisplayLinkRef link);
// The refresh period in seconds.
double CVDisplayLinkGetActualOutputVideoRefreshPeriod(CVDisplayLinkRef link);
// Stops the link and frees it.
void CVDisplayLinkRelease(CVDisplayLinkRef link);
