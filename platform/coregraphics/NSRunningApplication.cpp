/*
 * Builds application records from the window-server backend's executable lookup: a positive pid
 * with a non-empty executable path makes one, and its name is the last component of that path.
 */
#include "NSRunningApplication.h"

#include "CGWindow.h"

#include <QFileInfo>

std::shared_ptr<NSRunningApplication>
NSRunningApplication::runningApplicationWithProcessIdentifier(qint64 pid)
{
    if (pid <= 0)
        return nullptr;
    const QString exe = CGWindowServerCurrentBackend()->executablePath(pid);
    if (exe.isEmpty())
        return nullptr;
    return std::shared_ptr<NSRunningApplication>(new NSRunningApplication(pid, exe));
}

QString NSRunningApplication::localizedName() const
{
    return QFileInfo(m_executable).fileName();
}
