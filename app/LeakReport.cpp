/*
 * Replaces the global operator new and delete so that every block from the four operator new forms
 * here sits behind a THeader. When the return address of the new call lies inside the executable's
 * own code, the block gets the next serial number and is linked into a circular list guarded by
 * ListLock. Release unlinks only listed blocks, which are the ones with a non-null Caller.
 * EnableLeakReport stores the current serial as a baseline and registers Report with atexit, and
 * both Report and LiveAllocations count only listed blocks numbered above that baseline.
 */
#include "app/LeakReport.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>
#include <new>

// Bounds of the executable's code, from the linker.
extern "C" char __executable_start;
// Addresses from &__executable_start up to, but not including, &etext are taken as the
// executable's own code.
extern "C" char etext;

namespace {

// In front of every block; a multiple of 16 bytes keeps the block aligned.
struct alignas(16) THeader
{
    // Prev and Next link the header into ListHead's circular list, and both stay null for blocks
    // that are not listed.
    THeader *Prev;
    THeader *Next;
    void *Caller; // null for blocks of the shared libraries
    // The size the caller asked for, without the header; a zero-byte request is stored as 0.
    std::size_t Size;
    std::uint64_t Number; // allocation number of the program's blocks
};
// Because the header size is a multiple of 16, the user pointer header + 1 keeps whatever
// alignment malloc gave the raw block.
static_assert(sizeof(THeader) % 16 == 0);

std::mutex ListLock;
// ListHead is a sentinel that points at itself when the list is empty, so inserting and unlinking
// never test for null, and both walks stop when they come back to it.
THeader ListHead = {&ListHead, &ListHead, nullptr, 0, 0};
// Serial counts only listed blocks, so the first one gets number 1.
std::uint64_t Serial = 0;
// For example, if five listed blocks exist when EnableLeakReport runs, the baseline becomes 5 and
// only blocks numbered 6 and above are counted; until then it is 0, so every listed block counts.
std::uint64_t BaselineSerial = 0;

bool IsProgramCode(const void *Address)
{
    const char *a = static_cast<const char *>(Address);
    return a >= &__executable_start && a < &etext;
}

void *Allocate(std::size_t Size, void *Caller, bool NoThrow)
{
    // A zero-byte request still gets one byte past the header, so each call returns its own
    // distinct pointer.
    void *raw = std::malloc(sizeof(THeader) + (Size ? Size : 1));
    if (!raw) {
        if (NoThrow)
            return nullptr;
        // The throwing forms must report failure with std::bad_alloc, while the nothrow forms
        // return null.
        throw std::bad_alloc();
    }
    auto *header = static_cast<THeader *>(raw);
    header->Size = Size;
    // Unlisted blocks still carry a header so that Release can step back one header from any
    // pointer this operator new handed out.
    if (IsProgramCode(Caller)) {
        header->Caller = Caller;
        const std::lock_guard<std::mutex> guard(ListLock);
        // Numbering and linking under one lock puts the newest block right after ListHead, so
        // numbers fall as the list is walked forward.
        header->Number = ++Serial;
        header->Prev = &ListHead;
        header->Next = ListHead.Next;
        ListHead.Next->Prev = header;
        ListHead.Next = header;
    } else {
        header->Caller = nullptr;
        header->Prev = header->Next = nullptr;
        header->Number = 0;
    }
    return header + 1;
}

void Release(void *p) noexcept
{
    if (!p)
        return;
    // p must come from Allocate, because the header is assumed to sit directly in front of it.
    THeader *header = static_cast<THeader *>(p) - 1;
    if (header->Caller) {
        const std::lock_guard<std::mutex> guard(ListLock);
        header->Prev->Next = header->Next;
        header->Next->Prev = header->Prev;
    }
    std::free(header);
}

void Report()
{
    struct TSite
    {
        void *Caller;
        long long Blocks;
        long long Bytes;
    };
    // At most eight distinct call sites are kept, in the order they are first met from newest to
    // oldest block; blocks from any further site still count toward the totals but get no line of
    // their own.
    TSite sites[8] = {};
    int siteCount = 0;
    long long blocks = 0, bytes = 0;
    {
        // The lock covers only the walk, so the printing and dladdr below run without holding it.
        const std::lock_guard<std::mutex> guard(ListLock);
        for (THeader *h = ListHead.Next; h != &ListHead; h = h->Next) {
            if (h->Number <= BaselineSerial)
                continue;
            ++blocks;
            bytes += static_cast<long long>(h->Size);
            int i = 0;
            while (i < siteCount && sites[i].Caller != h->Caller)
                ++i;
            if (i == siteCount && siteCount < 8)
                sites[siteCount++] = {h->Caller, 0, 0};
            // Reaching this point with i == siteCount means the table was already full, so the
            // block adds only to the totals.
            if (i < siteCount) {
                ++sites[i].Blocks;
                sites[i].Bytes += static_cast<long long>(h->Size);
            }
        }
    }
    if (blocks == 0) {
        std::fprintf(stderr, "Tidewell: 終了時に解放されていないメモリはありません\n");
        std::fflush(stderr);
        return;
    }
    std::fprintf(stderr, "Tidewell: 終了時に解放されていないメモリ: %lld ブロック, %lld バイト\n", blocks,
                 bytes);
    for (int i = 0; i < siteCount; ++i) {
        Dl_info info = {};
        // With no symbol found, the line ends with an empty name and carries only the offset.
        const bool named = dladdr(sites[i].Caller, &info) && info.dli_sname;
        // The offset is measured from __executable_start; a Caller at __executable_start + 0x1a2b
        // prints as +0x1a2b.
        std::fprintf(
            stderr, "  %lld ブロック, %lld バイト: tidewell+0x%lx %s\n", sites[i].Blocks, sites[i].Bytes,
            static_cast<unsigned long>(static_cast<const char *>(sites[i].Caller) - &__executable_start),
            named ? info.dli_sname : "");
    }
    std::fflush(stderr);
}

} // namespace

TLeakCount LiveAllocations()
{
    // Applies the same baseline filter as Report, but without grouping by call site.
    TLeakCount count;
    const std::lock_guard<std::mutex> guard(ListLock);
    for (THeader *h = ListHead.Next; h != &ListHead; h = h->Next) {
        if (h->Number <= BaselineSerial)
            continue;
        ++count.Blocks;
        count.Bytes += static_cast<long long>(h->Size);
    }
    return count;
}

void EnableLeakReport()
{
    // A second call returns at once, so the baseline does not move and Report is registered only
    // once.
    static bool enabled = false;
    if (enabled)
        return;
    enabled = true;
    {
        const std::lock_guard<std::mutex> guard(ListLock);
        BaselineSerial = Serial;
    }
    // Report is registered here, so it runs after the destructors of static objects that were
    // constructed after this call.
    std::atexit(Report);
}

void *operator new(std::size_t Size)
{
    // __builtin_return_address(0) is the address just after the call to operator new in the
    // calling code, and IsProgramCode sorts the block by it.
    return Allocate(Size, __builtin_return_address(0), false);
}
void *operator new[](std::size_t Size)
{
    return Allocate(Size, __builtin_return_address(0), false);
}
void *operator new(std::size_t Size, const std::nothrow_t &) noexcept
{
    return Allocate(Size, __builtin_return_address(0), true);
}
void *operator new[](std::size_t Size, const std::nothrow_t &) noexcept
{
    return Allocate(Size, __builtin_return_address(0), true);
}
// All six delete forms end in Release and ignore the size or nothrow argument.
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
