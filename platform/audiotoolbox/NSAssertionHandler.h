#pragma once

// The assertion handler of the audio classes: reports the method, the object,
// the source file, the line and the description, then ends the process.

[[noreturn]] void NSAssertionFailure(const char *method, const void *object, const char *file,
                                     int line, const char *description);

#define NSAssertAt(condition, file, line, description)                                    \
    do {                                                                                  \
        if (!(condition))                                                                 \
            NSAssertionFailure(__func__, this, (file), (line), (description));            \
    } while (0)
