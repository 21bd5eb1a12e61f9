/*
 * Builds per-channel level histograms by tallying bands of rows separately and summing the
 * tallies. count_levels gives each band its own LevelCounts, so the workers share no counter, and
 * add merges them afterwards.
 */
#include "core/level_counts.h"

#include <algorithm>
#include <vector>

#include "core/parallel.h"

namespace dotart {

void LevelCounts::add_rows(const Picture& picture, int first, int end)
{
    for (int y = first; y < end; ++y)
        add_row(picture.row(y), picture.width(), picture.channels());
}

void LevelCounts::add_row(const std::uint8_t* p, int width, int channels)
{
    colour_channels = channels == 2 || channels == 4 ? channels - 1 : channels;
    pixels += std::uint64_t(width);
    auto& [red, green, blue] = counts;
    // Grey uses only the first of the three tables.
    if (colour_channels == 1) {
        for (int x = 0; x < width; ++x, p += channels)
            ++red[p[0]];
    } else {
        for (int x = 0; x < width; ++x, p += channels) {
            ++red[p[0]];
            ++green[p[1]];
            ++blue[p[2]];
        }
    }
}

void LevelCounts::add(const LevelCounts& other)
{
    // Taken over, not merged, so adding an empty tally would reset it to 0.
    colour_channels = other.colour_channels;
    pixels += other.pixels;
    for (int c = 0; c < 3; ++c) {
        for (int v = 0; v < 256; ++v)
            counts[c][v] += other.counts[c][v];
    }
}

LevelCounts count_levels(const Picture& picture, int threads)
{
    // With no more bands than rows, each band of a non-empty picture gets a row: 10 rows in 3
    // parts split at 3 and 6.
    const int parts = std::max(1, std::min(threads, picture.height()));
    std::vector<LevelCounts> part_counts(static_cast<std::size_t>(parts));
    run_in_parallel(parts, [&](int i) {
        part_counts[std::size_t(i)].add_rows(
            picture, picture.height() * i / parts, picture.height() * (i + 1) / parts);
    });
    LevelCounts total;
    for (const LevelCounts& part : part_counts)
        total.add(part);
    return total;
}

} // namespace dotart
