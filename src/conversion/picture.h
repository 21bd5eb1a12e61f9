#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace dotart {

// An 8-bit raster picture with 1 to 4 interleaved channels: grey, grey+alpha,
// RGB or RGBA. Rows are tightly packed. Copies are deep; every conversion
// stage returns a new picture and leaves its input untouched.
class Picture {
public:
    Picture() = default;
    // Pixels start uninitialised; throws std::invalid_argument for a size of
    // zero or less or a channel count outside 1 to 4.
    Picture(int width, int height, int channels);

    Picture(const Picture& other);
    Picture& operator=(const Picture& other);
    Picture(Picture&&) noexcept = default;
    Picture& operator=(Picture&&) noexcept = default;

    int width() const { return width_; }
    int height() const { return height_; }
    int channels() const { return channels_; }
    bool empty() const { return !pixels_; }
    bool has_alpha() const { return channels_ == 2 || channels_ == 4; }
    std::size_t stride() const { return std::size_t(width_) * std::size_t(channels_); }
    std::size_t size_bytes() const { return stride() * std::size_t(height_); }

    std::uint8_t* data() { return pixels_.get(); }
    const std::uint8_t* data() const { return pixels_.get(); }
    std::uint8_t* row(int y) { return pixels_.get() + stride() * std::size_t(y); }
    const std::uint8_t* row(int y) const { return pixels_.get() + stride() * std::size_t(y); }

    friend bool operator==(const Picture& a, const Picture& b);

private:
    struct Release {
        std::size_t capacity; // of a large block, which is kept for reuse; 0 otherwise
        void operator()(std::uint8_t* pixels) const;
    };
    static std::unique_ptr<std::uint8_t[], Release> allocate(std::size_t bytes);

    int width_ = 0;
    int height_ = 0;
    int channels_ = 0;
    std::unique_ptr<std::uint8_t[], Release> pixels_;
};

// The pixel memory of large pictures is kept for the next ones when they go
// (a few blocks at most), since fresh memory is slow to hand out. This gives
// it back to the system; a batch calls it when done.
void release_kept_picture_memory();

// BT.601 luma of an 8-bit RGB triple, rounded to a whole level. The weights
// 0.299, 0.587 and 0.114 in 16-bit fixed point sum to exactly 65536, so
// white stays 255 and grey stays itself.
constexpr std::uint8_t luma(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    return std::uint8_t((r * 19595u + g * 38470u + b * 7471u + 32768u) >> 16);
}

// How often each level occurs in each colour channel of a picture; alpha is
// not counted. The contrast step needs them before it can change any pixel,
// so they are counted wherever the pixels are still at hand: while decoding
// when possible.
struct LevelCounts {
    int colour_channels = 0; // 1 for grey, 3 for colour; 0 until counted
    std::uint64_t pixels = 0;
    std::array<std::array<std::uint64_t, 256>, 3> counts {};

    // Adds rows first .. end - 1 of `picture`.
    void add_rows(const Picture& picture, int first, int end);
    void add(const LevelCounts& other);
};

// The level counts of the whole picture, spread over `threads` threads.
LevelCounts count_levels(const Picture& picture, int threads = 1);

// Level of colour `c` with coverage `alpha` laid over white.
constexpr std::uint8_t over_white(std::uint8_t c, std::uint8_t alpha)
{
    return std::uint8_t((c * alpha + 255u * (255u - alpha) + 127u) / 255u);
}

// The picture without alpha: RGBA becomes RGB and grey+alpha becomes grey,
// laid over white so transparent areas come out white. Others are copied.
Picture flatten_alpha(const Picture& picture);

// Three-channel RGB: grey is repeated into all channels, alpha is laid over white.
Picture to_rgb(const Picture& picture);

} // namespace dotart
