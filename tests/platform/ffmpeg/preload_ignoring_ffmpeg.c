/* Stands for an ffmpeg that takes no preloaded library (one linked
 * statically, or started through something that drops the preloading): it
 * drops LD_PRELOAD and runs the next ffmpeg on PATH with the same
 * arguments. Linked statically itself, so nothing is preloaded into it
 * either. */
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    (void)argc;
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return 127;
    self[n] = '\0';
    unsetenv("LD_PRELOAD");
    const char *path = getenv("PATH");
    char *copy = strdup(path ? path : "/usr/bin:/bin");
    for (char *dir = strtok(copy, ":"); dir; dir = strtok(NULL, ":")) {
        char candidate[PATH_MAX], real[PATH_MAX];
        snprintf(candidate, sizeof candidate, "%s/ffmpeg", dir);
        if (access(candidate, X_OK) == 0 && realpath(candidate, real) && strcmp(real, self) != 0) {
            argv[0] = candidate;
            execv(candidate, argv);
        }
    }
    fprintf(stderr, "no ffmpeg after this one on PATH\n");
    return 127;
}
