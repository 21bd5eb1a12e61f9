#include "io/tiff_reader.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <tiffio.h>

#include "core/failure.h"
#include "core/new_picture.h"
#include "io/decoder_library.h"
#include "io/exif.h"
#include "io/picture_format.h"
#include "io/size_checks.h"

namespace dotart {

// How many pixels a byte of a TIFF can stand for, at most, with room to
// spare (claimed_size_fault): with deflate it squeezes a flat picture as
// hard as PNG.
constexpr long long kTiffPixelsPerByte = 16384;

namespace {

// libtiff and the codecs it brings (zstd, xz, LERC, JBIG, libdeflate) are
// opened when the first TIFF picture is read, not at every start-up.
#define DOTART_TIFF_FUNCTIONS(F)                                                                   \
    F(TIFFClientOpenExt)                                                                           \
    F(TIFFClose)                                                                                   \
    F(TIFFGetField)                                                                                \
    F(TIFFGetStrileByteCount)                                                                      \
    F(TIFFGetStrileOffset)                                                                         \
    F(TIFFIsTiled)                                                                                 \
    F(TIFFNumberOfStrips)                                                                          \
    F(TIFFNumberOfTiles)                                                                           \
    F(TIFFOpenOptionsAlloc)                                                                        \
    F(TIFFOpenOptionsFree)                                                                         \
    F(TIFFOpenOptionsSetErrorHandlerExtR)                                                          \
    F(TIFFOpenOptionsSetWarningHandlerExtR)                                                        \
    F(TIFFRGBAImageBegin)                                                                          \
    F(TIFFRGBAImageEnd)                                                                            \
    F(TIFFRGBAImageGet)                                                                            \
    F(TIFFRGBAImageOK)

struct Libtiff {
    DecoderLibrary library { DOTART_LIBTIFF };
    DOTART_TIFF_FUNCTIONS(DOTART_DECODER_FUNCTION)
};

// The file's bytes, handed to libtiff as it asks; it never writes. They are
// offered as a mapped file too, so that libtiff reads every strip and tile
// through the checks it makes of a mapped one (a strip's bytes must all be
// there, and hold every row it promises); read through `read`, an
// uncompressed strip is filled from wherever its offset points, past its own
// byte count, even from offset 0 when it has none.
struct Source {
    std::span<const std::uint8_t> bytes;
    toff_t at = 0;

    static tmsize_t read(thandle_t handle, void* buffer, tmsize_t size)
    {
        Source& source = *static_cast<Source*>(handle);
        if (size < 0 || source.at >= source.bytes.size())
            return 0;
        const std::size_t n
            = std::min<std::size_t>(std::size_t(size), source.bytes.size() - source.at);
        std::memcpy(buffer, source.bytes.data() + source.at, n);
        source.at += n;
        return tmsize_t(n);
    }
    static tmsize_t write(thandle_t, void*, tmsize_t) { return -1; }
    static toff_t seek(thandle_t handle, toff_t offset, int whence)
    {
        Source& source = *static_cast<Source*>(handle);
        const toff_t base = whence == SEEK_CUR ? source.at
            : whence == SEEK_END               ? toff_t(source.bytes.size())
                                               : 0;
        source.at = base + offset;
        return source.at;
    }
    static int close(thandle_t) { return 0; }
    static toff_t size(thandle_t handle) { return static_cast<Source*>(handle)->bytes.size(); }
    static int map(thandle_t handle, void** base, toff_t* size)
    {
        const Source& source = *static_cast<Source*>(handle);
        // libtiff only reads a mapped file (it maps files read-only itself).
        *base = const_cast<std::uint8_t*>(source.bytes.data());
        *size = source.bytes.size();
        return 1;
    }
    static void unmap(thandle_t, void*, toff_t) { }
};

// A message with its numbers left out: a codec says the same thing of one
// line after another ("Bad code word at line 5 of strip 0 (x 76)").
std::string shape_of(std::string_view message)
{
    std::string shape;
    for (const char c : message) {
        const bool digit = c >= '0' && c <= '9';
        if (!digit || shape.empty() || shape.back() != '#')
            shape += digit ? '#' : c;
    }
    return shape;
}

// libtiff's errors for one file, gathered rather than printed: each kind
// once, by its first message, with how many times it came.
struct Errors {
    struct Kind {
        std::string shape, first;
        int count = 0;
    };
    std::vector<Kind> kinds;

