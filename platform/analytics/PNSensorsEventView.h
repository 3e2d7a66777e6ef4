#pragma once

#include "PNSensorsEvent.h"

class PNSensorsEventView : public PNSensorsEvent
{
public:
    PNSensorsEventView();
    void setPn_name(const QVariant &v);
};
