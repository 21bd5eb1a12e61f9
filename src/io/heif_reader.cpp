#include "io/heif_reader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include <libheif/heif.h>

#include "core/failure.h"
#include "io/formats.h"
#include "io/size_checks.h"

namespace dotart {

namespace {

using Context = std::unique_ptr<heif_context, void (*)(heif_context*)>;
using Handle = std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)>;
using Image = std::unique_ptr<heif_image, void (*)(const heif_image*)>;

[[noreturn]] void fail_with(const heif_error& error)
{
    ErrorKind kind = ErrorKind::corrupt;
    if (error.code == heif_error_Memory_allocation_error)
        kind = ErrorKind::no_memory;
    else if (error.code == heif_error_Unsupported_feature
        || error.code == heif_error_Unsupported_filetype)
        kind = ErrorKind::unsupported_format;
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
// image's handle.
std::pair<Context, Handle> open_primary(std::span<const std::uint8_t> bytes)
{
    Context context(heif_context_alloc(), heif_context_free);
    if (!context)
        fail(ErrorKind::no_memory, "HEIF: heif_context_alloc failed");
    check(heif_context_read_from_memory_without_copy(
        context.get(), bytes.data(), bytes.size(), nullptr));
    heif_image_handle* handle = nullptr;
    check(heif_context_get_primary_image_handle(context.get(), &handle));
    return { std::move(context), Handle(handle, heif_image_handle_release) };
}

} // namespace

bool looks_like_heif(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 12 || std::memcmp(bytes.data() + 4, "ftyp", 4) != 0)
        return false;
    const heif_filetype_result type
        = heif_check_filetype(bytes.data(), int(std::min<std::size_t>(bytes.size(), 64)));
    return type == heif_filetype_yes_supported || type == heif_filetype_yes_unsupported;
}

std::optional<std::pair<int, int>> heif_size(std::span<const std::uint8_t> bytes)
{
    try {
        const auto [context, handle] = open_primary(bytes);
        return std::pair { heif_image_handle_get_width(handle.get()),
            heif_image_handle_get_height(handle.get()) };
    } catch (const Failure&) {
        return std::nullopt;
    }
}

Picture decode_heif(std::span<const std::uint8_t> bytes, long long max_pixels)
{
    const auto [context, handle] = open_primary(bytes);
    const int width = heif_image_handle_get_width(handle.get());
    const int height = heif_image_handle_get_height(handle.get());
    if (width <= 0 || height <= 0)
        fail(ErrorKind::corrupt, "HEIF: the image has no pixels");
    if (const std::string fault = claimed_size_fault(
            "HEIF", width, height, (long long)bytes.size(), max_pixels, kHeifPixelsPerByte);
        !fault.empty())
        fail(ErrorKind::too_large, fault);
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get());
    heif_image* decoded = nullptr;
    // Default options: the file's rotation and mirroring are applied.
    check(heif_decode_image(handle.get(), &decoded, heif_colorspace_RGB,
        alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr));
    const Image image(decoded, heif_image_release);
    int stride = 0;
    const std::uint8_t* plane
        = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int image_width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int image_height = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!plane || image_width <= 0 || image_height <= 0
        || heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) != 8)
        fail(ErrorKind::unsupported_format, "HEIF: no 8-bit interleaved image");
    Picture picture(image_width, image_height, alpha ? 4 : 3);
    for (int y = 0; y < image_height; ++y)
        std::memcpy(picture.row(y), plane + std::size_t(y) * std::size_t(stride), picture.stride());
    return picture;
}

// libheif decodes into planes of its own, which we copy; the rotation the
// file asks for is applied by the decoder itself, so no orientation is left.
const PictureFormat kHeifFormat = {
    .name = "HEIF",
    .matches = looks_like_heif,
    .size = heif_size,
    .orientation = nullptr,
    .memory = [](Bytes, std::uint64_t width, std::uint64_t height) { return width * height * 8; },
    .decode =
        [](Bytes bytes, const DecodeRequest& request) {
            return whole_picture(decode_heif(bytes, request.max_pixels), request);
        },
};

} // namespace dotart
