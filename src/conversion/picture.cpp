#include "conversion/picture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "conversion/parallel.h"

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace dotart {

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;

// Large pixel blocks that pictures gave back, kept for the next pictures of
// a batch. Fresh memory has to be faulted in and cleared by the kernel,
// which on virtual machines costs a third of the time of decoding a JPEG
// into it; a block used before costs nothing.
class LargeBlocks {
public:
    // A kept block of at least `bytes` (the smallest such), or null.
    void* take(std::size_t bytes, std::size_t& capacity)
    {
        const std::lock_guard lock(mutex_);
        auto best = blocks_.end();
        for (auto it = blocks_.begin(); it != blocks_.end(); ++it) {
            if (it->second >= bytes && (best == blocks_.end() || it->second < best->second))
                best = it;
        }
        if (best == blocks_.end())
            return nullptr;
        void* block = best->first;
        capacity = best->second;
        blocks_.erase(best);
        return block;
    }

    // Keeps the block, letting the smallest kept one go when too many are kept.
    void give(void* block, std::size_t capacity)
    {
        const std::lock_guard lock(mutex_);
        blocks_.emplace_back(block, capacity);
        if (blocks_.size() > kMaxBlocks) {
            const auto smallest = std::min_element(blocks_.begin(), blocks_.end(),
                [](const auto& a, const auto& b) { return a.second < b.second; });
            std::free(smallest->first);
            blocks_.erase(smallest);
        }
    }

    void clear()
    {
        const std::lock_guard lock(mutex_);
        for (const auto& [block, capacity] : blocks_)
            std::free(block);
        blocks_.clear();
    }

private:
    static constexpr std::size_t kMaxBlocks = 4;
    std::mutex mutex_;
    std::vector<std::pair<void*, std::size_t>> blocks_;
};

// Never destroyed: pictures held in static objects may give their blocks
// back after every static destructor has run.
LargeBlocks& large_blocks()
{
    static LargeBlocks* blocks = new LargeBlocks;
    return *blocks;
}

} // namespace

void release_kept_picture_memory() { large_blocks().clear(); }

void Picture::Release::operator()(std::uint8_t* pixels) const
{
    if (capacity >= kHugePage)
        large_blocks().give(pixels, capacity);
    else
        std::free(pixels);
}

// A decoded photograph is tens of megabytes written once from start to end.
// Touching that many fresh 4 KiB pages costs more than decoding on some
// virtual machines, so large pictures ask for 2 MiB pages where the system
// offers them, and reuse the blocks of earlier pictures; the pixels are left
// uninitialised either way.
std::unique_ptr<std::uint8_t[], Picture::Release> Picture::allocate(std::size_t bytes)
{
    void* pixels = nullptr;
    std::size_t capacity = 0;
    if (bytes >= kHugePage) {
        pixels = large_blocks().take(bytes, capacity);
        if (!pixels) {
            capacity = (bytes + kHugePage - 1) / kHugePage * kHugePage;
            pixels = std::aligned_alloc(kHugePage, capacity);
#ifdef __linux__
            if (pixels)
                madvise(pixels, capacity, MADV_HUGEPAGE);
#endif
        }
    } else {
        pixels = std::malloc(bytes);
    }
    if (!pixels)
        throw std::bad_alloc();
    return std::unique_ptr<std::uint8_t[], Release>(static_cast<std::uint8_t*>(pixels), Release { capacity });
}

Picture::Picture(int width, int height, int channels)
    : width_(width)
    , height_(height)
    , channels_(channels)
{
    if (width <= 0 || height <= 0)
        throw std::invalid_argument("画像の大きさが不正です: " + std::to_string(width) + "x"
            + std::to_string(height));
    if (channels < 1 || channels > 4)
        throw std::invalid_argument("チャンネル数が不正です: " + std::to_string(channels));
    if (std::size_t(width) * std::size_t(height) > std::numeric_limits<std::size_t>::max() / 4)
        throw std::invalid_argument("画像が大きすぎます");
    pixels_ = allocate(size_bytes());
}

Picture::Picture(const Picture& other)
    : width_(other.width_)
    , height_(other.height_)
    , channels_(other.channels_)
{
    if (other.pixels_) {
        pixels_ = allocate(size_bytes());
        std::memcpy(pixels_.get(), other.pixels_.get(), size_bytes());
    }
}

Picture& Picture::operator=(const Picture& other)
{
    if (this != &other)
        *this = Picture(other);
    return *this;
}

bool operator==(const Picture& a, const Picture& b)
{
    if (a.width_ != b.width_ || a.height_ != b.height_ || a.channels_ != b.channels_)
        return false;
    return a.empty() || std::memcmp(a.data(), b.data(), a.size_bytes()) == 0;
}

Picture flatten_alpha(const Picture& picture)
{
    if (!picture.has_alpha())
        return picture;
    const int colour_channels = picture.channels() - 1;
    Picture flat(picture.width(), picture.height(), colour_channels);
    for (int y = 0; y < picture.height(); ++y) {
        const std::uint8_t* in = picture.row(y);
        std::uint8_t* out = flat.row(y);
        for (int x = 0; x < picture.width(); ++x) {
            const std::uint8_t alpha = in[colour_channels];
            for (int c = 0; c < colour_channels; ++c)
                *out++ = over_white(in[c], alpha);
            in += picture.channels();
        }
    }
    return flat;
}

Picture to_rgb(const Picture& picture)
{
    if (picture.channels() == 3)
        return picture;
    if (picture.channels() == 4)
        return flatten_alpha(picture);
    const Picture grey = flatten_alpha(picture);
    Picture rgb(grey.width(), grey.height(), 3);
    for (int y = 0; y < grey.height(); ++y) {
        const std::uint8_t* in = grey.row(y);
        std::uint8_t* out = rgb.row(y);
        for (int x = 0; x < grey.width(); ++x, out += 3)
            out[0] = out[1] = out[2] = in[x];
    }
    return rgb;
}

void LevelCounts::add_rows(const Picture& picture, int first, int end)
{
    const int step = picture.channels();
    colour_channels = picture.has_alpha() ? step - 1 : step;
    pixels += std::uint64_t(end - first) * std::uint64_t(picture.width());
    auto& [red, green, blue] = counts;
    for (int y = first; y < end; ++y) {
        const std::uint8_t* p = picture.row(y);
        if (colour_channels == 1) {
            for (int x = 0; x < picture.width(); ++x, p += step)
                ++red[p[0]];
        } else {
            for (int x = 0; x < picture.width(); ++x, p += step) {
                ++red[p[0]];
                ++green[p[1]];
                ++blue[p[2]];
            }
        }
    }
}

void LevelCounts::add(const LevelCounts& other)
{
    colour_channels = other.colour_channels;
    pixels += other.pixels;
    for (int c = 0; c < 3; ++c) {
        for (int v = 0; v < 256; ++v)
            counts[c][v] += other.counts[c][v];
    }
}

LevelCounts count_levels(const Picture& picture, int threads)
{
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
