#pragma once

// A byte ring buffer for one producer and one consumer. Its pages are mapped
// twice, back to back, so any run of up to `length` bytes from the read or
// the write offset is contiguous: readers and writers copy in one step and
// never split a copy at the wrap-around point.

#include <atomic>
#include <cstdint>
#include <cstring>

struct RingBuffer
{
    void *base = nullptr;
    int32_t length = 0;
    int32_t readOffset = 0;
    int32_t writeOffset = 0;
    volatile int32_t fillCount = 0;
    bool atomicUpdates = false;
};

// Maps a page-rounded buffer of at least `length` bytes (length > 0). Pass
// sizeof(RingBuffer) as recordSize; a record built differently aborts.
bool _RingBufferInit(RingBuffer *buffer, int32_t length, size_t recordSize);
#define RingBufferInit(buffer, length) _RingBufferInit((buffer), (length), sizeof(RingBuffer))
// Unmaps the buffer and zeroes every field.
void RingBufferRelease(RingBuffer *buffer);
// Consumes every unread byte.
void RingBufferReset(RingBuffer *buffer);
void RingBufferSetAtomicUpdates(RingBuffer *buffer, bool atomicUpdates);

// Ends the process with the assertion report (condition, function, file, line).
[[noreturn]] void RingBufferAssertFailed(const char *condition, const char *function,
                                         const char *file, int line);
void RingBufferAtomicAdd(RingBuffer *buffer, int32_t amount);

// The free bytes at the write offset; the pointer is null when full.
inline void *RingBufferWriteRegion(RingBuffer *buffer, int32_t *availableBytes)
{
    *availableBytes = buffer->length - buffer->fillCount;
    // The consumer's reads of the freed bytes come before this side reuses them.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (*availableBytes == 0)
        return nullptr;
    return static_cast<char *>(buffer->base) + buffer->writeOffset;
}

inline void RingBufferProduce(RingBuffer *buffer, int32_t amount)
{
    buffer->writeOffset = (buffer->writeOffset + amount) % buffer->length;
    if (buffer->atomicUpdates)
        RingBufferAtomicAdd(buffer, amount);
    else
        buffer->fillCount = buffer->fillCount + amount;
    if (!(buffer->fillCount <= buffer->length))
        RingBufferAssertFailed("buffer->fillCount <= buffer->length", "RingBufferProduce",
                               "DurOzaduzad/MRAudio/MRAudio/RingBuffer.h", 178);
}

// Copies the bytes in when they all fit; otherwise writes nothing.
inline bool RingBufferAppend(RingBuffer *buffer, const void *source, int32_t byteCount)
{
    int32_t available = 0;
    void *region = RingBufferWriteRegion(buffer, &available);
    if (available < byteCount)
        return false;
    if (byteCount > 0)
        std::memcpy(region, source, size_t(byteCount));
    RingBufferProduce(buffer, byteCount);
    return true;
}

// The unread bytes at the read offset; the pointer is null when empty.
inline void *RingBufferReadRegion(RingBuffer *buffer, int32_t *filledBytes)
{
    *filledBytes = buffer->fillCount;
    // The producer's writes of these bytes are seen before they are read.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (*filledBytes == 0)
        return nullptr;
    return static_cast<char *>(buffer->base) + buffer->readOffset;
}

inline void RingBufferConsume(RingBuffer *buffer, int32_t amount)
{
    buffer->readOffset = (buffer->readOffset + amount) % buffer->length;
    if (buffer->atomicUpdates)
        RingBufferAtomicAdd(buffer, -amount);
    else
        buffer->fillCount = buffer->fillCount - amount;
    if (!(buffer->fillCount >= 0))
        RingBufferAssertFailed("buffer->fillCount >= 0", "RingBufferConsume",
                               "DurOzaduzad/MRAudio/MRAudio/RingBuffer.h", 142);
}
