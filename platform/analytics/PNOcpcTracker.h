#pragma once

// The store-attribution tracker. Its events go to the shared sensors tracker
// under the kind "ocpc".
class PNOcpcTracker
{
public:
    static void trackOcpcEvent(int eventType);
};
