// hue_jumps UNDITHERED_DIR DITHERED_DIR: how often dithering throws a block
// to a far-away hue. Both folders hold the same names, --size small outputs
// (one pixel a block) of the same photos and settings, without and with
// dithering. A block counts when its undithered colour is chromatic (OKLab
// chroma at least 0.04); it jumps when its dithered colour is chromatic too
// and its hue lies more than 60 degrees away. Prints each photo's share and
// the share over all of them.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <vector>

#include <dotart/picture_io.h>

#include "core/colour.h"

namespace {

constexpr float kChromatic = 0.04f;

struct Hue {
    bool chromatic;
    float degrees;
};

Hue hue_of(const std::uint8_t* rgb)
{
    const auto lab = dotart::oklab(rgb[0], rgb[1], rgb[2]);
    const float chroma = std::hypot(lab[1], lab[2]);
    return { chroma >= kChromatic, std::atan2(lab[2], lab[1]) * 180 / std::numbers::pi_v<float> };
}

} // namespace

// The mean OKLab distance between `a` and `b` after a 3 x 3 box blur of
// each: how far the colours a viewer sees from a little away lie apart.
double blurred_distance(const dotart::Picture& a, const dotart::Picture& b)
{
    const auto blurred_lab = [](const dotart::Picture& p, int x, int y) {
        std::array<double, 3> sum {};
        int count = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int xx = x + dx, yy = y + dy;
                if (xx < 0 || yy < 0 || xx >= p.width() || yy >= p.height())
                    continue;
                const std::uint8_t* px = p.row(yy) + xx * p.channels();
                const auto lab = dotart::oklab(px[0], px[1], px[2]);
                for (int c = 0; c < 3; ++c)
                    sum[std::size_t(c)] += lab[std::size_t(c)];
                ++count;
            }
        for (double& v : sum)
            v /= count;
        return sum;
    };
    double total = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const auto p = blurred_lab(a, x, y), q = blurred_lab(b, x, y);
            total += std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1])
                + (p[2] - q[2]) * (p[2] - q[2]));
        }
    return total / (double(a.width()) * a.height());
}

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        std::fputs(
            "usage: hue_jumps UNDITHERED_DIR DITHERED_DIR [CLOSE_TO_ORIGINAL_DIR]\n", stderr);
        return 2;
    }
    std::vector<std::filesystem::path> names;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1]))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    long long all_chromatic = 0, all_jumps = 0;
    double plain_error = 0, dithered_error = 0;
    for (const std::filesystem::path& name : names) {
        const auto plain = dotart::read_picture(std::filesystem::path(argv[1]) / name);
        const auto dithered = dotart::read_picture(std::filesystem::path(argv[2]) / name);
        if (!plain || !dithered || plain->width() != dithered->width()
            || plain->height() != dithered->height() || plain->channels() < 3
            || dithered->channels() < 3) {
            std::fprintf(stderr, "%s: not a pair of colour pictures of one size\n", name.c_str());
            return 1;
        }
        long long chromatic = 0, jumps = 0;
        for (int y = 0; y < plain->height(); ++y) {
            for (int x = 0; x < plain->width(); ++x) {
                const Hue before = hue_of(plain->row(y) + x * plain->channels());
                if (!before.chromatic)
                    continue;
                ++chromatic;
                const Hue after = hue_of(dithered->row(y) + x * dithered->channels());
                float difference = std::fabs(after.degrees - before.degrees);
                difference = std::min(difference, 360 - difference);
                jumps += after.chromatic && difference > 60;
            }
        }
        if (argc == 4) {
            const auto original = dotart::read_picture(std::filesystem::path(argv[3]) / name);
            if (original) {
                plain_error += blurred_distance(*plain, *original);
                dithered_error += blurred_distance(*dithered, *original);
            }
        }
        std::printf("%-45s %8lld chromatic blocks, %6.2f %% jump\n", name.c_str(), chromatic,
            chromatic ? 100.0 * double(jumps) / double(chromatic) : 0.0);
        all_chromatic += chromatic;
        all_jumps += jumps;
    }
    std::printf("all: %lld chromatic blocks, %.2f %% jump", all_chromatic,
        all_chromatic ? 100.0 * double(all_jumps) / double(all_chromatic) : 0.0);
    if (argc == 4)
        std::printf("; blurred OKLab error %.4f undithered, %.4f dithered",
            plain_error / double(names.size()), dithered_error / double(names.size()));
    std::printf("\n");
    return 0;
}
