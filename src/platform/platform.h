#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The one place where the library meets a particular processor, kernel or
// compiler. Everything here has a plain portable version
// (platform_portable.cpp, all that a DOTART_PORTABLE build uses); the native
// version (platform_native.cpp) gives the same results, only cheaper.
namespace dotart::platform {

// How the text files we write end their lines: CR LF on Windows, as its
// own programs expect, LF elsewhere. Our readers take either.
#ifdef _WIN32
inline constexpr std::string_view kLineEnd = "\r\n";
#else
inline constexpr std::string_view kLineEnd = "\n";
#endif

// Memory for the pixels of one picture, uninitialised; `capacity` is what
// free_pixels needs back.
struct PixelBlock {
    std::uint8_t* data = nullptr;
    std::size_t capacity = 0;
};

// At least `bytes` bytes. Throws std::bad_alloc. Portable: malloc. Native
// (Linux): large blocks come 2 MiB aligned with transparent huge pages, and
// the blocks of pictures that went are kept for the next ones, since fresh
// memory has to be faulted in and cleared by the kernel, which costs about
// as much as decoding a JPEG into it.
PixelBlock allocate_pixels(std::size_t bytes);

void free_pixels(PixelBlock block);

// Gives any kept blocks back to the system, and the C library's free heap
// with them; a batch calls it when done.
void release_kept_pixels();

// The bytes of the blocks kept for reuse. Portable: 0.
std::uint64_t kept_pixel_bytes();

// The memory the process holds now (its resident set), or 0 when it cannot
// be told (portable).
std::uint64_t resident_memory_bytes();

// Lets the working memory of one picture (the colour table, the palette
// search, buffers of rows) go back to the C library's heap when freed, for
// the next picture, instead of to the system: memory fresh from the system
// is faulted in and cleared by the kernel each time, which cost about 2 ms
// a 4 MP photo. Native (glibc): blocks under 32 MiB come from the heap, and
// the heap keeps up to 256 MiB free at its top; process-wide, and kept after
// the batch that asked for it starts. Portable: nothing.
void reuse_freed_memory();

// The machine's physical memory in bytes, or 0 when it cannot be told
// (portable).
std::uint64_t physical_memory_bytes();

// Whether the processor runs the AVX2 builds of the kernels that have one
// (tent_rows_avx2.cpp). Portable: never.
bool cpu_has_avx2();

} // namespace dotart::platform
