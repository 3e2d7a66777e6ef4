/*
 * Turns simple reporting calls into the tracker's event objects. Most of them are handed to the
 * shared tracker instance with an empty {} as the last argument, while the OCPC call goes to a
 * separate tracker. The convenience calls fill in fixed values and delegate to the two base_
 * functions, which copy only the fields whose QVariant is not null.
 */
#include "SRSensorsHandler.h"

#include "PNOcpcTracker.h"
#include "PNSensorsEventClick.h"
#include "PNSensorsEventShare.h"
#include "PNSensorsEventView.h"
#include "PNSensorsTracker.h"

void SRSensorsHandler::registerSensors(bool debug)
{
    // The flag only chooses which of the two server addresses the tracker starts with; logging is
    // switched on in both cases.
    PNSensorsTracker::initSensorWithServerURL(debug ? SA_SERVER_URL_DEBUG : SA_SERVER_URL_RELEASE);
    PNSensorsTracker::enableLogger(true);
}

void SRSensorsHandler::trackActivity()
{
    PNSensorsTracker::sharedInstance()->trackActivity(SA_APPLE_APPSTORE, QVariant(), {});
}

void SRSensorsHandler::trackLaunch()
{
    PNSensorsTracker::sharedInstance()->trackLaunch(QVariant(), {});
}

void SRSensorsHandler::trackClickWithAname(const QVariant &aname, const QVariant &title, const QVariant &module,
                                           const QVariant &name)
{
    // Clicks reported here carry no tab index, tab name or position, and their click type is
    // always 1.
    base_trackClickWithAname(aname, title, QVariant(), QVariant(), module, 1, QVariant(), name);
}

void SRSensorsHandler::trackTaskWithAname(const QVariant &aname, const QVariant &taskName,
                                          const QVariant &taskElapsed)
{
    // Tasks reported here always carry result 0.
    base_trackTaskWithAname(aname, taskName, taskElapsed, 0);
}

// Only the name is set. The caller keeps the returned task and later passes it to
// mainFunEndWithEventTask, which reports it.
PNSensorsEventTask SRSensorsHandler::mainFunStartTaskName(const QVariant &taskName)
{
    PNSensorsEventTask task;
    task.setPn_task_name(taskName);
    return task;
}

void SRSensorsHandler::mainFunEndWithEventTask(PNSensorsEventTask task, unsigned int taskElapsed)
{
    // The figure is stored as the task's result, not as its elapsed time.
    task.setPn_task_result(taskElapsed);
    PNSensorsTracker::sharedInstance()->trackTask(task, {});
}

void SRSensorsHandler::trackShareWithAname(const QVariant &aname, const QVariant &channel, bool isSuccess)
{
    PNSensorsEventShare share;
    share.setPn_aname(aname);
    share.setPn_channel(channel);
    // The mapping is inverted: a successful share is reported as 0 and a failed one as 1.
    share.setPn_result(isSuccess ? 0 : 1);
    PNSensorsTracker::sharedInstance()->trackShare(share, {});
}

void SRSensorsHandler::trackEventViewWithName(const QVariant &name)
{
    PNSensorsEventView view;
    view.setPn_name(name);
    PNSensorsTracker::sharedInstance()->trackView(view, {});
}

void SRSensorsHandler::trackOcpcActivity()
{
    PNOcpcTracker::trackOcpcEvent(1);
}

void SRSensorsHandler::base_trackClickWithAname(const QVariant &aname, const QVariant &title,
                                                const QVariant &tab_index, const QVariant &tab_name,
                                                const QVariant &module, unsigned int click_type,
                                                const QVariant &position, const QVariant &name)
{
    PNSensorsEventClick click;
    // A null argument skips its setter, so the event keeps whatever that field held when it was
    // constructed.
    if (!aname.isNull())
        click.setPn_aname(aname);
    if (!title.isNull())
        click.setPn_title(title);
    if (!tab_index.isNull())
        click.setPn_tab_index(tab_index.toInt());
    if (!tab_name.isNull())
        click.setPn_tab_name(tab_name);
    if (!module.isNull())
        click.setPn_module(module);
    click.setPn_click_type(click_type);
    if (!position.isNull())
        click.setPn_position(position);
    // Unlike the other fields, name is set even when it is null.
    click.setPn_name(name);
    PNSensorsTracker::sharedInstance()->trackClick(click, {});
}

void SRSensorsHandler::base_trackTaskWithAname(const QVariant &aname, const QVariant &taskName,
                                               const QVariant &taskElapsed, unsigned int taskResult)
{
    PNSensorsEventTask task;
    if (!aname.isNull())
        task.setPn_aname(aname);
    task.setPn_task_name(taskName);
    // The elapsed time is stored as a float; a non-null variant that cannot convert gives 0.
    if (!taskElapsed.isNull())
        task.setPn_task_elapsed(taskElapsed.toFloat());
    task.setPn_task_result(taskResult);
    PNSensorsTracker::sharedInstance()->trackTask(task, {});
}
