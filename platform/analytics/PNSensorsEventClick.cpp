#include "PNSensorsEventClick.h"

PNSensorsEventClick::PNSensorsEventClick() : PNSensorsEvent(QStringLiteral("click")) {}
void PNSensorsEventClick::setPn_aname(const QVariant &v) { set(QStringLiteral("pn_aname"), v); }
void PNSensorsEventClick::setPn_title(const QVariant &v) { set(QStringLiteral("pn_title"), v); }
void PNSensorsEventClick::setPn_tab_index(int v) { set(QStringLiteral("pn_tab_index"), v); }
void PNSensorsEventClick::setPn_tab_name(const QVariant &v) { set(QStringLiteral("pn_tab_name"), v); }
void PNSensorsEventClick::setPn_module(const QVariant &v) { set(QStringLiteral("pn_module"), v); }
void PNSensorsEventClick::setPn_click_type(unsigned int v) { set(QStringLiteral("pn_click_type"), v); }
void PNSensorsEventClick::setPn_position(const QVariant &v) { set(QStringLiteral("pn_position"), v); }
void PNSensorsEventClick::setPn_name(const QVariant &v) { set(QStringLiteral("pn_name"), v); }
