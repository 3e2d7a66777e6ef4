#include "PNOcpcTracker.h"

#include "PNSensorsTracker.h"

void PNOcpcTracker::trackOcpcEvent(int eventType)
{
    PNSensorsTracker::sharedInstance()->record(QStringLiteral("ocpc"),
                                               {{QStringLiteral("pn_ocpc_event"), eventType}}, {});
}
