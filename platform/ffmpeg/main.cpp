// Front end in place of ffmpeg: finds the real program on PATH (never this one)
// and runs it with the arguments unchanged.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

static std::string self_path()
{
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    buf[n] = '\0';
    return buf;
}

static std::string find_real_ffmpeg()
{
    const std::string self = self_path();
    const char *path = getenv("PATH");
    std::string p = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= p.size()) {
        size_t end = p.find(':', start);
        if (end == std::string::npos)
            end = p.size();
        std::string dir = p.substr(start, end - start);
        start = end + 1;
        if (dir.empty())
            continue;
        std::string cand = dir + "/ffmpeg";
        char real[PATH_MAX];
        if (access(cand.c_str(), X_OK) == 0 && realpath(cand.c_str(), real) && self != real)
            return cand;
    }
    return {};
}

int main(int argc, char **argv)
{
    const std::string real = find_real_ffmpeg();
    if (real.empty()) {
        fprintf(stderr, "ffmpeg front end: no ffmpeg found on PATH\n");
        return 127;
    }
    std::vector<char *> args;
    args.push_back(const_cast<char *>(real.c_str()));
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(real.c_str(), args.data());
    perror("ffmpeg front end: exec");
    return 127;
}
