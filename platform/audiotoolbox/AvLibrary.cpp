/*
 * Loads the FFmpeg libraries at run time with dlopen, in dependency order, then resolves each
 * function listed by SR_AV_LIBRARY_FUNCTIONS into the table's members. get() performs the load
 * once and caches the result, and every failure is reported with a single warning.
 */
#include "AvLibrary.h"

#include <QDebug>
#include <dlfcn.h>

namespace {

enum Library { Util, Resample, Codec, Format, LibraryCount };

// Each library's own dependencies come before it, so a failure names the
// library that is missing rather than the first one that needed it.
const char *const kSonames[LibraryCount] = {
    "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
    "libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR),
    "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
    "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
};

} // namespace

const AvLibrary *AvLibrary::get()
{
    // The lambda runs once, guarded by C++ static initialization; after a failed load every later
    // call returns null without retrying.
    static const AvLibrary *const library = [] {
        static AvLibrary table;
        return table.load() ? &table : nullptr;
    }();
    return library;
}

QStringList AvLibrary::sonames()
{
    QStringList names;
    for (const char *name : kSonames)
        names << QString::fromLatin1(name);
    return names;
}

bool AvLibrary::load()
{
    const char *const without = "; audio files cannot be read or written, nor sound converted"
                                " to another rate or channel count";
    void *handles[LibraryCount] = {};
    // Loading stops at the first library that fails, and handles already opened stay open.
    for (int i = 0; i < LibraryCount; ++i) {
        // Never closed: the functions stay in use until the process ends.
        handles[i] = dlopen(kSonames[i], RTLD_NOW | RTLD_LOCAL);
        if (!handles[i]) {
            qWarning().noquote().nospace() << "audio files: cannot load " << kSonames[i] << " (" << dlerror()
                                 << ")" << without;
            return false;
        }
    }
    QStringList missing;
// Each function is looked up only in the library named beside it, and every missing name is
// collected so that one warning lists them all.
#define SR_AV_LIBRARY_RESOLVE(library, function)                                                 \
    function = reinterpret_cast<decltype(function)>(dlsym(handles[library], #function));         \
    if (!function)                                                                               \
        missing << QStringLiteral(#function);
    SR_AV_LIBRARY_FUNCTIONS(SR_AV_LIBRARY_RESOLVE)
#undef SR_AV_LIBRARY_RESOLVE
    if (!missing.isEmpty()) {
        qWarning().noquote().nospace() << "audio files: the libraries lack " << missing.join(QStringLiteral(", "))
                             << without;
        return false;
    }
    return true;
}
