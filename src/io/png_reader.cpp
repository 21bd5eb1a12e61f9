#include "io/png_reader.h"

#include <array>
#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

#include <png.h>

#include "core/failure.h"
#include "io/exif.h"
#include "io/formats.h"
#include "io/png_chunks.h"
#include "io/size_checks.h"

namespace dotart {

namespace {

// What libpng's callbacks report back. It lives outside the functions that
// call setjmp, so a longjmp skips no destructor.
struct Reading {
    Bytes bytes;
    std::size_t next = 0;
    bool ran_out = false;
    std::string error;
    std::vector<std::string> warnings;
};

void on_error(png_structp png, png_const_charp message)
{
    auto* reading = static_cast<Reading*>(png_get_error_ptr(png));
    try {
        reading->error = message;
    } catch (...) {
        // Out of memory for the words: the error still stops the reading.
    }
    png_longjmp(png, 1);
}

void on_warning(png_structp png, png_const_charp message)
{
    auto* reading = static_cast<Reading*>(png_get_error_ptr(png));
    try {
        reading->warnings.emplace_back(message);
    } catch (...) {
    }
}

void read_from_memory(png_structp png, png_bytep out, std::size_t count)
{
    auto* reading = static_cast<Reading*>(png_get_io_ptr(png));
    if (reading->bytes.size() - reading->next < count) {
        reading->ran_out = true;
        png_error(png, "the file ends early");
    }
    std::memcpy(out, reading->bytes.data() + reading->next, count);
    reading->next += count;
}

// libpng skips an ancillary chunk it finds damaged (its name starts with a
// small letter: tEXt, gAMA, iCCP and the like), which changes no pixel; a
// warning about a critical chunk (IHDR, PLTE, IDAT) or about the data
// itself, such as a palette index past the palette, means the pixels
// cannot be trusted.
const std::string* pixel_warning(const std::vector<std::string>& warnings)
{
    for (const std::string& warning : warnings) {
        const bool ancillary_chunk
            = warning.size() > 5 && warning[4] == ':' && warning[0] >= 'a' && warning[0] <= 'z';
        if (!ancillary_chunk)
            return &warning;
    }
    return nullptr;
}

// The header, and the transforms that give 8-bit samples: grey stays one
// channel, grey with tRNS and grey with alpha become RGBA, palettes stay
// one index a byte (mapped by us, below), tRNS becomes alpha.
bool read_header(png_structp png, png_infop info)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    const int type = png_get_color_type(png, info);
    const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    png_set_scale_16(png);
    if (type == PNG_COLOR_TYPE_PALETTE) {
        png_set_packing(png);
    } else {
        png_set_expand(png);
        if (type == PNG_COLOR_TYPE_GRAY_ALPHA || (type == PNG_COLOR_TYPE_GRAY && trns))
            png_set_gray_to_rgb(png);
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return true;
}

// Every row of every pass into rows `stride` bytes apart from `first`
// (each pass adds its pixels to what the rows hold), then the chunks after
// the pixels.
bool read_rows(png_structp png, png_infop info, std::uint8_t* first, std::size_t stride, int height,
    int passes)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    for (int pass = 0; pass < passes; ++pass) {
        for (int y = 0; y < height; ++y)
            png_read_row(png, first + std::size_t(y) * stride, nullptr);
    }
    png_read_end(png, info);
    return true;
}

[[noreturn]] void fail_reading(const Reading& reading)
{
    if (reading.ran_out)
        fail(ErrorKind::truncated, "PNG: the file ends early");
    fail(ErrorKind::corrupt, "PNG: " + reading.error);
}

struct Palette {
    std::array<std::array<std::uint8_t, 4>, 256> colours {}; // past the palette: clear black
    bool grey = true, alpha = false;
};

Palette palette_of(png_structp png, png_infop info)
{
    Palette palette;
    png_colorp entries = nullptr;
    int count = 0;
    png_get_PLTE(png, info, &entries, &count);
    png_bytep trans = nullptr;
    int trans_count = 0;
    png_get_tRNS(png, info, &trans, &trans_count, nullptr);
    for (int i = 0; i < count && i < 256; ++i) {
        const std::uint8_t a = i < trans_count ? trans[i] : 255;
        palette.colours[std::size_t(i)] = { entries[i].red, entries[i].green, entries[i].blue, a };
        palette.grey = palette.grey && a == 255 && entries[i].red == entries[i].green
            && entries[i].red == entries[i].blue;
        palette.alpha = palette.alpha || a != 255;
    }
    return palette;
}

// Turns each row's indices, which sit at the row's end, into colours from
// the left: a pixel's colour never reaches an index not yet read.
void map_palette(Picture& picture, const Palette& palette)
{
    const int channels = picture.channels();
    const std::size_t width = std::size_t(picture.width());
    for (int y = 0; y < picture.height(); ++y) {
        std::uint8_t* row = picture.row(y);
        const std::uint8_t* indices = row + (channels - 1) * width;
        for (std::size_t x = 0; x < width; ++x) {
            const auto& colour = palette.colours[indices[x]];
            std::memcpy(row + x * std::size_t(channels), colour.data(), std::size_t(channels));
        }
    }
}

} // namespace