    bool empty() const { return kinds.empty(); }
    void add(const std::string& message)
    {
        const std::string shape = shape_of(message);
        const auto same = [&shape](const Kind& kind) { return kind.shape == shape; };
        if (const auto seen = std::find_if(kinds.begin(), kinds.end(), same); seen != kinds.end())
            ++seen->count;
        else
            kinds.push_back({ shape, message, 1 });
    }
};

int gather_error(TIFF*, void* user_data, const char* module, const char* format, va_list arguments)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    // An Orientation outside 1 to 8 is left unset, as viewers ignore it: the
    // page is upright as stored (exif_orientation_of_tiff says 1 too).
    if (std::string_view(text).ends_with("for \"Orientation\" tag"))
        return 1;
    static_cast<Errors*>(user_data)->add(module ? std::string(module) + ": " + text : text);
    return 1;
}

// Most warnings (an unknown tag, a private field, an old-style JPEG) change
// no pixel, and are dropped. Some are a codec's words for rows it made up
// or cut short, which fail the page as errors do: CCITT's and PackBits'
// about data that ends or runs over, JBIG's short decode, and libjpeg's
// corrupt-data warnings (which fail a JPEG file too).
int gather_damage(TIFF*, void* user_data, const char* module, const char* format, va_list arguments)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    const std::string_view said(text), from(module ? module : "");
    bool damage = from == "JPEGLib" || from == "LibJpeg";
    for (const char* words : { "Premature EOL", "Premature EOF", "Line length mismatch",
             "due to lack of data", "to avoid buffer overrun", "Only decoded" })
        damage = damage || said.find(words) != std::string_view::npos;
    if (damage)
        static_cast<Errors*>(user_data)->add(std::string(from) + ": " + text);
    return 1;
}

// The errors as one line, "MESSAGE, COUNT times" for a kind that came
// more than once (libtiff's own "(x N)" names a column), of at most about
// kMostWords characters, then how many kinds more there were: a failure
// line stays readable.
std::string words_of(const Errors& errors)
{
    constexpr std::size_t kMostWords = 160;
    std::string words;
    std::size_t told = 0;
    for (; told < errors.kinds.size(); ++told) {
        const Errors::Kind& kind = errors.kinds[told];
        std::string part = (told ? "; " : "") + kind.first;
        if (kind.count > 1)
            part += ", " + std::to_string(kind.count) + " times";
        if (told > 0 && words.size() + part.size() > kMostWords)
            break;
        words += part.size() > kMostWords ? part.substr(0, kMostWords) + "..." : part;
    }
    if (told < errors.kinds.size())
        words += "; and " + std::to_string(errors.kinds.size() - told) + " more";
    return words;
}

[[noreturn]] void fail_with(const Errors& errors)
{
    // libtiff says "Read error" when a strip or tile holds fewer bytes than
    // its offsets promise, "Not enough data" when it holds fewer rows than
    // the page's length asks of it ("Premature EOF", "lack of data" in a
    // codec's words), "Invalid ... byte count" when it has no bytes at all:
    // the file was cut, or claims more than it holds.
    bool cut = false;
    for (const Errors::Kind& kind : errors.kinds)
        for (const char* said : { "Read error", "past end", "past the end", "Seek error",
                 "Not enough data", "Premature EOF", "lack of data", "Invalid strip byte count",
                 "Invalid tile byte count", "Can not read TIFF directory" })
            cut = cut || kind.first.find(said) != std::string::npos;
    fail(cut ? ErrorKind::truncated : ErrorKind::corrupt,
        "TIFF: " + (errors.empty() ? std::string("cannot be read") : words_of(errors)));
}

// An open TIFF over `source`, its errors (and the warnings that tell of
// damage) gathered into `errors`.
using OpenTiff = std::unique_ptr<TIFF, void (*)(TIFF*)>;
OpenTiff open_tiff(Source& source, Errors& errors)
{
    const Libtiff& lib = loaded<Libtiff>();
    const std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(
        lib.TIFFOpenOptionsAlloc(), lib.TIFFOpenOptionsFree);
    lib.TIFFOpenOptionsSetErrorHandlerExtR(options.get(), gather_error, &errors);
    lib.TIFFOpenOptionsSetWarningHandlerExtR(options.get(), gather_damage, &errors);
    return OpenTiff(
        lib.TIFFClientOpenExt("picture", "r", &source, Source::read, Source::write, Source::seek,
            Source::close, Source::size, Source::map, Source::unmap, options.get()),
        lib.TIFFClose);
}

