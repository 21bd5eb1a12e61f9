#include "io/png_reader.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <png.h>

#include <dotart/picture_io.h>

#include "core/failure.h"
#include "core/new_picture.h"
#include "io/canvas.h"
#include "io/exif.h"
#include "io/picture_format.h"
#include "io/png_chunks.h"
#include "io/size_checks.h"

namespace dotart {

// How many pixels a byte of a PNG can stand for, at most, with room to
// spare (claimed_size_fault): deflate expands a byte at most 1032-fold and
// a pixel takes at least one bit, 8256 pixels a byte.
constexpr long long kPngPixelsPerByte = 16384;

namespace {

// The most distinct warnings a picture keeps: a file of a thousand damaged
// text chunks tells of them in a few lines, not a thousand.
constexpr std::size_t kMostWarnings = 8;

// What libpng's callbacks report back. It lives outside the functions that
// call setjmp, so a longjmp skips no destructor.
struct Reading {
    Bytes bytes;
    png_infop info = nullptr;
    std::size_t next = 0;
    bool ran_out = false;
    std::string error;
    // The first warning that leaves the pixels in doubt, in libpng's words.
    std::optional<std::string> doubt;
    // What libpng met and passed over without a pixel changing, each once,
    // as "CHUNK: words".
    std::vector<std::string> passed_over;
    // What a callback threw (no memory for the words, say), carried past
    // libpng's C code and thrown again once the reading has stopped.
    std::exception_ptr thrown;
};

constexpr std::uint32_t chunk_code(const char (&name)[5])
{
    return std::uint32_t(std::uint8_t(name[0])) << 24 | std::uint32_t(std::uint8_t(name[1])) << 16
        | std::uint32_t(std::uint8_t(name[2])) << 8 | std::uint8_t(name[3]);
}

// libpng's words for image data it found past the last row: more
// compressed data in the last IDAT, a stream that goes on, more IDATs.
constexpr std::string_view kPastTheLastRow[]
    = { "IDAT: Extra compressed data", "IDAT: Too much image data", "IDAT: Too many IDATs found",
          "IDAT: .Too many IDATs found", "IDAT: ..Too many IDATs found" };

// Whether a warning libpng gave while reading `chunk` leaves every pixel
// as the file means it (libpng goes on past all of these, as browsers
// have it do). An ancillary chunk (its name starts with a small letter:
// tEXt, tIME, gAMA, ...) but tRNS is skipped or taken in part, and changes
// no pixel (we apply no gamma or colour profile);
// a PLTE in a picture that is not a palette's is a suggestion for displays
// of few colours, which no pixel uses; data past the last row, or in IEND,
// comes after every pixel. Anything else, such as a palette index past the
// palette or image data whose check fails, leaves the pixels in doubt.
bool leaves_pixels_whole(std::uint32_t chunk, int colour_type, std::string_view words)
{
    // tRNS is the one ancillary chunk our pixels take (as alpha): skipped,
    // they would be opaque where the file says clear. A colour key that no
    // sample can reach is kept, and clears nothing either way.
    if (chunk == chunk_code("tRNS"))
        return words == "tRNS chunk has out-of-range samples for bit_depth";
    if (chunk & 0x20000000u)
        return true;
    if (chunk == chunk_code("PLTE"))
        return colour_type != PNG_COLOR_TYPE_PALETTE;
    if (chunk == chunk_code("IEND"))
        return true;
    return chunk == chunk_code("IDAT")
        && std::find(std::begin(kPastTheLastRow), std::end(kPastTheLastRow), words)
        != std::end(kPastTheLastRow);
}

// A chunk's name as libpng shows it: letters as they are, any other byte
// as [XX].
std::string chunk_name_shown(std::uint32_t chunk)
{
    std::string shown;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned byte = chunk >> shift & 0xFF;
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z')) {
            shown += char(byte);
        } else {
            static const char kHex[] = "0123456789ABCDEF";
            shown += { '[', kHex[byte >> 4], kHex[byte & 15], ']' };
        }
    }
    return shown;
}

