#include "conversion/effects.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace dotart {

namespace {

std::uint8_t clip_level(double value)
{
    return std::uint8_t(std::clamp(std::floor(value + 0.5), 0.0, 255.0));
}

int clamp_index(int i, int size) { return i < 0 ? 0 : (i >= size ? size - 1 : i); }

bool contains(const std::vector<std::string>& effects, std::string_view name)
{
    return std::find(effects.begin(), effects.end(), name) != effects.end();
}

// Mean BT.601 luminance over all pixels of the picture after `map`, from
// per-channel histograms: the luminance is linear in the levels, so the mean
// of the weighted sum is the weighted sum of the channel means.
double mean_luminance(const Picture& img, const std::array<std::uint8_t, 256>& map)
{
    const int colour_channels = img.has_alpha() ? img.channels() - 1 : img.channels();
    std::array<std::array<std::uint64_t, 256>, 3> histogram {};
    for (int y = 0; y < img.height(); ++y) {
        const std::uint8_t* p = img.row(y);
        for (int x = 0; x < img.width(); ++x, p += img.channels()) {
            for (int c = 0; c < colour_channels; ++c)
                ++histogram[c][p[c]];
        }
    }
    std::array<double, 3> mean {};
    const double pixels = double(img.width()) * double(img.height());
    for (int c = 0; c < colour_channels; ++c) {
        double sum = 0;
        for (int v = 0; v < 256; ++v)
            sum += double(histogram[c][v]) * map[v];
        mean[c] = sum / pixels;
    }
    if (colour_channels == 1)
        return mean[0];
    return 0.299 * mean[0] + 0.587 * mean[1] + 0.114 * mean[2];
}

// A separable convolution with a symmetric integer kernel whose weights sum
// to 2^shift per direction; borders repeat the edge pixel.
template <std::size_t Taps>
Picture convolve_separable(const Picture& img, const std::array<int, Taps>& kernel, int shift)
{
    constexpr int reach = int(Taps / 2);
    const int w = img.width(), h = img.height(), ch = img.channels();
    std::vector<std::int32_t> horizontal(std::size_t(w) * ch * h);
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* in = img.row(y);
        std::int32_t* out = horizontal.data() + std::size_t(y) * w * ch;
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < ch; ++c) {
                std::int32_t sum = 0;
                for (int k = -reach; k <= reach; ++k)
                    sum += kernel[k + reach] * in[clamp_index(x + k, w) * ch + c];
                out[x * ch + c] = sum;
            }
        }
    }
    Picture result(w, h, ch);
    const std::int32_t round = 1 << (2 * shift - 1);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* out = result.row(y);
        for (std::size_t i = 0; i < std::size_t(w) * ch; ++i) {
            std::int32_t sum = 0;
            for (int k = -reach; k <= reach; ++k)
                sum += kernel[k + reach] * horizontal[std::size_t(clamp_index(y + k, h)) * w * ch + i];
            out[i] = std::uint8_t(std::clamp((sum + round) >> (2 * shift), 0, 255));
        }
    }
    return result;
}

} // namespace

ToneTables make_tone_tables(const Picture& img, double brightness, double contrast, double saturation)
{
    ToneTables tables {};
    std::array<std::uint8_t, 256> bright {};
    for (int v = 0; v < 256; ++v)
        bright[v] = clip_level(brightness * v);
    const double mean = std::floor(mean_luminance(img, bright) + 0.5);
    for (int v = 0; v < 256; ++v)
        tables.level[v] = clip_level(mean + contrast * (bright[v] - mean));
    for (int d = -255; d <= 255; ++d)
        tables.saturation[d + 255] = std::int16_t(std::floor(saturation * d + 0.5));
    tables.saturation_is_identity = saturation == 1.0;
    return tables;
}

