#include "io/heif_reader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <libheif/heif.h>

#include "core/failure.h"
#include "core/new_picture.h"
#include "io/decoder_library.h"
#include "io/picture_format.h"
#include "io/size_checks.h"

namespace dotart {

// How many pixels a byte of a HEIF can stand for, at most, with room to
// spare (claimed_size_fault): HEVC and AV1 code a flat picture in a few
// bytes a block of 64 x 64.
constexpr long long kHeifPixelsPerByte = 16384;

namespace {

// libheif brings the decoders behind it (libde265, dav1d, aom, x265),
// which cost more start-up time than the rest of the program together
// (libde265 fills its tables as it loads): it is opened when the first HEIF
// picture is read, not when the program starts.
#define DOTART_HEIF_FUNCTIONS(F)                                                                   \
    F(heif_context_alloc)                                                                          \
    F(heif_context_free)                                                                           \
    F(heif_context_get_primary_image_handle)                                                       \
    F(heif_context_read_from_memory_without_copy)                                                  \
    F(heif_decode_image)                                                                           \
    F(heif_image_get_bits_per_pixel_range)                                                         \
    F(heif_image_get_height)                                                                       \
    F(heif_image_get_plane_readonly)                                                               \
    F(heif_image_get_width)                                                                        \
    F(heif_image_handle_get_height)                                                                \
    F(heif_image_handle_get_list_of_thumbnail_IDs)                                                 \
    F(heif_image_handle_get_number_of_thumbnails)                                                  \
    F(heif_image_handle_get_thumbnail)                                                             \
    F(heif_image_handle_get_width)                                                                 \
    F(heif_image_handle_has_alpha_channel)                                                         \
    F(heif_image_handle_release)                                                                   \
    F(heif_image_release)

struct Libheif {
    DecoderLibrary library { DOTART_LIBHEIF };
    DOTART_HEIF_FUNCTIONS(DOTART_DECODER_FUNCTION)
};

using Context = std::unique_ptr<heif_context, void (*)(heif_context*)>;
using Handle = std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)>;
using Image = std::unique_ptr<heif_image, void (*)(const heif_image*)>;

[[noreturn]] void fail_with(const heif_error& error)
{
    ErrorKind kind = ErrorKind::corrupt;
    if (error.code == heif_error_Memory_allocation_error)
        kind = ErrorKind::no_memory;
    else if (error.code == heif_error_Unsupported_filetype)
        kind = ErrorKind::unsupported_format;
    else if (error.code == heif_error_Unsupported_feature)
        kind = ErrorKind::unsupported_feature;
    else if (error.subcode == heif_suberror_End_of_data)
        kind = ErrorKind::truncated;
    // libheif's words may span lines; a failure line is one.
    std::string words = error.message ? error.message : "error";
    for (char& c : words) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    while (!words.empty() && words.back() == ' ')
        words.pop_back();
    fail(kind, "HEIF: " + words);
}

void check(const heif_error& error)
{
    if (error.code != heif_error_Ok)
        fail_with(error);
}

// The file read (without a copy: `bytes` must outlive it) and its primary
// image.
struct Primary {
    Context context;
    Handle handle;
    heif_error error; // libheif's, when the file could not be read that far
};

Primary read_primary(std::span<const std::uint8_t> bytes)
{
    const Libheif& heif = loaded<Libheif>();
    Primary primary { Context(heif.heif_context_alloc(), heif.heif_context_free),
        Handle(nullptr, heif.heif_image_handle_release), {} };
    if (!primary.context)
        fail(ErrorKind::no_memory, "HEIF: heif_context_alloc failed");
    primary.error = heif.heif_context_read_from_memory_without_copy(
        primary.context.get(), bytes.data(), bytes.size(), nullptr);
    if (primary.error.code != heif_error_Ok)
        return primary;
    heif_image_handle* handle = nullptr;
    primary.error = heif.heif_context_get_primary_image_handle(primary.context.get(), &handle);
    primary.handle.reset(handle);
    return primary;
}

// The same, a file that cannot be read so far failing.
std::pair<Context, Handle> open_primary(std::span<const std::uint8_t> bytes)
{
    Primary primary = read_primary(bytes);
    check(primary.error);
    return { std::move(primary.context), std::move(primary.handle) };
}

// The body of the file's top-level `meta` box, where items and their
// properties are declared; empty when there is none.
Bytes meta_box(Bytes bytes)
{
    for (std::size_t at = 0; at + 8 <= bytes.size();) {
        std::uint64_t size = read_be32(bytes.data() + at);
        std::size_t header = 8;
        if (size == 1 && at + 16 <= bytes.size()) {
            size = std::uint64_t(read_be32(bytes.data() + at + 8)) << 32
                | read_be32(bytes.data() + at + 12);
            header = 16;
        } else if (size == 0) {
            size = bytes.size() - at;
        }
        if (size < header || size > bytes.size() - at)
            break;
        if (holds_at(bytes, at + 4, "meta"))
            return bytes.subspan(at + header, std::size_t(size) - header);
        at += std::size_t(size);
    }
    return {};
}

// How many auxiliary images the file's properties declare to be alpha
// channels (by the URNs of HEIF and of MIAF/AVIF).
int declared_alphas(Bytes bytes)
{
    const Bytes meta = meta_box(bytes);
    const std::string_view text(reinterpret_cast<const char*>(meta.data()), meta.size());
    int declared = 0;
    for (const std::string_view urn :
        { "urn:mpeg:mpegB:cicp:systems:auxiliary:alpha", "urn:mpeg:hevc:2015:auxid:1" }) {
        for (std::size_t at = text.find(urn); at != std::string_view::npos;
             at = text.find(urn, at + urn.size()))
            ++declared;
    }
    return declared;
}

// An alpha channel the file declares but does not link to the picture or a
// thumbnail of it (a damaged reference) would be dropped without a word by
// libheif, which then takes the channel for a picture of its own: that
// fails the picture instead.
void check_alpha_links(Bytes bytes, const heif_image_handle* primary)
{
    const Libheif& heif = loaded<Libheif>();
    int linked = heif.heif_image_handle_has_alpha_channel(primary) ? 1 : 0;
    std::vector<heif_item_id> ids(
        std::size_t(std::max(0, heif.heif_image_handle_get_number_of_thumbnails(primary))));
    ids.resize(std::size_t(std::max(0,
        heif.heif_image_handle_get_list_of_thumbnail_IDs(primary, ids.data(), int(ids.size())))));
    for (const heif_item_id id : ids) {
        heif_image_handle* thumbnail = nullptr;
        if (heif.heif_image_handle_get_thumbnail(primary, id, &thumbnail).code == heif_error_Ok) {
            const Handle owned(thumbnail, heif.heif_image_handle_release);
            linked += heif.heif_image_handle_has_alpha_channel(thumbnail) ? 1 : 0;
        }
    }
    if (declared_alphas(bytes) > linked)
        fail(
            ErrorKind::corrupt, "HEIF: an alpha channel is declared but not linked to the picture");
}

} // namespace

