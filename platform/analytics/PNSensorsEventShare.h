#pragma once

#include "PNSensorsEvent.h"

class PNSensorsEventShare : public PNSensorsEvent
{
public:
    PNSensorsEventShare();
    void setPn_aname(const QVariant &v);
    void setPn_channel(const QVariant &v);
    void setPn_result(int v);
};
