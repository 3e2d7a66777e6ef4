#include "PNSensorsEventTask.h"

PNSensorsEventTask::PNSensorsEventTask() : PNSensorsEvent(QStringLiteral("task")) {}
void PNSensorsEventTask::setPn_aname(const QVariant &v) { set(QStringLiteral("pn_aname"), v); }
void PNSensorsEventTask::setPn_task_name(const QVariant &v) { set(QStringLiteral("pn_task_name"), v); }
void PNSensorsEventTask::setPn_task_elapsed(float v) { set(QStringLiteral("pn_task_elapsed"), v); }
void PNSensorsEventTask::setPn_task_result(unsigned int v) { set(QStringLiteral("pn_task_result"), v); }
