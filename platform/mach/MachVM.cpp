/*
 * Mirrors a range of pages at a second address by giving each allocation its own memory file,
 * mapped shared. The registry records, for every mapped range, the file and the offset in it of
 * the range's first byte, so vm_remap can map those same file pages again, and vm_deallocate
 * splits an entry when a release covers only part of it. Each registry entry holds one count on
 * its file, which is closed when the last entry goes. Both maps are changed under registryMutex
 * only; failures lets tests make chosen steps fail.
 */
#include "MachVM.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

namespace {

// What backs each mapped range: the memory file and the offset in it of the
// range's first byte. Needed to map the same pages a second time.
struct Backing
{
    vm_size_t size;
    int fd;
    off_t offset;
};

std::mutex registryMutex;
// Ranges never overlap, so the entry before a given address is the only one that can contain it
// (vm_remap relies on this).
std::map<vm_address_t, Backing> registry; // by start address

// A memory file stays open while any range maps it.
std::map<int, int> fdUsers;

// One count per registry entry mapping this file, not per mapping call.
void retainFd(int fd) { ++fdUsers[fd]; }
void releaseFd(int fd)
{
    if (--fdUsers[fd] == 0) {
        fdUsers.erase(fd);
        ::close(fd);
    }
}

std::mutex failMutex;
std::map<std::string, int> failures;

// Each true answer uses up one of the counts set by mach_vm_fail_next; a missing or spent count
// means no failure.
bool shouldFail(const char *step)
{
    std::lock_guard<std::mutex> lock(failMutex);
    auto it = failures.find(step);
    if (it == failures.end() || it->second <= 0)
        return false;
    --it->second;
    return true;
}

vm_size_t systemPageSize()
{
    long size = sysconf(_SC_PAGESIZE);
    // 4096 only when sysconf cannot tell.
    return size > 0 ? vm_size_t(size) : 4096;
}

} // namespace

vm_size_t vm_page_size = systemPageSize();

// Every call here ignores its task argument, so any constant does.
mach_port_t mach_task_self() { return 1; }

kern_return_t vm_allocate(mach_port_t, vm_address_t *address, vm_size_t size, int flags)
{
    if (!address || size == 0)
        return KERN_INVALID_ARGUMENT;
    if (shouldFail("vm_allocate"))
        return KERN_NO_SPACE;
    // MFD_CLOEXEC keeps the file out of programs this process later executes.
    int fd = memfd_create("ringbuffer", MFD_CLOEXEC);
    if (fd < 0)
        return KERN_RESOURCE_SHORTAGE;
    if (ftruncate(fd, off_t(size)) != 0) {
        ::close(fd);
        return KERN_RESOURCE_SHORTAGE;
    }
    // With VM_FLAGS_ANYWHERE the kernel chooses the address; otherwise *address must be had
    // exactly, and MAP_FIXED_NOREPLACE fails rather than replacing what is there, giving
    // KERN_NO_SPACE.
    void *hint = (flags & VM_FLAGS_ANYWHERE) ? nullptr : reinterpret_cast<void *>(*address);
    int mapFlags = MAP_SHARED | ((flags & VM_FLAGS_ANYWHERE) ? 0 : MAP_FIXED_NOREPLACE);
    void *p = mmap(hint, size, PROT_READ | PROT_WRITE, mapFlags, fd, 0);
    if (p == MAP_FAILED) {
        ::close(fd);
        return KERN_NO_SPACE;
    }
    std::lock_guard<std::mutex> lock(registryMutex);
    registry[vm_address_t(p)] = Backing{size, fd, 0};
    retainFd(fd);
    *address = vm_address_t(p);
    return KERN_SUCCESS;
}

