#include "PNSensorsEventView.h"

PNSensorsEventView::PNSensorsEventView() : PNSensorsEvent(QStringLiteral("view")) {}
void PNSensorsEventView::setPn_name(const QVariant &v) { set(QStringLiteral("pn_name"), v); }