bool looks_like_png(Bytes bytes)
{
    return starts_with(bytes, kPngSignature);
}

std::optional<std::pair<int, int>> png_size(Bytes bytes)
{
    if (bytes.size() < 24 || !looks_like_png(bytes) || !holds_at(bytes, 12, "IHDR"))
        return std::nullopt;
    const std::uint32_t width = read_be32(bytes.data() + 16), height = read_be32(bytes.data() + 20);
    if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
        return std::nullopt;
    return std::pair { int(width), int(height) };
}

int png_orientation(Bytes bytes)
{
    // The chunks up to the image data. An eXIf chunk whose CRC does not
    // match was damaged: its orientation is no better than a guess, so none
    // is taken.
    int orientation = 1;
    walk_chunks(bytes, [&orientation](const PngChunk& chunk) {
        if (chunk.type == "IDAT")
            return false;
        if (chunk.type != "eXIf")
            return true;
        if (chunk.crc_matches())
            orientation = exif_orientation_of_tiff(chunk.data);
        return false;
    });
    return orientation;
}

Picture decode_png(Bytes bytes, long long max_pixels)
{
    Reading reading;
    reading.bytes = bytes;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reading, on_error, on_warning);
    if (!png)
        throw std::bad_alloc();
    png_infop info = png_create_info_struct(png);
    struct Destroy {
        png_structp& png;
        png_infop& info;
        ~Destroy() { png_destroy_read_struct(&png, &info, nullptr); }
    } destroy { png, info };
    if (!info)
        throw std::bad_alloc();
    png_set_read_fn(png, &reading, read_from_memory);
    // The file's size bounds the picture's below; libpng's own limit of a
    // million pixels a side would refuse a long thin picture we can take.
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);

    if (!read_header(png, info))
        fail_reading(reading);
    const int width = int(png_get_image_width(png, info));
    const int height = int(png_get_image_height(png, info));
    if (const std::string fault = claimed_size_fault(
            "PNG", width, height, (long long)bytes.size(), max_pixels, kPngPixelsPerByte);
        !fault.empty())
        fail(ErrorKind::too_large, fault);

    const bool palette = png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE;
    const Palette colours = palette ? palette_of(png, info) : Palette {};
    const int channels = palette ? (colours.grey ? 1
                                 : colours.alpha ? 4
                                                 : 3)
                                 : int(png_get_channels(png, info));
    Picture picture(width, height, channels);
    // A palette picture's indices go to the end of each row, where
    // map_palette turns them into colours in place.
    std::uint8_t* first = picture.row(0) + (palette ? std::size_t(channels - 1) * width : 0);
    const int passes = png_get_interlace_type(png, info) == PNG_INTERLACE_NONE ? 1 : 7;
    if (!read_rows(png, info, first, picture.stride(), height, passes))
        fail_reading(reading);
    if (const std::string* warning = pixel_warning(reading.warnings))
        fail(ErrorKind::corrupt, "PNG: " + *warning);
    if (palette)
        map_palette(picture, colours);
    return picture;
}

// libpng decodes straight into our picture (four bytes a pixel at most).
const PictureFormat kPngFormat = {
    .name = "PNG",
    .extensions = ".png ",
    .matches = looks_like_png,
    .size = png_size,
    .orientation = png_orientation,
    .memory = bytes_per_pixel<4>,
    .decode = decode_whole<decode_png>,
};

} // namespace dotart
