// Palette quality against pngquant, photo by photo: each photograph at block
// size 1 (the picture itself), reduced to 8, 16, 32 and 64 colours by our
// palette step and by `pngquant --nofs --speed 1` (no dithering, its slowest
// and best search). For both: PSNR against the picture before the palette
// step, and the 99.9th percentile of the per-pixel error in OKLab (the
// tail: the one red thing in a green picture that lost its colour).
//   against_pngquant [--cache DIR] [--block N] [--swaps N] [--others DIR] PHOTO...
// With --cache, pngquant's outputs are kept in DIR and reused. With --block,
// both reduce the photo's blocks of N pixels (the tent shrink, untoned): the
// picture the palette step sees at that block size. With --swaps, a third
// column gives the PSNR of the best palette that a long random-swap search
// from ours finds (N trials): far too slow for a conversion, it shows how
// much better than ours a palette of that many colours can be. With
// --others, a column measures another build's outputs of the same reduction,
// DIR/<photo>-<colours>.png (for example `dotart-cli --no-config -p BLOCK
// --size small -c N` of an older build), so two palette steps meet pngquant
// in one run.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <unordered_map>

#include <filesystem>

#include <stdlib.h>

#include <dotart/picture_io.h>

#include "core/colour.h"
#include "kernels/blocks.h"
#include "kernels/colour_count.h"
#include "kernels/nearest_centres.h"
#include "kernels/nearest_colour.h"
#include "kernels/palette.h"
#include "kernels/palette_refine.h"

using namespace dotart;