std::pair<std::uint32_t, std::uint32_t> size_of(TIFF* tiff)
{
    const Libtiff& lib = loaded<Libtiff>();
    std::uint32_t width = 0, height = 0;
    lib.TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    lib.TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    return { width, height };
}

// What a page holds that libtiff's RGBA reader cannot take, in our words
// where we know them (libtiff's `why` otherwise).
std::string unsupported_words(TIFF* tiff, const char* why)
{
    const Libtiff& lib = loaded<Libtiff>();
    std::uint16_t bits = 0, format = SAMPLEFORMAT_UINT;
    lib.TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    lib.TIFFGetField(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    if (format == SAMPLEFORMAT_IEEEFP)
        return std::to_string(bits) + "-bit floating-point samples";
    if (format == SAMPLEFORMAT_INT)
        return std::to_string(bits) + "-bit signed samples";
    if (bits > 16)
        return std::to_string(bits) + "-bit samples";
    return why;
}

// A tag of how the pixels are stored that the first page's directory holds
// twice, or 0. libtiff keeps the first and Pillow the last: such a page
// says two things (two lengths, say), and neither is the picture for sure.
// A tag the pixels do not hang on (Software, a date) may come twice.
// Classic TIFF only (BigTIFF's entries are wider).
unsigned repeated_tag(Bytes bytes)
{
    const bool little = starts_with(bytes, "II");
    const auto u16 = [&](std::size_t at) {
        return little ? read_le16(bytes.data() + at) : read_be16(bytes.data() + at);
    };
    if (bytes.size() < 8 || u16(2) != 42)
        return 0;
    const std::size_t directory
        = little ? read_le32(bytes.data() + 4) : read_be32(bytes.data() + 4);
    if (directory < 8 || directory > bytes.size() - 2)
        return 0;
    const std::size_t entries
        = std::min<std::size_t>(u16(directory), (bytes.size() - directory - 2) / 12);
    // Size, samples, compression, colours, strips and tiles, predictor,
    // colour map, extra and YCbCr samples, JPEG tables.
    constexpr unsigned kPixelTags[] = { 256, 257, 258, 259, 262, 266, 273, 277, 278, 279, 284, 317,
        320, 322, 323, 324, 325, 338, 339, 347, 529, 530, 532 };
    std::vector<unsigned> tags;
    for (std::size_t i = 0; i < entries; ++i) {
        const unsigned tag = u16(directory + 2 + i * 12);
        if (std::find(std::begin(kPixelTags), std::end(kPixelTags), tag) != std::end(kPixelTags))
            tags.push_back(tag);
    }
    std::sort(tags.begin(), tags.end());
    const auto twice = std::adjacent_find(tags.begin(), tags.end());
    return twice == tags.end() ? 0 : *twice;
}

// Why a page failed that libtiff gave no words for: reading a mapped file,
// it drops a tile whose bytes run past the file's end without one.
std::string strile_past_the_end(TIFF* tiff, std::uint64_t file_size)
{
    const Libtiff& lib = loaded<Libtiff>();
    const bool tiled = lib.TIFFIsTiled(tiff);
    const std::uint32_t count = tiled ? lib.TIFFNumberOfTiles(tiff) : lib.TIFFNumberOfStrips(tiff);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t offset = lib.TIFFGetStrileOffset(tiff, i),
                            length = lib.TIFFGetStrileByteCount(tiff, i);
        if (length > file_size || offset > file_size - length)
            return (tiled ? "tile " : "strip ") + std::to_string(i)
                + " runs past the end of the file";
    }
    return {};
}

// The page from libtiff's raster (ABGR, associated alpha) in `channels`
// channels: 1 takes the grey of red, 4 divides colour back out of alpha.
Picture picture_of(const std::vector<std::uint32_t>& raster, std::uint32_t width,
    std::uint32_t height, int channels)
{
    const bool alpha = channels == 4;
    Picture picture = new_picture(int(width), int(height), channels);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* out = picture.row(int(y));
        const std::uint32_t* in = raster.data() + std::size_t(y) * width;
        for (std::uint32_t x = 0; x < width; ++x, out += channels) {
            const std::uint32_t pixel = in[x];
            const std::uint8_t r = TIFFGetR(pixel), g = TIFFGetG(pixel), b = TIFFGetB(pixel),
                               a = TIFFGetA(pixel);
            if (channels == 1) {
                out[0] = r;
                continue;
            }
            // libtiff hands alpha associated (colour times alpha).
            const auto straight = [a](std::uint8_t c) {
                return a == 0 || a == 255 ? c : std::uint8_t(std::min(255, (c * 255 + a / 2) / a));
            };
            out[0] = alpha ? straight(r) : r;
            out[1] = alpha ? straight(g) : g;
            out[2] = alpha ? straight(b) : b;
            if (alpha)
                out[3] = a;
        }
    }
    return picture;
}

} // namespace