kern_return_t vm_deallocate(mach_port_t, vm_address_t address, vm_size_t size)
{
    // A zero size succeeds without touching the mappings or the registry.
    if (size == 0)
        return KERN_SUCCESS;
    if (shouldFail("vm_deallocate"))
        return KERN_INVALID_ADDRESS;
    // The registry changes only once the pages are really unmapped.
    if (munmap(reinterpret_cast<void *>(address), size) != 0)
        return KERN_INVALID_ADDRESS;
    const vm_address_t end = address + size;
    std::lock_guard<std::mutex> lock(registryMutex);
    // Pieces go in after the loop so that it neither revisits nor erases them.
    std::map<vm_address_t, Backing> kept;
    // Example: range [0x1000, 0x5000) at offset 0, release [0x2000, 0x3000): kept are [0x1000,
    // 0x2000) at offset 0 and [0x3000, 0x5000) at offset 0x2000; the file's count goes from 1 to
    // 2.
    for (auto it = registry.begin(); it != registry.end();) {
        const vm_address_t start = it->first;
        const vm_address_t stop = start + it->second.size;
        if (stop <= address || start >= end) {
            ++it;
            continue;
        }
        Backing b = it->second;
        // What is left of this range below and above the released one.
        if (start < address) {
            kept[start] = Backing{address - start, b.fd, b.offset};
            retainFd(b.fd);
        }
        if (stop > end) {
            kept[end] = Backing{stop - end, b.fd, b.offset + off_t(end - start)};
            retainFd(b.fd);
        }
        // Released after the retains, so the count cannot reach zero and close a file the kept
        // pieces still need.
        releaseFd(b.fd);
        it = registry.erase(it);
    }
    registry.insert(kept.begin(), kept.end());
    return KERN_SUCCESS;
}

kern_return_t vm_remap(mach_port_t, vm_address_t *target, vm_size_t size, vm_address_t,
                       int flags, mach_port_t, vm_address_t source, bool copy,
                       vm_prot_t *, vm_prot_t *, vm_inherit_t)
{
    if (!target || size == 0 || copy)
        return KERN_INVALID_ARGUMENT;
    std::lock_guard<std::mutex> lock(registryMutex);
    // upper_bound finds the first range starting after source; the one before it is the only
    // candidate, and none exists when that is the first.
    auto it = registry.upper_bound(source);
    if (it == registry.begin())
        return KERN_INVALID_ADDRESS;
    --it;
    const Backing b = it->second;
    // The whole span must lie in that one range; a span reaching into an adjacent range is refused
    // even when the addresses are contiguous.
    if (source + size > it->first + b.size)
        return KERN_INVALID_ADDRESS;
    if (shouldFail("vm_remap"))
        return KERN_NO_SPACE;
    const off_t offset = b.offset + off_t(source - it->first);
    void *p;
    // Test path: a placeholder holds the wanted address so the real mapping lands elsewhere, and
    // the caller gets a different *target.
    if (shouldFail("remap_elsewhere")) {
        // Keep the wanted range taken so that the mapping lands elsewhere.
        void *placeholder = mmap(reinterpret_cast<void *>(*target), size, PROT_NONE,
                                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, b.fd, offset);
        if (placeholder != MAP_FAILED)
            munmap(placeholder, size);
    } else {
        void *hint = (flags & VM_FLAGS_ANYWHERE) ? nullptr : reinterpret_cast<void *>(*target);
        int mapFlags = MAP_SHARED | ((flags & VM_FLAGS_ANYWHERE) ? 0 : MAP_FIXED_NOREPLACE);
        p = mmap(hint, size, PROT_READ | PROT_WRITE, mapFlags, b.fd, offset);
    }
    if (p == MAP_FAILED)
        return KERN_NO_SPACE;
    // The new range gets its own entry and count, so either mapping can be released on its own.
    registry[vm_address_t(p)] = Backing{size, b.fd, offset};
    retainFd(b.fd);
    *target = vm_address_t(p);
    return KERN_SUCCESS;
}

const char *mach_error_string(kern_return_t error)
{
    switch (error) {
    case KERN_SUCCESS: return "(os/kern) successful";
    case KERN_INVALID_ADDRESS: return "(os/kern) invalid address";
    case KERN_NO_SPACE: return "(os/kern) no space available";
    case KERN_INVALID_ARGUMENT: return "(os/kern) invalid argument";
    case KERN_FAILURE: return "(os/kern) failure";
    case KERN_RESOURCE_SHORTAGE: return "(os/kern) resource shortage";
    default: return "unknown error code";
    }
}

void mach_vm_fail_next(const char *step, int count)
{
    std::lock_guard<std::mutex> lock(failMutex);
    // A later call replaces any earlier count for the step.
    failures[step] = count;
}

int32_t OSAtomicAdd32Barrier(int32_t amount, volatile int32_t *value)
{
    // The word is only ever changed through this call or by its single owner.
    auto *a = reinterpret_cast<volatile std::atomic<int32_t> *>(value);
    // fetch_add returns the old value; adding amount gives the new one.
    return a->fetch_add(amount, std::memory_order_seq_cst) + amount;
}