bool looks_like_heif(std::span<const std::uint8_t> bytes)
{
    // An ISO media file whose ftyp box names, as its major brand or among
    // the brands it is compatible with, a HEIF image or image sequence
    // (HEVC, AV1 or the general structure).
    if (bytes.size() < 16 || !holds_at(bytes, 4, "ftyp"))
        return false;
    const std::size_t end = std::min<std::size_t>(bytes.size(), read_be32(bytes.data()));
    static constexpr std::string_view kBrands[] = { "heic", "heix", "hevc", "hevx", "heim", "heis",
        "hevm", "hevs", "mif1", "msf1", "avif", "avis" };
    for (std::size_t at = 8; at + 4 <= end; at += at == 8 ? 8 : 4) {
        for (const std::string_view brand : kBrands) {
            if (holds_at(bytes, at, brand))
                return true;
        }
    }
    return false;
}

std::optional<std::pair<int, int>> heif_size(std::span<const std::uint8_t> bytes)
{
    // A header libheif cannot read leaves the size unknown: decoding the
    // picture tells why. A library that cannot be loaded fails here, as it
    // does for WebP and TIFF.
    const Primary primary = read_primary(bytes);
    if (primary.error.code != heif_error_Ok)
        return std::nullopt;
    const Libheif& heif = loaded<Libheif>();
    return std::pair { heif.heif_image_handle_get_width(primary.handle.get()),
        heif.heif_image_handle_get_height(primary.handle.get()) };
}

Picture decode_heif(std::span<const std::uint8_t> bytes, long long max_pixels)
{
    const auto [context, handle] = open_primary(bytes);
    const Libheif& heif = loaded<Libheif>();
    const int width = heif.heif_image_handle_get_width(handle.get());
    const int height = heif.heif_image_handle_get_height(handle.get());
    if (width <= 0 || height <= 0)
        fail(ErrorKind::corrupt, "HEIF: the image has no pixels");
    if (const std::string fault = claimed_size_fault(
            "HEIF", width, height, (long long)bytes.size(), max_pixels, kHeifPixelsPerByte);
        !fault.empty())
        fail(ErrorKind::too_large, fault);
    check_alpha_links(bytes, handle.get());
    const bool alpha = heif.heif_image_handle_has_alpha_channel(handle.get());
    heif_image* decoded = nullptr;
    // Default options: the file's rotation and mirroring are applied.
    check(heif.heif_decode_image(handle.get(), &decoded, heif_colorspace_RGB,
        alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr));
    const Image image(decoded, heif.heif_image_release);
    int stride = 0;
    const std::uint8_t* plane
        = heif.heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int image_width = heif.heif_image_get_width(image.get(), heif_channel_interleaved);
    const int image_height = heif.heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!plane || image_width <= 0 || image_height <= 0
        || heif.heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) != 8)
        fail(ErrorKind::unsupported_feature, "HEIF: no 8-bit interleaved image");
    Picture picture = new_picture(image_width, image_height, alpha ? 4 : 3);
    for (int y = 0; y < image_height; ++y)
        std::memcpy(picture.row(y), plane + std::size_t(y) * std::size_t(stride), picture.stride());
    return picture;
}

// libheif decodes into planes of its own, which we copy; the rotation the
// file asks for is applied by the decoder itself, so no orientation is left.
// Its row of the table in formats.h, which names it.
extern const PictureFormat kHeifFormat = {
    .name = "HEIF",
    .listed_as = "HEIC, AVIF",
    .extensions = ".heic .heif .avif ",
    .matches = looks_like_heif,
    .size = heif_size,
    .orientation = nullptr,
    .memory = bytes_per_pixel<8>,
    .decode = decode_whole<decode_heif>,
};

} // namespace dotart
