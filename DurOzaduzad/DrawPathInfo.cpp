/*
 * Constructors for one shape record: two points, two points with text, or a point list; fields not
 * given keep their declared defaults.
 */
#include "DrawPathInfo.h"

DrawPathInfo::DrawPathInfo(NSPoint start, NSPoint end, int32_t type)
    : drawType(type), startPoint(start), endPoint(end)
{
}

DrawPathInfo::DrawPathInfo(NSPoint start, NSPoint end, const QString &text, int32_t type)
    : drawType(type), startPoint(start), endPoint(end), editText(text)
{
}

DrawPathInfo::DrawPathInfo(const QList<NSPoint> &list, int32_t type) : drawType(type), points(list) {}
