#pragma once

#include "PNSensorsEvent.h"

class PNSensorsEventTask : public PNSensorsEvent
{
public:
    PNSensorsEventTask();
    void setPn_aname(const QVariant &v);
    void setPn_task_name(const QVariant &v);
    void setPn_task_elapsed(float v);
    void setPn_task_result(unsigned int v);
};
