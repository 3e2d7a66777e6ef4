#pragma once

#include "AppKitGeometry.h"

#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>

// One annotation shape, points in global coordinates. Tools: 0 rectangle,
// 1 ellipse, 2 arrow, 3 pen, 4 text.
class DrawPathInfo : public QObject
{
    Q_OBJECT
public:
    DrawPathInfo(NSPoint start, NSPoint end, int32_t type);
    DrawPathInfo(NSPoint start, NSPoint end, const QString &text, int32_t type);
    DrawPathInfo(const QList<NSPoint> &points, int32_t type);

    int32_t drawType = 0;
    NSPoint startPoint;
    NSPoint endPoint;
    QList<NSPoint> points;
    QString editText;
};
