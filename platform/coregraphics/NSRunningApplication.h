#pragma once

#include <QString>
#include <memory>

// A running application, found by process id. On Linux every process with an
// executable is one; its executable is /proc/<pid>/exe. Answers come from the
// window-server backend, so tests can choose which processes are applications.
class NSRunningApplication
{
public:
    // Null when no running application has that process id.
    static std::shared_ptr<NSRunningApplication> runningApplicationWithProcessIdentifier(qint64 pid);

    qint64 processIdentifier() const { return m_pid; }
    // The executable's path (the file form of its address).
    QString executableURL() const { return m_executable; }
    QString localizedName() const;

private:
    NSRunningApplication(qint64 pid, const QString &exe) : m_pid(pid), m_executable(exe) {}
    qint64 m_pid;
    QString m_executable;
};
