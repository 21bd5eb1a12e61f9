#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QByteArray>
#include <QString>

#include <dotart/picture.h>

namespace dotart {

// The largest picture read_picture accepts: 2^28 pixels (16384 x 16384),
// about 1 GiB while decoding.
inline constexpr long long kMaxPicturePixels = 1LL << 28;

// Decodes the first frame of the file at exactly `path`, recognising the
// format from the content, not the name. Pixels come as stored: no
// orientation applied, no metadata kept. Grey pictures (and palettes of
// opaque greys) give one channel; other pictures give RGB, or RGBA when they
// carry transparency; 16-bit levels are brought to 8 bits. Throws
// std::runtime_error with the reader's own text on failure, and before
// decoding when the header claims more than kMaxPicturePixels.
Picture read_picture(const QString& path, const RowsDecoded& rows_decoded = {});

// The same for the bytes of a picture file.
Picture decode_picture(const QByteArray& bytes, const RowsDecoded& rows_decoded = {});

// A picture as decoded, with its width and height at full scale.
struct DecodedPicture {
    Picture picture;
    int full_width = 0, full_height = 0;
};

// As read_picture, but a JPEG is decoded at 1/`reduction` of each side
// (rounded up) by libjpeg-turbo's scaled transform, where `reduction` is 2,
// 4 or 8: far less work, and pixels a little different from a full decode
// shrunk alike. Other formats, and a `reduction` of 1, decode at full scale.
DecodedPicture read_picture_reduced(
    const QString& path, int reduction, const RowsDecoded& rows_decoded = {});

// Writes a block picture as an 8-bit RGB PNG (RGBA for RGBA blocks), row by row, without building
// the full-size picture. The file appears only once complete: a failure
// leaves no partial file and any earlier file of that name untouched.
// Throws std::runtime_error with the writer's text on failure. This is the
// writer every program uses. A non-empty `settings_text` (printable ASCII)
// is written after the header as a tEXt chunk with the keyword
// kSettingsKeyword; the pixels are the same either way.
void write_png(
    const QString& path, const BlockPicture& blocks, const std::string& settings_text = {});

// The keyword of the tEXt chunk that records the settings an output was
// made with.
inline constexpr const char* kSettingsKeyword = "dotart:settings";

// The same for any RGB or RGBA picture; the bytes equal those of the block
// writer for blocks.expand().
void write_png(const QString& path, const Picture& rgb);

// Writes the colours of block pictures as one GIMP palette (.gpl) named
// `name`, the colours most blocks show first, each with its block count as
// its name. Transparent blocks have no colour. Throws std::runtime_error
// naming the file on failure.
void write_palette(
    const QString& path, const QString& name, const std::vector<const BlockPicture*>& pictures);

// The colours of a palette file, as 0xRRGGBB in the file's order, each
// colour once: a GIMP palette (.gpl), a JASC palette (.pal), one RRGGBB per
// line (.hex, with or without "#"), or any picture read_picture reads (its
// distinct colours, transparent pixels left out). Throws
// std::runtime_error with a one-line Japanese reason, naming the line, for
// a file that is missing, empty, malformed or has more than 256 colours.
std::vector<std::uint32_t> read_palette(const QString& path);

} // namespace dotart
