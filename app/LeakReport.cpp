#include "app/LeakReport.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace {

std::atomic<long long> LiveBlocks{0};
std::atomic<long long> LiveBytes{0};
TLeakCount Baseline;

void *Allocate(std::size_t Size, bool NoThrow)
{
    void *p = std::malloc(Size ? Size : 1);
    if (!p) {
        if (NoThrow)
            return nullptr;
        throw std::bad_alloc();
    }
    LiveBlocks.fetch_add(1, std::memory_order_relaxed);
    LiveBytes.fetch_add(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
    return p;
}

void Release(void *p) noexcept
{
    if (!p)
        return;
    LiveBlocks.fetch_sub(1, std::memory_order_relaxed);
    LiveBytes.fetch_sub(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
    std::free(p);
}

void Report()
{
    const TLeakCount now = LiveAllocations();
    const long long blocks = now.Blocks - Baseline.Blocks;
    const long long bytes = now.Bytes - Baseline.Bytes;
    if (blocks > 0)
        std::fprintf(stderr, "Tidewell: 終了時に解放されていないメモリ: %lld ブロック, %lld バイト\n", blocks,
                     bytes > 0 ? bytes : 0);
    else
        std::fprintf(stderr, "Tidewell: 終了時に解放されていないメモリはありません\n");
    std::fflush(stderr);
}

} // namespace

TLeakCount LiveAllocations()
{
    return {LiveBlocks.load(std::memory_order_relaxed), LiveBytes.load(std::memory_order_relaxed)};
}

void EnableLeakReport()
{
    static bool enabled = false;
    if (enabled)
        return;
    enabled = true;
    Baseline = LiveAllocations();
    std::atexit(Report);
}

void *operator new(std::size_t Size)
{
    return Allocate(Size, false);
}
void *operator new[](std::size_t Size)
{
    return Allocate(Size, false);
}
void *operator new(std::size_t Size, const std::nothrow_t &) noexcept
{
    return Allocate(Size, true);
}
void *operator new[](std::size_t Size, const std::nothrow_t &) noexcept
{
    return Allocate(Size, true);
}
void operator delete(void *p) noexcept
{
    Release(p);
}
void operator delete[](void *p) noexcept
{
    Release(p);
}
void operator delete(void *p, std::size_t) noexcept
{
    Release(p);
}
void operator delete[](void *p, std::size_t) noexcept
{
    Release(p);
}
void operator delete(void *p, const std::nothrow_t &) noexcept
{
    Release(p);
}
void operator delete[](void *p, const std::nothrow_t &) noexcept
{
    Release(p);
}
