#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

// Blocks on the main queue, run by the Qt main thread's event loop.
struct dispatch_queue_s;
typedef dispatch_queue_s *dispatch_queue_t;
typedef uint64_t dispatch_time_t;
typedef std::function<void()> dispatch_block_t;
typedef std::once_flag dispatch_once_t;

constexpr dispatch_time_t DISPATCH_TIME_NOW = 0;
constexpr int64_t NSEC_PER_SEC = 1000000000ll;
constexpr int64_t NSEC_PER_MSEC = 1000000ll;

dispatch_queue_t dispatch_get_main_queue();
// A time delta nanoseconds from when (only DISPATCH_TIME_NOW is meaningful).
dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta);
// Runs the block on a later turn of the queue's event loop; from any thread.
void dispatch_async(dispatch_queue_t queue, dispatch_block_t block);
// Runs the block once the time has passed.
void dispatch_after(dispatch_time_t when, dispatch_queue_t queue, dispatch_block_t block);
void dispatch_once(dispatch_once_t *predicate, const dispatch_block_t &block);
