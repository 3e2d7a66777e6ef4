#include "PNSensorsEventShare.h"

PNSensorsEventShare::PNSensorsEventShare() : PNSensorsEvent(QStringLiteral("share")) {}
void PNSensorsEventShare::setPn_aname(const QVariant &v) { set(QStringLiteral("pn_aname"), v); }
void PNSensorsEventShare::setPn_channel(const QVariant &v) { set(QStringLiteral("pn_channel"), v); }
void PNSensorsEventShare::setPn_result(int v) { set(QStringLiteral("pn_result"), v); }
