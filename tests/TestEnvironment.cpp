// Linked into every test program. Before anything else runs, it makes sure the
// program cannot reach the user's own display, sound server or settings:
//  - started outside the test script (no private harness in the environment),
//    the program runs itself again under a private X display and sound server
//    of its own, or refuses to run when those cannot be started;
//  - under the harness, HOME and the XDG user folders point at a temporary
//    folder of this process, so parallel tests never share a settings file.
#include "app/TestHome.h"

#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> ownArguments()
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::string::size_type start = 0;
    while (start < all.size()) {
        const std::string::size_type end = all.find('\0', start);
        args.push_back(all.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return args;
}

[[noreturn]] void runUnderPrivateHarness()
{
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    const std::vector<std::string> args = ownArguments();
    if (n > 0 && !args.empty()) {
        exe[n] = '\0';
        std::vector<std::string> command = {"bash", SR_RUN_TEST_ALONE, exe};
        command.insert(command.end(), args.begin() + 1, args.end());
        std::vector<char *> argv;
        for (std::string &a : command)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        fprintf(stderr, "Not under the test script: running under a private display and sound server.\n");
        execvp("bash", argv.data());
    }
    fprintf(stderr, "Refusing to run outside the test harness: no private display and sound server.\n");
    _exit(1);
}

__attribute__((constructor(101))) void isolateTestProgram()
{
    // The harness names its own folder; anything else is not the harness.
    if (!QFileInfo(qEnvironmentVariable(kHarnessMarker)).isDir())
        runUnderPrivateHarness();
    isolateUserFolders();
}

} // namespace