// libpng's words about the chunk it was reading, led by its name where
// they are not already.
std::string about_chunk(std::uint32_t chunk, std::string_view words)
{
    const std::string name = chunk_name_shown(chunk);
    if (words.size() > name.size() + 1 && words.substr(0, name.size()) == name
        && words[name.size()] == ':')
        return std::string(words);
    return name + ": " + std::string(words);
}

void on_error(png_structp png, png_const_charp message)
{
    auto* reading = static_cast<Reading*>(png_get_error_ptr(png));
    try {
        reading->error = message;
    } catch (...) {
        reading->thrown = std::current_exception();
    }
    png_longjmp(png, 1);
}

void on_warning(png_structp png, png_const_charp message)
{
    auto* reading = static_cast<Reading*>(png_get_error_ptr(png));
    try {
        const std::uint32_t chunk = png_get_io_chunk_type(png);
        const int colour_type = reading->info ? png_get_color_type(png, reading->info) : 0;
        if (!leaves_pixels_whole(chunk, colour_type, message)) {
            if (!reading->doubt)
                reading->doubt = message;
            return;
        }
        std::vector<std::string>& kept = reading->passed_over;
        std::string words = about_chunk(chunk, message);
        if (kept.size() < kMostWarnings && std::find(kept.begin(), kept.end(), words) == kept.end())
            kept.push_back(std::move(words));
    } catch (...) {
        // A warning not kept could be one about the pixels: the reading
        // stops, and fails with what was thrown.
        reading->thrown = std::current_exception();
        png_longjmp(png, 1);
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

// A number past 2^31 - 1 where libpng reads one: `at` is where it lies,
// `field` what it is ("IHDR width 4294967295").
struct Oversized {
    std::size_t at;
    std::string field;
};

// libpng refuses a number past 2^31 - 1 in a chunk's length or in IHDR's
// width or height as "PNG unsigned integer out of range", which names
// neither. The chunks are walked here by their lengths, as libpng walks
// them, and each such number is noted; the one libpng refused is the first
// before where it stopped reading.
std::vector<Oversized> oversized_numbers(Bytes bytes)
{
    constexpr std::uint32_t kMost = 0x7FFFFFFF;
    std::vector<Oversized> found;
    for (std::size_t at = kPngSignature.size(); at <= bytes.size() && bytes.size() - at >= 8;) {
        const std::uint8_t* head = bytes.data() + at;
        const std::uint32_t length = read_be32(head), chunk = read_be32(head + 4);
        if (length > kMost) {
            found.push_back(
                { at, chunk_name_shown(chunk) + " chunk length " + std::to_string(length) });
            break; // libpng reads no further
        }
        if (chunk == chunk_code("IHDR") && length == 13 && bytes.size() - at >= 8 + 8) {
            for (const auto& [offset, field] : { std::pair { 8, "width" }, { 12, "height" } }) {
                if (read_be32(head + offset) > kMost)
                    found.push_back({ at + std::size_t(offset),
                        std::string("IHDR ") + field + " "
                            + std::to_string(read_be32(head + offset)) });
            }
        }
        if (chunk == chunk_code("IEND"))
            break;
        at += 12 + std::size_t(length);
    }
    return found;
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
    if (reading.thrown)
        std::rethrow_exception(reading.thrown);
    if (reading.ran_out)
        fail(ErrorKind::truncated, "PNG: the file ends early");
    if (reading.error == "PNG unsigned integer out of range") {
        for (const Oversized& number : oversized_numbers(reading.bytes)) {
            if (number.at < reading.next)
                fail(ErrorKind::corrupt, "PNG: " + number.field + ": " + reading.error);
        }
    }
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

Picture decode_png(Bytes bytes, long long max_pixels, std::vector<std::string>& warnings)
{
    Reading reading;
    reading.bytes = bytes;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reading, on_error, on_warning);
    if (!png)
        fail(ErrorKind::no_memory, "PNG: png_create_read_struct failed");
    png_infop info = png_create_info_struct(png);
    struct Destroy {
        png_structp& png;
        png_infop& info;
        ~Destroy() { png_destroy_read_struct(&png, &info, nullptr); }
    } destroy { png, info };
    if (!info)
        fail(ErrorKind::no_memory, "PNG: png_create_info_struct failed");
    reading.info = info;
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
    Picture picture = new_picture(width, height, channels);
    // A palette picture's indices go to the end of each row, where
    // map_palette turns them into colours in place.
    std::uint8_t* first = picture.row(0) + (palette ? std::size_t(channels - 1) * width : 0);
    const int passes = png_get_interlace_type(png, info) == PNG_INTERLACE_NONE ? 1 : 7;
    if (!read_rows(png, info, first, picture.stride(), height, passes))
        fail_reading(reading);
    if (reading.doubt)
        fail(ErrorKind::corrupt, "PNG: " + *reading.doubt);
    if (palette)
        map_palette(picture, colours);
    for (std::string& warning : reading.passed_over)
        warnings.push_back("PNG: " + std::move(warning));
    return picture;
}

Picture decode_png(Bytes bytes, long long max_pixels)
{
    std::vector<std::string> passed_over;
    return decode_png(bytes, max_pixels, passed_over);
}

namespace {

// The row of the table's decoder: what libpng passed over goes where the
// request asks.
DecodedPicture decode_png_asked(Bytes bytes, const DecodeRequest& request)
{
    if (!request.warnings)
        return whole_picture(decode_png(bytes, request.max_pixels), request);
    return whole_picture(decode_png(bytes, request.max_pixels, *request.warnings), request);
}

} // namespace

// ---- APNG ----

namespace {

struct Chunk {
    std::string type;
    std::span<const std::uint8_t> data;
    std::span<const std::uint8_t> whole; // length, type, data and CRC
};

std::vector<Chunk> png_chunks(Bytes bytes)
{
    std::vector<Chunk> chunks;
    const ChunkWalk walk = walk_chunks(bytes, [&chunks](const PngChunk& chunk) {
        if (!chunk.crc_matches())
            fail(ErrorKind::corrupt, "PNG: a chunk's CRC does not match");
        chunks.push_back({ std::string(chunk.type), chunk.data, chunk.whole });
        return true;
    });
    if (walk == ChunkWalk::cut)
        fail(ErrorKind::truncated, "PNG: the file ends inside a chunk");
    return chunks;
}

struct ApngFrame {
    Region region;
    int delay_ms = 0;
    int dispose = 0; // 0 none, 1 background, 2 previous
    int blend = 0; // 0 source, 1 over
    std::vector<std::span<const std::uint8_t>> data; // IDAT or fdAT data without the sequence
};

ApngFrame frame_control(std::span<const std::uint8_t> data, int width, int height)
{
    if (data.size() != 26)
        fail(ErrorKind::corrupt, "APNG: an fcTL chunk of the wrong length");
    const std::uint8_t* p = data.data();
    ApngFrame frame;
    const long long w = read_be32(p + 4), h = read_be32(p + 8), x = read_be32(p + 12),
                    y = read_be32(p + 16);
    if (w == 0 || h == 0 || x + w > width || y + h > height)
        fail(ErrorKind::corrupt, "APNG: a frame reaches outside the canvas");
    frame.region = { int(x), int(y), int(w), int(h) };
    const int numerator = (p[20] << 8) | p[21];
    const int denominator = (p[22] << 8) | p[23];
    frame.delay_ms = numerator * 1000 / (denominator == 0 ? 100 : denominator);
    frame.dispose = p[24];
    frame.blend = p[25];
    if (frame.dispose > 2 || frame.blend > 1)
        fail(ErrorKind::corrupt, "APNG: an unknown dispose or blend operation");
    return frame;
}

// What an APNG's chunks say: its canvas, its frames and where their data
// lie, and the chunks every frame's PNG takes (PLTE, tRNS, ...).
struct ApngLayout {
    const Chunk* header = nullptr;
    int width = 0, height = 0;
    int plays = 0;
    std::vector<ApngFrame> frames;
    std::vector<const Chunk*> shared;
};

// Walks the chunks after IHDR, each frame chunk in its sequence. A frame
// is its fcTL and the data after it: an fcTL (or the end) that follows an
// fcTL with no data between them leaves a frame without pixels, which a
// decoder could only make up. The chunks end with IEND (png_chunks).
void read_frame_chunks(const std::vector<Chunk>& chunks, ApngLayout& layout)
{
    std::uint32_t expected_sequence = 0;
    long long declared = -1;
    bool seen_data = false, default_is_frame = false;
    std::vector<ApngFrame>& frames = layout.frames;
    const auto check_sequence = [&](std::span<const std::uint8_t> data) {
        if (data.size() < 4 || read_be32(data.data()) != expected_sequence)
            fail(ErrorKind::corrupt, "APNG: frame chunks out of sequence");
        ++expected_sequence;
    };
    const auto check_last_frame_has_data = [&frames] {
        if (!frames.empty() && frames.back().data.empty())
            fail(ErrorKind::corrupt, "APNG: a frame's fcTL without frame data after it");
    };
    for (std::size_t i = 1; i < chunks.size(); ++i) {
        const Chunk& chunk = chunks[i];
        if (chunk.type == "acTL") {
            // A second acTL could promise other frames than the first: which
            // one holds is a guess.
            if (chunk.data.size() != 8 || seen_data || declared >= 0)
                fail(ErrorKind::corrupt, "APNG: a misplaced, repeated or malformed acTL");
            declared = read_be32(chunk.data.data());
            layout.plays = int(std::min<std::uint32_t>(read_be32(chunk.data.data() + 4), 1u << 30));
        } else if (chunk.type == "fcTL") {
            // Before the picture data the fcTL's frame is the default
            // picture, whose data come later.
            if (seen_data)
                check_last_frame_has_data();
            check_sequence(chunk.data);
            frames.push_back(frame_control(chunk.data, layout.width, layout.height));
            const Region& region = frames.back().region;
            if (!seen_data
                && (region.width != layout.width || region.height != layout.height
                    || region.left != 0 || region.top != 0))
                fail(ErrorKind::corrupt, "APNG: the first frame is not the whole canvas");
        } else if (chunk.type == "IDAT") {
            // The default picture is the first frame only when its fcTL came
            // before it; otherwise it is not part of the animation.
            if (!seen_data)
                default_is_frame = frames.size() == 1;
            if (frames.size() > 1)
                fail(ErrorKind::corrupt, "APNG: picture data after the frames began");
            if (default_is_frame)
                frames.front().data.push_back(chunk.data);
            seen_data = true;
        } else if (chunk.type == "fdAT") {
            check_sequence(chunk.data);
            if (frames.empty() || !seen_data)
                fail(ErrorKind::corrupt, "APNG: frame data without its fcTL");
            frames.back().data.push_back(chunk.data.subspan(4));
        } else if (chunk.type != "IEND" && !seen_data) {
            layout.shared.push_back(&chunk);
        }
    }
    check_last_frame_has_data();
    if (declared <= 0 || declared != (long long)frames.size())
        fail(ErrorKind::corrupt,
            "APNG: acTL promises " + std::to_string(declared) + " frames, the file holds "
                + std::to_string(frames.size()));
    check_frames(declared, layout.width, layout.height, kMaxPicturePixels);
}

ApngLayout read_layout(std::span<const std::uint8_t> bytes, const std::vector<Chunk>& chunks)
{
    if (chunks.front().type != "IHDR" || chunks.front().data.size() != 13)
        fail(ErrorKind::corrupt, "PNG: no IHDR first");
    ApngLayout layout;
    layout.header = &chunks.front();
    layout.width = int(read_be32(layout.header->data.data()));
    layout.height = int(read_be32(layout.header->data.data() + 4));
    if (layout.width <= 0 || layout.height <= 0)
        fail(ErrorKind::corrupt, "PNG: a picture of no pixels");
    if (const std::string fault = claimed_size_fault("APNG", layout.width, layout.height,
            (long long)bytes.size(), kMaxPicturePixels, kPngPixelsPerByte);
        !fault.empty())
        fail(ErrorKind::too_large, fault);
    read_frame_chunks(chunks, layout);
    return layout;
}

// A frame as a PNG of its own, for the strict PNG reader: the file's
// header at the frame's size, the shared chunks, the frame's data.
std::vector<std::uint8_t> frame_png(const ApngLayout& layout, const ApngFrame& frame)
{
    std::vector<std::uint8_t> png(kPngSignature.begin(), kPngSignature.end());
    std::array<std::uint8_t, 13> ihdr {};
    std::memcpy(ihdr.data(), layout.header->data.data(), 13);
    for (int i = 0; i < 4; ++i) {
        ihdr[std::size_t(i)] = std::uint8_t(std::uint32_t(frame.region.width) >> (24 - 8 * i));
        ihdr[std::size_t(4 + i)] = std::uint8_t(std::uint32_t(frame.region.height) >> (24 - 8 * i));
    }
    append_chunk(png, "IHDR", ihdr);
    for (const Chunk* chunk : layout.shared) {
        if (chunk->type != "fcTL" && chunk->type != "acTL")
            png.insert(png.end(), chunk->whole.begin(), chunk->whole.end());
    }
    for (const std::span<const std::uint8_t> data : frame.data)
        append_chunk(png, "IDAT", data);
    append_chunk(png, "IEND", {});
    return png;
}

AnimationPlay draw_apng(Bytes bytes, const FrameSink& sink)
{
    const std::vector<Chunk> chunks = png_chunks(bytes);
    const ApngLayout layout = read_layout(bytes, chunks);
    Picture canvas = new_picture(layout.width, layout.height, 4);
    std::memset(canvas.data(), 0, canvas.size_bytes());
    for (std::size_t f = 0; f < layout.frames.size(); ++f) {
        const ApngFrame& frame = layout.frames[f];
        std::optional<Picture> before;
        if (frame.dispose == 2 && f > 0)
            before = canvas;
        {
            const Picture pixels = to_rgba(decode_png(frame_png(layout, frame), kMaxPicturePixels));
            if (frame.blend == 0) {
                for (int y = 0; y < frame.region.height; ++y)
                    std::memcpy(
                        canvas.row(frame.region.top + y) + std::size_t(frame.region.left) * 4,
                        pixels.row(y), pixels.stride());
            } else {
                blend_over(canvas, pixels, frame.region);
            }
        }
        sink(canvas, frame.delay_ms);
        // "Previous" on the first frame means "background".
        if (frame.dispose == 1 || (frame.dispose == 2 && f == 0))
            frame.region.clear(canvas);
        else if (before)
            canvas = std::move(*before);
    }
    return { layout.plays, AnimationFormat::apng };
}

bool has_actl(std::span<const std::uint8_t> bytes, std::uint32_t* frames)
{
    bool found = false;
    walk_chunks(bytes, [&](const PngChunk& chunk) {
        if (chunk.type == "acTL" && chunk.data.size() >= 4) {
            *frames = read_be32(chunk.data.data());
            found = true;
        }
        return chunk.type != "acTL" && chunk.type != "IDAT";
    });
    return found;
}

std::optional<AnimationPlay> png_animation(Bytes bytes, const FrameSink& sink)
{
    std::uint32_t frames = 0;
    if (!has_actl(bytes, &frames))
        return std::nullopt;
    return draw_apng(bytes, sink);
}

int png_frames(Bytes bytes)
{
    std::uint32_t frames = 0;
    return has_actl(bytes, &frames) ? int(std::min<std::uint32_t>(frames, kMostFrames + 1)) : 1;
}

// An APNG's default picture (its IDAT) is its first frame when an fcTL
// comes before it; after an acTL without one, the picture is only for
// viewers that know no APNG.
bool png_still_is_no_frame(Bytes bytes)
{
    bool actl = false, fctl = false;
    walk_chunks(bytes, [&](const PngChunk& chunk) {
        actl = actl || chunk.type == "acTL";
        fctl = fctl || chunk.type == "fcTL";
        return chunk.type != "IDAT";
    });
    return actl && !fctl;
}

} // namespace

// libpng decodes straight into our picture (four bytes a pixel at most).
// Its row of the table in formats.h, which names it.
extern const PictureFormat kPngFormat = {
    .name = "PNG",
    .extensions = ".png ",
    .matches = looks_like_png,
    .size = png_size,
    .orientation = png_orientation,
    .memory = bytes_per_pixel<4>,
    .decode = decode_png_asked,
    .animation = png_animation,
    .frames = png_frames,
    .still_is_no_frame = png_still_is_no_frame,
};

} // namespace dotart
