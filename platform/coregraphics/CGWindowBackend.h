#pragma once

#include <QHash>
#include <QImage>
#include <QList>
#include <QRect>
#include <QRectF>
#include <QString>
#include <cstdint>

struct CGWindowRecord
{
    uint32_t number = 0;
    int layer = 0;
    // Points from the primary screen's top left. At a scale factor a window
    // may start or end inside a point: the bounds are then fractional, so
    // that they name the window's own pixels exactly.
    QRectF bounds;
    bool hasName = false;
    QString name;
    qint64 ownerPID = 0;
    QString ownerName;
    bool onScreen = true;
    double alpha = 1.0;
};

// What the window list, the window images and the running-application
// lookup ask of the window server.
class CGWindowServerBackend
{
public:
    virtual ~CGWindowServerBackend() = default;
    // Every window, front to back.
    virtual QList<CGWindowRecord> windows() = 0;
    virtual QImage grab(const QRect &area) = 0;
    // The executable of a running application; empty when the process is
    // not one (or does not exist).
    virtual QString executablePath(qint64 pid) = 0;
};

// X11 through xcb; images through the primary screen.
class X11WindowServerBackend : public CGWindowServerBackend
{
public:
    QList<CGWindowRecord> windows() override;
    QImage grab(const QRect &area) override;
    QString executablePath(qint64 pid) override;
};

// In memory, for tests.
class MemoryWindowServerBackend : public CGWindowServerBackend
{
public:
    QList<CGWindowRecord> windowList; // front to back
    QHash<qint64, QString> applications;
    QImage screen;
    QList<QRect> grabs;

    QList<CGWindowRecord> windows() override { return windowList; }
    QImage grab(const QRect &area) override;
    QString executablePath(qint64 pid) override { return applications.value(pid); }
};
