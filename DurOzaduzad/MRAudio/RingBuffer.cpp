/*
 * Builds and frees the ring buffer's memory with Mach VM calls. It reserves twice the page-rounded
 * length, frees the upper half and remaps the lower half's pages into it, so the same pages appear
 * twice, back to back. The same file holds the fill-count atomic add used by produce and consume,
 * the assertion report that ends the process, reset and release.
 */
#include "RingBuffer.h"

#include "MachVM.h"

#include <cstdio>
#include <cstdlib>

namespace {

const char *const kSourceFile = "DurOzaduzad/MRAudio/MRAudio/RingBuffer.c";

void reportMachError(int line, const char *step, kern_return_t result)
{
    // Reports to stdout with the source-file tag and Mach's text for the error code.
    std::printf("%s:%d: %s: %s\n", kSourceFile, line, step, mach_error_string(result));
    std::fflush(stdout);
}

} // namespace

void RingBufferAssertFailed(const char *condition, const char *function, const char *file,
                            int line)
{
    std::fprintf(stderr, "Assertion failed: (%s), function %s, file %s, line %d.\n", condition,
                 function, file, line);
    std::fflush(stderr);
    std::abort();
}

void RingBufferAtomicAdd(RingBuffer *buffer, int32_t amount)
{
    // The barrier form orders the count change against the data copies made by the producer and
    // the consumer.
    OSAtomicAdd32Barrier(amount, &buffer->fillCount);
}

bool _RingBufferInit(RingBuffer *buffer, int32_t length, size_t recordSize)
{
    if (!(length > 0))
        RingBufferAssertFailed("length > 0", "_RingBufferInit", kSourceFile, 46);
    // The macro passes the caller's sizeof, so a caller built against a different record layout is
    // stopped here.
    if (recordSize != sizeof(RingBuffer)) {
        std::fprintf(stderr, "RingBuffer: Header version mismatch. Check for old versions of "
                             "RingBuffer in your project\n");
        std::abort();
    }

    // One budget is shared by every failing step: three retries, so at most four attempts.
    int retries = 3;
    for (;;) {
        const vm_size_t page = vm_page_size;
        // Rounds up to whole pages; with 4096-byte pages, 5000 becomes 8192, and 8192 stays 8192.
        buffer->length = int32_t((vm_size_t(length) + page - 1) & ~(page - 1));
        const vm_size_t size = vm_size_t(buffer->length);

        vm_address_t address = 0;
        // Reserving both halves at once finds an address that has free room for the mirror right
        // above.
        kern_return_t result = vm_allocate(mach_task_self(), &address, size * 2, VM_FLAGS_ANYWHERE);
        if (result != KERN_SUCCESS) {
            if (retries-- > 0)
                continue;
            reportMachError(68, "Buffer allocation", result);
            return false;
        }

        // Frees the upper half so the fixed remap can claim exactly that range.
        result = vm_deallocate(mach_task_self(), address + size, size);
        if (result != KERN_SUCCESS) {
            if (retries-- > 0) {
                vm_deallocate(mach_task_self(), address, size);
                continue;
            }
            reportMachError(81, "Buffer deallocation", result);
            return false;
        }

        vm_address_t mirror = address + size;
        vm_prot_t current = 0, maximum = 0;
        // Passing false shares the pages instead of copying them, so a write through either half
        // shows in both.
        result = vm_remap(mach_task_self(), &mirror, size, 0, VM_FLAGS_FIXED, mach_task_self(),
                          address, false, &current, &maximum, VM_INHERIT_DEFAULT);
        if (result != KERN_SUCCESS) {
            if (retries-- > 0) {
                vm_deallocate(mach_task_self(), address, size);
                continue;
            }
            reportMachError(105, "Remap buffer memory", result);
            return false;
        }

        if (mirror != address + size) {
            if (retries-- > 0) {
                vm_deallocate(mach_task_self(), mirror, size);
                vm_deallocate(mach_task_self(), address, size);
                continue;
            }
            // The mappings are released here too: a failed set-up keeps nothing.
            vm_deallocate(mach_task_self(), mirror, size);
            vm_deallocate(mach_task_self(), address, size);
            std::printf("Couldn't map buffer memory to end of buffer\n");
            std::fflush(stdout);
            return false;
        }

        buffer->base = reinterpret_cast<void *>(address);
        buffer->readOffset = 0;
        buffer->writeOffset = 0;
        buffer->fillCount = 0;
        // Fill-count updates start out atomic; RingBufferSetAtomicUpdates can turn this off.
        buffer->atomicUpdates = true;
        return true;
    }
}

void RingBufferRelease(RingBuffer *buffer)
{
    // The unmap spans both mappings; a buffer that was never set up or was already released has a
    // null base and skips it.
    if (buffer->base)
        vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(buffer->base),
                      vm_size_t(buffer->length) * 2);
    buffer->base = nullptr;
    buffer->length = 0;
    buffer->readOffset = 0;
    buffer->writeOffset = 0;
    buffer->fillCount = 0;
    buffer->atomicUpdates = false;
}

void RingBufferReset(RingBuffer *buffer)
{
    if (!buffer->base)
        return;
    int32_t filled = 0;
    // Moves readOffset, so this belongs on the consumer side; bytes produced after the count is
    // read are kept.
    RingBufferReadRegion(buffer, &filled);
    if (filled > 0)
        RingBufferConsume(buffer, filled);
}

void RingBufferSetAtomicUpdates(RingBuffer *buffer, bool atomicUpdates)
{
    buffer->atomicUpdates = atomicUpdates;
}
