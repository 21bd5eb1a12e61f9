// Picture decoding and conversion with fuzzed settings. The first eight bytes
// choose the settings, including block sizes of 0, negative and huge, and
// colour counts out of range; the rest is the picture file. Every PNG
// written is read back by an independent reader and compared pixel for
// pixel with the blocks it was written from.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include <dotart/conversion.h>
#include <dotart/picture_io.h>

#include "png_decoder.h"

namespace {

std::filesystem::path output_path;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    output_path = std::filesystem::temp_directory_path()
        / ("dotart-fuzz-" + std::to_string(::getpid()) + ".png");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 8)
        return 0;
    const int pixel_size = std::int16_t(data[0] | (data[1] << 8));
    const int color_reduce = std::int16_t(data[2] | (data[3] << 8)) % 300;
    const double brightness = data[4] / 64.0, contrast = data[5] / 64.0,
                 saturation = data[6] / 64.0;
    dotart::EffectSet effects;
    for (const dotart::EffectName& entry : dotart::kEffectNames) {
        if (data[7] & (1 << int(entry.effect)))
            effects.insert(entry.effect);
    }
    // Every error comes back as a value: settings out of range (a block size
    // of 0, 300 colours) included. Anything thrown is a fault, and ends the
    // run.
    const dotart::Result<dotart::Picture> decoded = dotart::decode_picture({ data + 8, size - 8 });
    if (!decoded)
        return 0;
    const dotart::Picture& picture = *decoded;
    // Keep each run quick; huge pictures are the reader's business.
    if (std::int64_t(picture.width()) * picture.height() > 4'000'000)
        return 0;
    const dotart::Result<dotart::BlockPicture> converted = dotart::pixelate_blocks(picture,
        dotart::ConversionSettings::of(
            pixel_size, color_reduce, brightness, contrast, saturation, effects));
    if (!converted || !dotart::write_png(output_path, *converted))
        return 0;
    const dotart::BlockPicture& blocks = *converted;
    // What was written must read back, by a reader that shares nothing with
    // the writer, as the blocks enlarged.
    std::ifstream file(output_path, std::ios::binary);
    if (!file)
        std::abort();
    const std::vector<std::uint8_t> written(std::istreambuf_iterator<char>(file), {});
    try {
        if (dotart::testing::decode_png_independently(written.data(), written.size())
            != blocks.expand()) {
            std::fputs("the written PNG does not show the blocks\n", stderr);
            std::abort();
        }
    } catch (const std::runtime_error& e) {
        std::fprintf(stderr, "the written PNG does not read back: %s\n", e.what());
        std::abort();
    }
    return 0;
}
