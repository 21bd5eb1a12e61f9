// Picture decoding and conversion with fuzzed settings. The first eight bytes
// choose the settings, including block sizes of 0, negative and huge, and
// colour counts out of range; the rest is the picture file. Every PNG
// written is read back by an independent reader and compared pixel for
// pixel with the blocks it was written from.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <dotart/conversion.h>
#include <dotart/picture_io.h>

#include "png_decoder.h"

namespace {

QString output_path;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication application(*argc, *argv);
    output_path = QDir::temp().filePath(
        QStringLiteral("dotart-fuzz-%1.png").arg(QCoreApplication::applicationPid()));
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
    const QByteArray bytes
        = QByteArray::fromRawData(reinterpret_cast<const char*>(data + 8), qsizetype(size - 8));
    dotart::BlockPicture blocks;
    try {
        const dotart::Picture picture = dotart::decode_picture(bytes);
        // Keep each run quick; huge pictures are the reader's business.
        if (std::int64_t(picture.width()) * picture.height() > 4'000'000)
            return 0;
        blocks = dotart::pixelate_blocks(picture,
            dotart::ConversionSettings::of(
                pixel_size, color_reduce, brightness, contrast, saturation, effects));
        dotart::write_png(output_path, blocks);
    } catch (const std::exception&) {
        return 0;
    }
    // What was written must read back, by a reader that shares nothing with
    // the writer, as the blocks enlarged.
    QFile file(output_path);
    if (!file.open(QIODevice::ReadOnly))
        std::abort();
    const QByteArray written = file.readAll();
    try {
        if (dotart::testing::decode_png_independently(
                reinterpret_cast<const std::uint8_t*>(written.constData()),
                std::size_t(written.size()))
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
