/*
 * Prints the failed assertion's method, object address, source location and description to
 * standard error, flushes it, then aborts the process.
 */
#include "NSAssertionHandler.h"

#include <cstdio>
#include <cstdlib>

void NSAssertionFailure(const char *method, const void *object, const char *file, int line,
                        const char *description)
{
    std::fprintf(stderr, "*** Assertion failure in %s (%p), %s:%d\n%s\n", method, object, file,
                 line, description);
    std::fflush(stderr);
    std::abort();
}
