#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <vector>

#include <dotart/picture.h>
#include <dotart/picture_io.h>

#include "core/colour.h"
#include "kernels/blocks.h"

// What the palette benchmarks share: the blocks they reduce, and the error
// they measure a reduction by.
namespace dotart::bench {

// The mean OKLab distance from each pixel of the RGB picture `original` to
// the same pixel of `reduced`, in hundredths.
inline double mean_oklab_error(const Picture& original, const Picture& reduced)
{
    std::map<std::uint32_t, std::array<float, 3>> known;
    const auto lab = [&](const std::uint8_t* p) {
        const std::uint32_t key = pack_rgb(p[0], p[1], p[2]);
        auto found = known.find(key);
        if (found == known.end())
            found = known.emplace(key, oklab(p[0], p[1], p[2])).first;
        return found->second;
    };
    double sum = 0;
    for (std::size_t i = 0; i < original.size_bytes(); i += 3) {
        const auto a = lab(original.data() + i), b = lab(reduced.data() + i);
        double e = 0;
        for (std::size_t c = 0; c < 3; ++c)
            e += double(a[c] - b[c]) * double(a[c] - b[c]);
        sum += std::sqrt(e);
    }
    return 100.0 * sum / double(original.size_bytes() / 3);
}

// The photo at `path` shrunk to its blocks of `block` pixels (the photo
// itself at 1), RGB, and a weight of 1 for each of its columns and rows.
struct PhotoBlocks {
    Picture blocks;
    std::vector<std::uint32_t> ones;
};

inline PhotoBlocks photo_blocks(const std::filesystem::path& path, int block)
{
    ConversionSettings settings;
    settings.pixel_size = block;
    const Picture photo = to_rgb(read_picture(path).value());
    Picture blocks = block > 1 ? shrink_to_blocks(photo, settings).blocks.small : photo;
    std::vector<std::uint32_t> ones(std::size_t(std::max(blocks.width(), blocks.height())), 1);
    return { std::move(blocks), std::move(ones) };
}

} // namespace dotart::bench
