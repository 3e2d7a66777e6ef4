#pragma once

// Virtual memory for buffers that are mapped twice, back to back, so that a
// run of bytes that passes the end of the first mapping continues at its
// start. The calls follow the kernel's task interface closely enough for the
// ring buffer: an allocation, a release of part of it, and a shared remap of
// one range onto a fixed address.

#include <cstddef>
#include <cstdint>

typedef int kern_return_t;
typedef uintptr_t vm_address_t;
typedef size_t vm_size_t;
typedef int mach_port_t;
typedef int vm_inherit_t;
typedef int vm_prot_t;

enum : kern_return_t {
    KERN_SUCCESS = 0,
    KERN_INVALID_ADDRESS = 1,
    KERN_NO_SPACE = 3,
    KERN_INVALID_ARGUMENT = 4,
    KERN_FAILURE = 5,
    KERN_RESOURCE_SHORTAGE = 6,
};

enum : int {
    VM_FLAGS_FIXED = 0x0,
    VM_FLAGS_ANYWHERE = 0x1,
    VM_FLAGS_OVERWRITE = 0x4000,
};

enum : vm_inherit_t { VM_INHERIT_DEFAULT = 1 };

// The page size, read from the system when first asked.
extern vm_size_t vm_page_size;

mach_port_t mach_task_self();

// Zero-filled pages that can later be remapped shared: each allocation is
// backed by an anonymous memory file of its own.
kern_return_t vm_allocate(mach_port_t task, vm_address_t *address, vm_size_t size, int flags);
// Unmaps [address, address + size); the pages may belong to several
// allocations or remaps, which are released as far as they are covered.
kern_return_t vm_deallocate(mach_port_t task, vm_address_t address, vm_size_t size);
// Maps the pages behind [source, source + size) a second time. With copy
// false the new range shares them; *target is the address wanted (with
// VM_FLAGS_FIXED, possibly taking the place of a free range) and receives the
// address obtained.
kern_return_t vm_remap(mach_port_t targetTask, vm_address_t *target, vm_size_t size,
                       vm_address_t mask, int flags, mach_port_t sourceTask,
                       vm_address_t source, bool copy, vm_prot_t *curProtection,
                       vm_prot_t *maxProtection, vm_inherit_t inheritance);

const char *mach_error_string(kern_return_t error);

// Tests only: the next `count` calls of the named step ("vm_allocate",
// "vm_deallocate", "vm_remap", "remap_elsewhere") fail (the last one places
// the remap at another address). Zero clears it.
void mach_vm_fail_next(const char *step, int count);

// An atomic add with a full barrier; returns the new value.
int32_t OSAtomicAdd32Barrier(int32_t amount, volatile int32_t *value);
