#pragma once

#include <array>
#include <cstdint>

#include <dotart/picture.h>

namespace dotart {

// How often each level occurs in each colour channel of a picture; alpha is
// not counted. The contrast step needs them before it can change any pixel,
// so they are best counted while the pixels are still at hand: while
// decoding.
struct LevelCounts {
    int colour_channels = 0; // 1 for grey, 3 for colour; 0 until counted
    std::uint64_t pixels = 0;
    std::array<std::array<std::uint64_t, 256>, 3> counts {};

    // Adds rows first .. end - 1 of `picture`.
    void add_rows(const Picture& picture, int first, int end);
    // Adds one row of `width` pixels of `channels` channels (2 and 4 with
    // alpha, which is not counted).
    void add_row(const std::uint8_t* row, int width, int channels);
    void add(const LevelCounts& other);
};

// The level counts of the whole picture, spread over `threads` threads.
LevelCounts count_levels(const Picture& picture, int threads = 1);

} // namespace dotart
