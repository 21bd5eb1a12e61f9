/*
 * Checks a claimed pixel count against the caller's limit, then against the file's length, and
 * words only the first limit exceeded.
 */
#include "io/size_checks.h"

#include <string>

namespace dotart {

std::string claimed_size_fault(const char* format, long long width, long long height,
    long long file_bytes, long long max_pixels, long long most_pixels_per_byte)
{
    // Both sides are below 2^32 and the file below 2^40, so nothing overflows.
    if (width * height > max_pixels)
        return std::string(format) + ": " + too_large_detail(width, height, max_pixels);
    // At 16384 pixels a byte, 100 bytes allow 1280 x 1280 (1638400, exactly the bound) but not
    // 1281 x 1280.
    if (width * height > most_pixels_per_byte * file_bytes)
        return std::string(format) + ": " + std::to_string(width) + " x " + std::to_string(height)
            + " pixels, more than a file of " + std::to_string(file_bytes) + " bytes can describe";
    return {};
}

std::string too_large_detail(long long width, long long height, long long max_pixels)
{
    // Whole megapixels, rounded down: a limit of 2500000 reads as 2.
    return std::to_string(width) + " x " + std::to_string(height) + " pixels, more than "
        + std::to_string(max_pixels / 1000000) + " megapixels";
}

} // namespace dotart
