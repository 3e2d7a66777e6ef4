#pragma once

#include "NSColor.h"

// Colours written as 0xRRGGBB in the overlay's and the frame's code.
class NSColorHelper
{
public:
    // Red, green and blue from the three low bytes, alpha 1; the highest byte
    // is ignored.
    static NSColor colorFromInt(int value);
};
