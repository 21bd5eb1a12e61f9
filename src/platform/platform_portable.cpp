/*
 * Serves pixel blocks straight from malloc and free and keeps none, so the calls about kept memory
 * have nothing to do.
 */
#include <cstdlib>
#include <new>

#include "platform/platform.h"

namespace dotart::platform {

PixelBlock allocate_pixels(std::size_t bytes)
{
    // malloc(0) may return null, which would pass for exhausted memory.
    void* pixels = std::malloc(bytes > 0 ? bytes : 1);
    if (!pixels)
        throw std::bad_alloc();
    return { static_cast<std::uint8_t*>(pixels), bytes };
}

void free_pixels(PixelBlock block)
{
    std::free(block.data);
}

void release_kept_pixels() { }

void reuse_freed_memory() { }

std::uint64_t kept_pixel_bytes()
{
    return 0;
}

} // namespace dotart::platform
