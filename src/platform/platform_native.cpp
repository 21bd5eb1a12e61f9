// Linux with GCC or Clang, on any processor.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/mman.h>
#include <unistd.h>

#include "platform/platform.h"

namespace dotart::platform {

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;

// Large pixel blocks that pictures gave back, kept for the next pictures of
// a batch: a block used before costs no page faults.
class KeptBlocks {
public:
    // The smallest kept block of at least `bytes`, or an empty one.
    PixelBlock take(std::size_t bytes)
    {
        const std::lock_guard lock(mutex_);
        auto best = blocks_.end();
        for (auto it = blocks_.begin(); it != blocks_.end(); ++it) {
            if (it->capacity >= bytes && (best == blocks_.end() || it->capacity < best->capacity))
                best = it;
        }
        if (best == blocks_.end())
            return {};
        const PixelBlock block = *best;
        blocks_.erase(best);
        return block;
    }

    // Keeps the block, letting the smallest kept one go when too many are kept.
    void give(PixelBlock block)
    {
        const std::lock_guard lock(mutex_);
        blocks_.push_back(block);
        if (blocks_.size() > kMaxBlocks) {
            const auto smallest = std::min_element(blocks_.begin(), blocks_.end(),
                [](const PixelBlock& a, const PixelBlock& b) { return a.capacity < b.capacity; });
            std::free(smallest->data);
            blocks_.erase(smallest);
        }
    }

    std::uint64_t bytes()
    {
        const std::lock_guard lock(mutex_);
        std::uint64_t kept = 0;
        for (const PixelBlock& block : blocks_)
            kept += block.capacity;
        return kept;
    }

    void clear()
    {
        const std::lock_guard lock(mutex_);
        for (const PixelBlock& block : blocks_)
            std::free(block.data);
        blocks_.clear();
    }

private:
    static constexpr std::size_t kMaxBlocks = 4;
    std::mutex mutex_;
    std::vector<PixelBlock> blocks_;
};

// Never destroyed: pictures held in static objects may give their blocks
// back after every static destructor has run.
KeptBlocks& kept_blocks()
{
    static auto* blocks = new KeptBlocks;
    return *blocks;
}

} // namespace

PixelBlock allocate_pixels(std::size_t bytes)
{
    if (bytes < kHugePage) {
        void* pixels = std::malloc(bytes > 0 ? bytes : 1);
        if (!pixels)
            throw std::bad_alloc();
        return { static_cast<std::uint8_t*>(pixels), 0 };
    }
    PixelBlock block = kept_blocks().take(bytes);
    if (block.data)
        return block;
    const std::size_t capacity = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* pixels = std::aligned_alloc(kHugePage, capacity);
    if (!pixels)
        throw std::bad_alloc();
    madvise(pixels, capacity, MADV_HUGEPAGE);
    return { static_cast<std::uint8_t*>(pixels), capacity };
}

void free_pixels(PixelBlock block)
{
    // Only large blocks carry a capacity.
    if (block.capacity > 0)
        kept_blocks().give(block);
    else
        std::free(block.data);
}

void release_kept_pixels()
{
    kept_blocks().clear();
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void reuse_freed_memory()
{
#if defined(__GLIBC__)
    // Setting the threshold also stops glibc from moving it on its own.
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 256 << 20);
    });
#endif
}

std::uint64_t kept_pixel_bytes()
{
    return kept_blocks().bytes();
}

std::uint64_t resident_memory_bytes()
{
    // The second figure of /proc/self/statm: resident pages.
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return 0;
    unsigned long long size = 0, resident = 0;
    const bool read = std::fscanf(statm, "%llu %llu", &size, &resident) == 2;
    std::fclose(statm);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    return read && page_size > 0 ? resident * std::uint64_t(page_size) : 0;
}

std::uint64_t physical_memory_bytes()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    return pages > 0 && page_size > 0 ? std::uint64_t(pages) * std::uint64_t(page_size) : 0;
}

bool cpu_has_avx2()
{
#if defined(__x86_64__) || defined(__i386__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
#else
    return false;
#endif
}

} // namespace dotart::platform