void apply_tone_row(const ToneTables& tables, const std::uint8_t* in, std::uint8_t* out, int width,
    int channels)
{
    const auto& level = tables.level;
    if (channels <= 2) {
        // Grey is its own greyscale version: saturation changes nothing.
        for (int x = 0; x < width; ++x, in += channels, out += channels) {
            out[0] = level[in[0]];
            if (channels == 2)
                out[1] = in[1];
        }
        return;
    }
    const auto& sat = tables.saturation;
    for (int x = 0; x < width; ++x, in += channels, out += channels) {
        const std::uint8_t r = level[in[0]], g = level[in[1]], b = level[in[2]];
        if (tables.saturation_is_identity) {
            out[0] = r, out[1] = g, out[2] = b;
        } else {
            const int l = luma(r, g, b);
            out[0] = std::uint8_t(std::clamp(l + sat[r - l + 255], 0, 255));
            out[1] = std::uint8_t(std::clamp(l + sat[g - l + 255], 0, 255));
            out[2] = std::uint8_t(std::clamp(l + sat[b - l + 255], 0, 255));
        }
        if (channels == 4)
            out[3] = in[3];
    }
}

Picture invert(const Picture& img)
{
    Picture result = to_rgb(img);
    std::uint8_t* p = result.data();
    for (std::size_t i = 0; i < result.size_bytes(); ++i)
        p[i] = std::uint8_t(255 - p[i]);
    return result;
}

Picture greyscale(const Picture& img)
{
    Picture result = to_rgb(img);
    std::uint8_t* p = result.data();
    for (std::size_t i = 0; i < result.size_bytes(); i += 3)
        p[i] = p[i + 1] = p[i + 2] = luma(p[i], p[i + 1], p[i + 2]);
    return result;
}

Picture blur(const Picture& img)
{
    static constexpr std::array<int, 5> binomial = { 1, 4, 6, 4, 1 };
    return convolve_separable(img, binomial, 4);
}

Picture sharpen(const Picture& img)
{
    // Centre 2, the four edge neighbours -1/4 each: a weight sum of one, so
    // flat areas keep their level and edges gain contrast.
    const int w = img.width(), h = img.height(), ch = img.channels();
    Picture result(w, h, ch);
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* up = img.row(clamp_index(y - 1, h));
        const std::uint8_t* mid = img.row(y);
        const std::uint8_t* down = img.row(clamp_index(y + 1, h));
        std::uint8_t* out = result.row(y);
        for (int x = 0; x < w; ++x) {
            const int left = clamp_index(x - 1, w) * ch, right = clamp_index(x + 1, w) * ch;
            for (int c = 0; c < ch; ++c) {
                const int i = x * ch + c;
                const int sum = 8 * mid[i] - up[i] - down[i] - mid[left + c] - mid[right + c];
                out[i] = std::uint8_t(std::clamp((sum + 2) >> 2, 0, 255));
            }
        }
    }
    return result;
}

Picture invert_channels(const Picture& img)
{
    if (img.channels() != 3)
        throw std::runtime_error("カラフル反転には赤・緑・青の3チャンネルの画像が必要です（この画像は"
            + std::to_string(img.channels()) + "チャンネル）");
    return invert(img);
}

Picture apply_effects(const Picture& img, const std::vector<std::string>& effects,
    double brightness, double contrast, double saturation)
{
    const ToneTables tables = make_tone_tables(img, brightness, contrast, saturation);
    Picture result(img.width(), img.height(), img.channels());
    for (int y = 0; y < img.height(); ++y)
        apply_tone_row(tables, img.row(y), result.row(y), img.width(), img.channels());

    if (contains(effects, effects_list[0]))
        result = invert(result);
    if (contains(effects, effects_list[1]))
        result = greyscale(result);
    if (contains(effects, effects_list[2]))
        result = blur(result);
    if (contains(effects, effects_list[3]))
        result = sharpen(result);
    if (contains(effects, effects_list[4]))
        result = invert_channels(result);
    return result;
}

} // namespace dotart
