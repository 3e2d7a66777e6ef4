/*
 * Builds colours by filling the component list in the header's order, alpha last; a
 * default-constructed colour has no components.
 */
#include "CGColor.h"

CGColor CGColor::genericRGB(double red, double green, double blue, double alpha)
{
    CGColor c;
    c.m_components = {red, green, blue, alpha};
    return c;
}

CGColor CGColor::genericGray(double white, double alpha)
{
    CGColor c;
    c.m_components = {white, alpha};
    return c;
}
