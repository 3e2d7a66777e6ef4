/*
 * Splits 0xRRGGBB into channels scaled to 0–1 with alpha 1: 0xFF0000 gives red 1, green 0, blue 0.
 */
#include "NSColorHelper.h"

NSColor NSColorHelper::colorFromInt(int value)
{
    const float r = float((value >> 16) & 255) / 255.0f;
    const float g = float((value >> 8) & 255) / 255.0f;
    const float b = float(value & 255) / 255.0f;
    return NSColor::colorWithRed(double(r), double(g), double(b), 1.0);
}
