#include "BackgroundProcess.h"

#include <sys/resource.h>

void BackgroundProcess::setupChildProcess()
{
    // In the child, before it runs the program: whatever that program starts
    // in turn keeps the lower priority.
    ::setpriority(PRIO_PROCESS, 0, 10);
}