bool looks_like_tiff(std::span<const std::uint8_t> bytes)
{
    return bytes.size() >= 4
        && (std::memcmp(bytes.data(), "II*\0", 4) == 0
            || std::memcmp(bytes.data(), "MM\0*", 4) == 0);
}

std::optional<std::pair<int, int>> tiff_size(std::span<const std::uint8_t> bytes)
{
    Errors errors;
    Source source { bytes };
    const OpenTiff tiff = open_tiff(source, errors);
    if (!tiff)
        return std::nullopt;
    const auto [width, height] = size_of(tiff.get());
    if (width == 0 || height == 0 || width > 1u << 30 || height > 1u << 30)
        return std::nullopt;
    return std::pair { int(width), int(height) };
}

Picture decode_tiff(std::span<const std::uint8_t> bytes, long long max_pixels)
{
    const Libtiff& lib = loaded<Libtiff>();
    Errors errors;
    Source source { bytes };
    const OpenTiff tiff = open_tiff(source, errors);
    if (!tiff)
        fail_with(errors);
    const auto [width, height] = size_of(tiff.get());
    if (width == 0 || height == 0)
        fail(ErrorKind::corrupt, "TIFF: the page has no pixels");
    if (const std::string fault = claimed_size_fault(
            "TIFF", width, height, (long long)bytes.size(), max_pixels, kTiffPixelsPerByte);
        !fault.empty())
        fail(ErrorKind::too_large, fault);

    if (const unsigned tag = repeated_tag(bytes); tag != 0)
        fail(ErrorKind::corrupt, "TIFF: tag " + std::to_string(tag) + " appears twice");
    char why[1024] = {};
    if (!lib.TIFFRGBAImageOK(tiff.get(), why))
        fail(ErrorKind::unsupported_feature, "TIFF: " + unsupported_words(tiff.get(), why));
    // Without it libtiff guesses how levels become colours (a grey from
    // black, RGB).
    if (std::uint16_t photometric = 0;
        !lib.TIFFGetField(tiff.get(), TIFFTAG_PHOTOMETRIC, &photometric))
        fail(ErrorKind::corrupt, "TIFF: the page has no PhotometricInterpretation");
    TIFFRGBAImage image;
    if (!lib.TIFFRGBAImageBegin(&image, tiff.get(), 1, why))
        fail(ErrorKind::unsupported_feature, "TIFF: " + unsupported_words(tiff.get(), why));
    // As stored: neither the Orientation tag nor libtiff's bottom-up default.
    image.req_orientation = ORIENTATION_TOPLEFT;
    image.orientation = ORIENTATION_TOPLEFT;
    std::vector<std::uint32_t> raster(std::size_t(width) * height);
    const int got = lib.TIFFRGBAImageGet(&image, raster.data(), width, height);
    const bool alpha = image.alpha != 0;
    const int colour_samples = image.samplesperpixel - (alpha ? 1 : 0);
    const bool grey = (image.photometric == PHOTOMETRIC_MINISBLACK
                          || image.photometric == PHOTOMETRIC_MINISWHITE)
        && colour_samples == 1;
    lib.TIFFRGBAImageEnd(&image);
    if (!got || !errors.empty()) {
        const std::string past
            = errors.empty() ? strile_past_the_end(tiff.get(), bytes.size()) : std::string();
        if (!past.empty())
            errors.add(past);
        fail_with(errors);
    }
    return picture_of(raster, width, height, alpha ? 4 : grey ? 1 : 3);
}

// libtiff fills a four-byte raster, which we copy (eight bytes a pixel);
// the file is itself the TIFF structure that EXIF borrows.
// Its row of the table in formats.h, which names it.
extern const PictureFormat kTiffFormat = {
    .name = "TIFF",
    .extensions = ".tif .tiff ",
    .matches = looks_like_tiff,
    .size = tiff_size,
    .orientation = exif_orientation_of_tiff,
    .memory = bytes_per_pixel<8>,
    .decode = decode_whole<decode_tiff>,
};

} // namespace dotart
