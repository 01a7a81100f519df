// Counts the heap bytes a benchmark program holds: replaces the global
// operator new and delete, so include it in exactly one source of a program.
// peak() is the most held at once since the last resetPeak(); allocations()
// counts the blocks handed out so far.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#include <malloc.h>

namespace heapcount {

inline std::atomic<long long>& currentBytes() {
    static std::atomic<long long> bytes{0};
    return bytes;
}
inline std::atomic<long long>& peakBytes() {
    static std::atomic<long long> bytes{0};
    return bytes;
}
inline std::atomic<long long>& allocationCount() {
    static std::atomic<long long> count{0};
    return count;
}
inline long long current() { return currentBytes().load(); }
inline long long allocations() { return allocationCount().load(); }
inline long long peak() { return peakBytes().load(); }
inline void resetPeak() { peakBytes().store(currentBytes().load()); }

inline void added(void* p) {
    allocationCount().fetch_add(1, std::memory_order_relaxed);
    const long long now = currentBytes().fetch_add(static_cast<long long>(malloc_usable_size(p))) +
                          static_cast<long long>(malloc_usable_size(p));
    long long seen = peakBytes().load();
    while (now > seen && !peakBytes().compare_exchange_weak(seen, now)) {
    }
}
// Out of line, so that the compiler does not pair the free with the
// operator new at the call sites it inlines into.
__attribute__((noinline)) inline void release(void* p) {
    if (p)
        currentBytes().fetch_sub(static_cast<long long>(malloc_usable_size(p)));
    std::free(p);
}

} // namespace heapcount

void* operator new(std::size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    heapcount::added(p);
    return p;
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    void* p = std::malloc(size ? size : 1);
    if (p)
        heapcount::added(p);
    return p;
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* p) noexcept {
    heapcount::release(p);
}
void operator delete[](void* p) noexcept {
    operator delete(p);
}
void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    operator delete(p);
}
