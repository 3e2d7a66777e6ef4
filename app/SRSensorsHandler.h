/*
 * Declares a reporting facade that cannot be constructed: every function is static and the class
 * holds no state of its own.
 */
#pragma once

#include <QVariant>

#include "PNSensorsEventTask.h"

// Thin reporting layer over the analytics tracker: turns simple calls into the
// tracker's event objects. Register once, then report. A null QVariant stands
// for "no value".
class SRSensorsHandler
{
public:
    // Deleted so the class serves only as a scope for its static calls.
    SRSensorsHandler() = delete;

    static void registerSensors(bool debug);
    static void trackActivity();
    static void trackLaunch();
    static void trackClickWithAname(const QVariant &aname, const QVariant &title, const QVariant &module,
                                    const QVariant &name);
    static void trackTaskWithAname(const QVariant &aname, const QVariant &taskName, const QVariant &taskElapsed);
    // This call and the next go as a pair: the first builds a task carrying only its name, and the
    // second sets the figure and reports it.
    static PNSensorsEventTask mainFunStartTaskName(const QVariant &taskName);
    static void mainFunEndWithEventTask(PNSensorsEventTask task, unsigned int taskElapsed);
    static void trackShareWithAname(const QVariant &aname, const QVariant &channel, bool isSuccess);
    static void trackEventViewWithName(const QVariant &name);
    static void trackOcpcActivity();

    // The base_ functions take every field explicitly; the shorter calls above fill in fixed
    // values and forward to them.
    static void base_trackClickWithAname(const QVariant &aname, const QVariant &title, const QVariant &tab_index,
                                         const QVariant &tab_name, const QVariant &module, unsigned int click_type,
                                         const QVariant &position, const QVariant &name);
    static void base_trackTaskWithAname(const QVariant &aname, const QVariant &taskName,
                                        const QVariant &taskElapsed, unsigned int taskResult);
};