namespace {

double psnr(const Picture& reference, const Picture& reduced)
{
    if (reference.width() != reduced.width() || reference.height() != reduced.height()
        || reference.channels() != 3 || reduced.channels() != 3)
        throw std::runtime_error("pictures differ in shape");
    double error = 0;
    for (std::size_t i = 0; i < reference.size_bytes(); ++i) {
        const double d = double(reference.data()[i]) - double(reduced.data()[i]);
        error += d * d;
    }
    const double mse = error / double(reference.size_bytes());
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

using Lab = std::array<float, 3>;

// OKLab of every pixel, each distinct colour converted once.
std::vector<Lab> lab_pixels(const Picture& rgb)
{
    std::unordered_map<std::uint32_t, Lab> known;
    std::vector<Lab> out;
    out.reserve(std::size_t(rgb.width()) * std::size_t(rgb.height()));
    for (std::size_t i = 0; i < rgb.size_bytes(); i += 3) {
        const std::uint8_t* p = rgb.data() + i;
        const std::uint32_t key = pack_rgb(p[0], p[1], p[2]);
        auto found = known.find(key);
        if (found == known.end())
            found = known.emplace(key, oklab(p[0], p[1], p[2])).first;
        out.push_back(found->second);
    }
    return out;
}

// The 99.9th percentile of the OKLab distance between the pixels of the
// original and of its reduction, in hundredths of OKLab's unit.
double tail_error(const std::vector<Lab>& original, const Picture& reduced)
{
    const std::vector<Lab> lab = lab_pixels(reduced);
    std::vector<float> errors(lab.size());
    for (std::size_t i = 0; i < lab.size(); ++i) {
        float e = 0;
        for (int a = 0; a < 3; ++a) {
            const float d = lab[i][std::size_t(a)] - original[i][std::size_t(a)];
            e += d * d;
        }
        errors[i] = std::sqrt(e);
    }
    const auto at = errors.begin() + std::ptrdiff_t(double(errors.size() - 1) * 0.999);
    std::nth_element(errors.begin(), at, errors.end());
    return 100.0 * double(*at);
}

// The photo shrunk by `block` as the conversion shrinks it, without tone.
Picture blocks_of(const Picture& photo, int block)
{
    if (block <= 1)
        return photo;
    ConversionSettings settings;
    settings.pixel_size = block;
    return shrink_to_blocks(photo, settings).blocks.small;
}

// The distinct colours of a picture, as its palette.
std::vector<PackedColour> colours_in(const Picture& rgb)
{
    const std::vector<std::uint32_t> ones(std::size_t(std::max(rgb.width(), rgb.height())), 1);
    std::vector<PackedColour> palette;
    for (const WeightedColour& c : number_colours(rgb, ones, ones).colours)
        palette.push_back(c.colour);
    return palette;
}

// The squared error of `centres` over the weighted colours (`at`, their
// levels as columns), and in `owner` each colour's nearest centre.
double squared_error(const std::vector<WeightedColour>& colours, const LevelColumns& at,
    const std::vector<Centre>& centres, std::vector<std::uint32_t>& owner)
{
    LevelColumns columns;
    for (const Centre& c : centres)
        columns.add(c[0], c[1], c[2]);
    std::vector<float> distance(at.size());
    owner.resize(at.size());
    nearest_centres(at, columns, owner.data(), distance.data());
    double error = 0;
    for (std::size_t i = 0; i < at.size(); ++i)
        error += double(colours[i].weight) * distance[i];
    return error;
}

// Random swap from `start`: a centre moved to a colour drawn by weight and
// two of Lloyd's rounds, kept when the squared error drops; `swaps` trials
// with a fixed seed, then rounds until the error settles.
std::vector<PackedColour> searched_palette(
    const Picture& rgb, const std::vector<PackedColour>& start, int swaps)
{
    const std::vector<std::uint32_t> ones(std::size_t(std::max(rgb.width(), rgb.height())), 1);
    const std::vector<WeightedColour> colours = number_colours(rgb, ones, ones).colours;
    LevelColumns at;
    std::vector<double> cumulative;
    for (const WeightedColour& c : colours) {
        at.add(channel(c.colour, 0), channel(c.colour, 1), channel(c.colour, 2));
        cumulative.push_back((cumulative.empty() ? 0 : cumulative.back()) + c.weight);
    }
    std::vector<Centre> centres;
    for (const PackedColour c : start)
        centres.push_back({ double(channel(c, 0)), double(channel(c, 1)), double(channel(c, 2)) });
    std::vector<std::uint32_t> owner, trial_owner;
    squared_error(colours, at, centres, owner);
    polish(colours, owner, centres, 2);
    double error = squared_error(colours, at, centres, owner);
    std::mt19937_64 random(1);
    for (int trial = 0; trial < swaps; ++trial) {
        std::vector<Centre> moved = centres;
        const double drawn = std::uniform_real_distribution<double>(0, cumulative.back())(random);
        const std::size_t i = std::size_t(
            std::lower_bound(cumulative.begin(), cumulative.end(), drawn) - cumulative.begin());
        moved[random() % moved.size()] = { at.r[i], at.g[i], at.b[i] };
        squared_error(colours, at, moved, trial_owner);
        polish(colours, trial_owner, moved, 2);
        const double moved_error = squared_error(colours, at, moved, trial_owner);
        if (moved_error < error) {
            error = moved_error;
            centres = std::move(moved);
            owner.swap(trial_owner);
        }
    }
    polish(colours, owner, centres, 50);
    std::vector<PackedColour> palette;
    const auto level = [](double v) { return std::uint8_t(std::clamp(v + 0.5, 0.0, 255.0)); };
    for (const Centre& c : centres)
        palette.push_back(pack_rgb(level(c[0]), level(c[1]), level(c[2])));
    return palette;
}

// `rgb` with each pixel replaced by its nearest entry of `palette`.
Picture mapped_to(const Picture& rgb, std::vector<PackedColour> palette)
{
    std::sort(palette.begin(), palette.end());
    palette.erase(std::unique(palette.begin(), palette.end()), palette.end());
    const PaletteMatch match(std::move(palette), ColourMetric::rgb);
    Picture out = rgb;
    const std::vector<std::uint32_t> ones(std::size_t(std::max(rgb.width(), rgb.height())), 1);
    const NumberedColours numbered = number_colours(rgb, ones, ones);
    const std::vector<PackedColour> nearest = match.nearest(numbered.colours);
    for (std::size_t i = 0; i < numbered.number.size(); ++i) {
        const PackedColour c = nearest[numbered.number[i]];
        std::uint8_t* p = out.data() + 3 * i;
        p[0] = std::uint8_t(c >> 16), p[1] = std::uint8_t(c >> 8), p[2] = std::uint8_t(c);
    }
    return out;
}

struct Summary {
    double gain_sum = 0;
    int photos = 0;
    double worst_gain = 1e9;
    std::string worst_gain_photo;
    double worst_tail = 0;
    std::string worst_tail_photo;
    int tails_over = 0;
    double searched_gain_sum = 0;
    double others_gain_sum = 0;
    double others_worst_tail = 0;
    int others_tails_over = 0;
};

} // namespace

int main(int argc, char** argv)
{
    // pngquant reads a PNG of the photo from here, and leaves its outputs
    // here unless --cache keeps them.
    char work_template[] = "/tmp/against_pngquant.XXXXXX";
    const char* made = ::mkdtemp(work_template);
    if (!made) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path work = made;
    std::filesystem::path cache = work;
    int first = 1;
    int block = 1;
    int swaps = 0;
    std::filesystem::path others;
    for (bool more = true; more && argc > first + 1;) {
        const std::string option = argv[first];
        if (option == "--cache") {
            cache = argv[first + 1];
            std::filesystem::create_directories(cache);
        } else if (option == "--block") {
            block = std::max(1, std::atoi(argv[first + 1]));
        } else if (option == "--swaps") {
            swaps = std::max(0, std::atoi(argv[first + 1]));
        } else if (option == "--others") {
            others = argv[first + 1];
        } else {
            more = false;
            continue;
        }
        first += 2;
    }
    // A tail more than this much worse than pngquant's counts as worse.
    constexpr double kTailSlack = 1.05;
    std::map<int, Summary> summary;
    std::printf("%-22s %4s %8s %8s %6s %8s %8s %6s %8s%s\n", "photo", "n", "ours dB", "pngq dB",
        "gain", "ours p99.9", "pngq", "ratio", "ours ms", swaps > 0 ? "  swap dB   gain" : "");
    if (!others.empty())
        std::printf("%-22s %4s %48s %8s %6s %10s %6s\n", "", "", "", "other dB", "gain",
            "other p99.9", "ratio");
    for (int a = first; a < argc; ++a) {
        const std::filesystem::path path = argv[a];
        const std::string name
            = path.stem().string() + (block > 1 ? "-block" + std::to_string(block) : "");
        const Picture photo = blocks_of(to_rgb(read_picture(path).value()), block);
        const std::vector<Lab> lab = lab_pixels(photo);
        const std::filesystem::path input = work / "in.png";
        write_png(input, photo).value();
        const std::vector<std::uint32_t> ones(
            std::size_t(std::max(photo.width(), photo.height())), 1);
        for (int n : { 8, 16, 32, 64 }) {
            Picture ours = photo;
            const auto start = std::chrono::steady_clock::now();
            quantize(ours, ones, ones, n);
            const double ms = std::chrono::duration<double, std::milli>(
                std::chrono::steady_clock::now() - start)
                                  .count();
            const std::filesystem::path output
                = cache / (name + "-" + std::to_string(n) + "-pngquant.png");
            if (!std::filesystem::exists(output)) {
                const std::string command = "pngquant --nofs --speed 1 --force --output '"
                    + output.string() + "' " + std::to_string(n) + " '" + input.string() + "'";
                if (std::system(command.c_str()) != 0) {
                    std::fprintf(stderr, "pngquant failed on %s\n", argv[a]);
                    return 1;
                }
            }
            const Picture theirs = to_rgb(read_picture(output).value());
            const double mine_db = psnr(photo, ours), their_db = psnr(photo, theirs);
            const double mine_tail = tail_error(lab, ours), their_tail = tail_error(lab, theirs);
            const double ratio = mine_tail / std::max(their_tail, 1e-9);
            std::printf("%-22s %4d %8.2f %8.2f %+6.2f %10.2f %8.2f %6.2f %8.1f", name.c_str(), n,
                mine_db, their_db, mine_db - their_db, mine_tail, their_tail, ratio, ms);
            Summary& s = summary[n];
            if (swaps > 0) {
                const double searched_db = psnr(
                    photo, mapped_to(photo, searched_palette(photo, colours_in(ours), swaps)));
                std::printf(" %8.2f %+6.2f", searched_db, searched_db - their_db);
                s.searched_gain_sum += searched_db - their_db;
            }
            if (!others.empty()) {
                const Picture other = to_rgb(
                    read_picture(others / (path.stem().string() + "-" + std::to_string(n) + ".png"))
                        .value());
                const double other_db = psnr(photo, other);
                const double other_ratio = tail_error(lab, other) / std::max(their_tail, 1e-9);
                std::printf(" %8.2f %+6.2f %10.2f %6.2f", other_db, other_db - their_db,
                    other_ratio * their_tail, other_ratio);
                s.others_gain_sum += other_db - their_db;
                s.others_worst_tail = std::max(s.others_worst_tail, other_ratio);
                s.others_tails_over += other_ratio > kTailSlack;
            }
            std::printf("\n");
            std::fflush(stdout);
            s.gain_sum += mine_db - their_db;
            ++s.photos;
            if (mine_db - their_db < s.worst_gain)
                s.worst_gain = mine_db - their_db, s.worst_gain_photo = name;
            if (ratio > s.worst_tail)
                s.worst_tail = ratio, s.worst_tail_photo = name;
            s.tails_over += ratio > kTailSlack;
        }
    }
    for (const auto& [n, s] : summary) {
        std::printf("%d colours: mean gain %+.2f dB over %d photos, worst %+.2f (%s); tail "
                    "worse than pngquant x%.2f on %d, worst x%.2f (%s)\n",
            n, s.gain_sum / s.photos, s.photos, s.worst_gain, s.worst_gain_photo.c_str(),
            kTailSlack, s.tails_over, s.worst_tail, s.worst_tail_photo.c_str());
        if (!others.empty())
            std::printf("%d colours: the other build's mean gain %+.2f dB; tail worse than "
                        "pngquant x%.2f on %d, worst x%.2f\n",
                n, s.others_gain_sum / s.photos, kTailSlack, s.others_tails_over,
                s.others_worst_tail);
        if (swaps > 0)
            std::printf("%d colours: %d swaps from ours reach a mean gain of %+.2f dB\n", n, swaps,
                s.searched_gain_sum / s.photos);
    }
    std::filesystem::remove_all(work);
    return 0;
}
