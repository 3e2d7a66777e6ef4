#pragma once

#include <QProcess>

// A run of work that goes on beside a recording, such as a closed segment's
// merge: it gives way to the recording's own processes for the processor, so
// a resume's screen capture starts as quickly as with nothing else running.
class BackgroundProcess : public QProcess
{
public:
    using QProcess::QProcess;

protected:
    void setupChildProcess() override;
};
