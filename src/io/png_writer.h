#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <dotart/picture.h>
#include <dotart/picture_io.h>

#include "io/bytes.h"
#include "io/file_access.h"

// PNG images of blocks, taken apart into what a file writes around them
// (the header and the chunks before the pixels) and their image data, so
// that a still PNG and every frame of an APNG are made the same way.
namespace dotart {

// The palette a palette PNG of all `pictures` gets (0xAARRGGBB in entry
// order: those that are not opaque first, each group in order of first
// appearance, or as `layout` orders it, with `layout.also` after the
// colours the blocks show), as write_png makes it for a single picture;
// nothing when that makes more than 256 entries.
std::optional<std::vector<std::uint32_t>> png_palette(
    std::span<const BlockPicture> pictures, const PaletteLayout& layout = {});

// The blocks behind a rectangle of a block picture's pixels: the whole
// picture, or the part of an APNG frame that changed. Borrows the picture.
struct BlockArea {
    explicit BlockArea(const BlockPicture& blocks);
    // The `width` x `height` pixels from (`left`, `top`), all inside.
    BlockArea(const BlockPicture& blocks, std::size_t left, std::size_t top, std::size_t width,
        std::size_t height);

    int width() const { return int(column_of.size()); }
    int height() const { return int(row_of.size()); }

    const Picture* small;
    std::span<const int> column_of; // as the picture's, for the area's columns
    std::span<const int> row_of;
};

// What IHDR says of a PNG's rows, the chunks that come before its pixels,
// and how its rows are compressed.
struct PngLayout {
    int width = 0, height = 0;
    int bit_depth = 8;
    int colour_type = 2; // 2 RGB, 6 RGBA, 3 palette
    std::size_t row_bytes = 0; // without the filter byte
    std::size_t filter_unit = 3; // bytes a pixel for the Sub filter, at least 1
    std::vector<std::uint8_t> palette; // PLTE: red, green, blue an entry
    std::vector<std::uint8_t> alphas; // tRNS: the first entries' alpha
    // How rows are compressed. Pixel art in RGB: zlib's fastest run-length
    // mode for rows filtered with Sub, and repeated rows as hand-made
    // DEFLATE runs; small palette files: zlib's best, rows unfiltered, and
    // repeated rows as Up rows of zeros through zlib, which finds them.
    bool small_files = false;

    static PngLayout rgb(int width, int height, int channels);
};

// Image data as they are deflated, a piece at a time (at most 256 KiB
// each): a still PNG's IDAT chunks, an APNG frame's IDAT or fdAT chunks.
using ImageData = std::function<void(Bytes piece)>;

// An area of blocks as a PNG image, as write_png makes it: its header, the
// chunks between the header and the pixels, and its image data, each
// written when asked. Borrows the area's picture and the palette.
class BlockImage {
public:
    // RGB (RGBA for RGBA blocks) without `palette`; with one, a palette
    // image of exactly its entries (0xAARRGGBB), which hold every colour of
    // the area: a png_palette of pictures among which the area's is.
    BlockImage(const BlockArea& area, const std::vector<std::uint32_t>* palette);

    const PngLayout& layout() const { return layout_; }

    // IHDR.
    void write_header(const WriteBytes& write) const;
    // tEXt with kSettingsKeyword and `settings_text` (none when empty),
    // then a palette image's PLTE and tRNS.
    void write_before_pixels(const WriteBytes& write, const std::string& settings_text) const;
    // Filters the rows and deflates them into one zlib stream, handed to
    // `data` as it fills. Throws Failure; what `data` throws comes through.
    void write_pixels(const ImageData& data) const;

private:
    BlockArea area_;
    PngLayout layout_;
    std::map<std::uint32_t, std::uint8_t> entry_of_; // a palette image's, by colour
};

// `blocks` as encode_png encodes them, handed to `write` as they are
// encoded, so that the file is never held whole. Throws Failure.
void encode_png_to(const BlockPicture& blocks, const PngOptions& options, const WriteBytes& write);

} // namespace dotart
