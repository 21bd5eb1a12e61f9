#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <dotart/animation.h>
#include <dotart/conversion_settings.h>
#include <dotart/error.h>
#include <dotart/export.h>
#include <dotart/picture.h>

namespace dotart {

// The largest picture read_picture accepts: 2^28 pixels (16384 x 16384),
// about 1 GiB while decoding.
inline constexpr long long kMaxPicturePixels = 1LL << 28;

// The extension of `path`'s name with its dot, ASCII letters in lower case
// (".jpg" for "Photo.JPG"); empty when the name has none.
DOTART_API std::string lower_extension(const std::filesystem::path& path);

// Whether `path`'s name bears the extension of a format read (.png, .jpg,
// .jpeg, .bmp, .gif, .webp, .tif, .tiff, .heic, .heif, .avif, in any case):
// how a program picks the pictures out of a folder.
DOTART_API bool is_picture_name(const std::filesystem::path& path);

// The formats read, as the refusal of any other lists them: "PNG, JPEG,
// BMP, GIF, WebP, TIFF, HEIC, AVIF".
DOTART_API std::string_view picture_format_names();

// What an output file is: a PNG (RGB, RGBA for blocks that keep their
// alpha, a palette PNG with PngOptions::indexed; an APNG when an animation
// keeps its frames), or an animated GIF (a still as one frame).
enum class OutputKind { png, gif };

// Whether `path` names a GIF (".gif" in any case): an output so named is
// written as an animated GIF.
DOTART_API bool names_gif(const std::filesystem::path& path);

// Decodes the first frame of the file at exactly `path`, recognising the
// format from the content, not the name. Pixels come as stored: no
// orientation applied, no metadata kept. Grey pictures (and palettes of
// opaque greys) give one channel; other pictures give RGB, or RGBA when they
// carry transparency; 16-bit levels are brought to 8 bits. A damaged or
// truncated file is an error, never a picture with made-up pixels; so is a
// header that claims more than kMaxPicturePixels, before decoding.
DOTART_API Result<Picture> read_picture(
    const std::filesystem::path& path, const RowsDecoded& rows_decoded = {});

// The same for the bytes of a picture file (the error has no path).
DOTART_API Result<Picture> decode_picture(
    std::span<const std::uint8_t> bytes, const RowsDecoded& rows_decoded = {});

// As read_picture, but a JPEG is decoded at 1/`reduction` of each side
// (rounded up) by libjpeg-turbo's scaled transform, where `reduction` is 2,
// 4 or 8: far less work, and pixels a little different from a full decode
// shrunk alike. Other formats, and a `reduction` of 1, decode at full scale.
DOTART_API Result<DecodedPicture> read_picture_reduced(
    const std::filesystem::path& path, int reduction, const RowsDecoded& rows_decoded = {});

// How write_png writes blocks; the pixels are the same either way.
struct PngOptions {
    // Printable ASCII, recorded after the header in a tEXt chunk with the
    // keyword kSettingsKeyword; none when empty.
    std::string settings_text;
    // A palette PNG (colour type 3) of the blocks' colours, at the smallest
    // bit depth that holds them (1, 2, 4 or 8), transparent blocks one entry
    // with a tRNS alpha of 0; an RGB (RGBA) PNG when there would be more than
    // 256 entries.
    bool indexed = false;
    // The palette's order and extra entries, for `indexed`.
    PaletteLayout palette {};
};

// Writes a block picture as an 8-bit RGB PNG (RGBA for RGBA blocks), row by
// row, without building the full-size picture. The file appears only once
// complete: a failure leaves no partial file and any earlier file of that
// name untouched (cannot_write, with errno). This is the writer every
// program uses.
DOTART_API Result<void> write_png(
    const std::filesystem::path& path, const BlockPicture& blocks, const PngOptions& options = {});

// The PNG write_png writes, as bytes in memory (for standard output, say).
DOTART_API Result<std::vector<std::uint8_t>> encode_png(
    const BlockPicture& blocks, const PngOptions& options = {});

// The keyword of the tEXt chunk that records the settings an output was
// made with.
inline constexpr const char* kSettingsKeyword = "dotart:settings";

// The same for any RGB or RGBA picture; the bytes equal those of the block
// writer for blocks.expand().
DOTART_API Result<void> write_png(const std::filesystem::path& path, const Picture& rgb);

// Writes the colours of block pictures as one GIMP palette (.gpl) named
// `name`, the colours most blocks show first (or as `layout` orders them),
// each with its block count as its name, then `layout.also`'s colours that
// no block shows, with a count of 0. Transparent blocks have no colour.
// Written as write_png writes.
DOTART_API Result<void> write_palette(const std::filesystem::path& path, const std::string& name,
    const std::vector<const BlockPicture*>& pictures, const PaletteLayout& layout = {});

// The colours of a palette file, as 0xRRGGBB in the file's order, each
// colour once: a GIMP palette (.gpl), a JASC palette (.pal), one RRGGBB per
// line (.hex, with or without "#"), or any picture read_picture reads (its
// distinct colours, transparent pixels left out), chosen by the file's
// extension. A file that is missing or empty (cannot_open, no_colours),
// larger than 1 MiB (too_large), malformed (bad_line, nul_byte, with the
// line) or of more than 256 colours (too_many_colours) is an error; a
// picture that cannot be read gives its reader's error.
DOTART_API Result<std::vector<std::uint32_t>> read_palette(const std::filesystem::path& path);

// The frames of an animated GIF or APNG; any other picture read_picture
// reads gives one frame. Strict as read_picture: a damaged frame, a frame
// outside the canvas, an APNG whose frame sequence is broken, or frames
// that together hold more than kMaxPicturePixels are errors.
DOTART_API Result<Animation> decode_animation(std::span<const std::uint8_t> bytes);
DOTART_API Result<Animation> read_animation(const std::filesystem::path& path);

// How many frames the file says it shows (1 for a still picture), from its
// container alone, without decoding a pixel: a GIF's image blocks, an APNG's
// acTL. 0 for no bytes.
DOTART_API int frame_count(std::span<const std::uint8_t> bytes);

// The animation as a GIF (one global colour table, delays in hundredths of
// a second, a NETSCAPE2.0 loop block unless it plays once) or an APNG
// (frames as write_png writes them with `options`, the settings text in the
// first frame's tEXt; indexed, all frames share one palette, or are RGB
// when together they hold more than 256 colours; a GIF ignores `options`).
// The first frame is whole, each later one the rectangle around what
// changed, drawn over the frame before; read back, every frame is whole
// again. A GIF of more than 256 colours is too_many_colours. Written as
// write_png writes.
DOTART_API Result<std::vector<std::uint8_t>> encode_animation(
    const BlockAnimation& animation, AnimationFormat format, const PngOptions& options = {});
DOTART_API Result<void> write_animation(const std::filesystem::path& path,
    const BlockAnimation& animation, AnimationFormat format, const PngOptions& options = {});

} // namespace dotart
