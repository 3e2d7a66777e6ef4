#pragma once

#include "FrontendArgs.h"

#include <string>
#include <vector>

// The audio inputs as the recorder last saw them listed. The recorder picks a
// device by its index in the listing and may use that index much later (a
// resume, a run held through a pause), when devices have come and gone and
// the same position names another device. Each listing is kept here, so that
// an index always means the device that stood there when the recorder read
// it, found again by its server name, or no device at all when that one is
// gone; never whatever took its place.
//
// Kept in the user's runtime folder beside the sound server's own files: it
// means nothing once they are gone.
class AudioInputTable
{
public:
    static std::string path();
    // Writes the listing; a failure leaves indices to mean the current list.
    static void save(const std::vector<AudioInput> &listed);
    // The saved listing; false when there is none.
    static bool load(std::vector<AudioInput> &listed);
    // The listed devices as they are now: each by its server name, named as
    // now, and with an empty source where the device is gone.
    static std::vector<AudioInput> resolve(const std::vector<AudioInput> &listed,
                                           const std::vector<AudioInput> &now);
};
