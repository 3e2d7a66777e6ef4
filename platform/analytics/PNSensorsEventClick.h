#pragma once

#include "PNSensorsEvent.h"

class PNSensorsEventClick : public PNSensorsEvent
{
public:
    PNSensorsEventClick();
    void setPn_aname(const QVariant &v);
    void setPn_title(const QVariant &v);
    void setPn_tab_index(int v);
    void setPn_tab_name(const QVariant &v);
    void setPn_module(const QVariant &v);
    void setPn_click_type(unsigned int v);
    void setPn_position(const QVariant &v);
    void setPn_name(const QVariant &v);
};
