#pragma once

// What a format's reader defines its row of the table with (formats.h),
// and the helpers the rows share. A reader needs nothing of the table.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <dotart/animation.h>
#include <dotart/picture.h>

#include "core/frame_sink.h"
#include "core/row_stream.h"
#include "io/bytes.h"

namespace dotart {

// What a decoder is asked for, beside the bytes.
struct DecodeRequest {
    long long max_pixels = 0; // a header that claims more fails before pixel memory is taken
    int reduction = 1; // 2, 4 or 8: that fraction of each side, where the format can (JPEG)
    const RowsDecoded* rows_decoded = nullptr; // told of each band of rows as it comes
    // Told, now and then, that the decoder is past the bytes before this
    // offset for good (a mapped file can let their pages go).
    std::function<void(std::size_t)> read_past;
    // Where the decoder adds, in its library's words, each thing it met
    // and passed over that leaves every pixel as the file means it (a
    // damaged text chunk, data past the last row); nullptr: untold.
    std::vector<std::string>* warnings = nullptr;
};

// How an animation plays, beside its frames.
struct AnimationPlay {
    int plays = 0; // 0: for ever
    AnimationFormat format = AnimationFormat::gif; // the file's own
};

// Everything the probe and the decoder ask of one container format: one row
// of the table in formats.h, defined in the format's own file.
struct PictureFormat {
    std::string_view name; // as messages name it: "PNG"
    // The names its files go by where they are not `name` ("HEIC, AVIF" for
    // HEIF): how the refusal of a file not read lists the formats read.
    std::string_view listed_as = {};
    // The extensions its files usually bear, lower case, each with its dot
    // and a space after it (".jpg .jpeg "): how a folder's pictures are
    // found by name.
    std::string_view extensions;
    bool (*matches)(Bytes); // its signature
    // The width and height its header claims, as stored (before any
    // orientation); nothing when the header cannot be read.
    std::optional<std::pair<int, int>> (*size)(Bytes);
    // The EXIF orientation (1 to 8) the file records; 1 when none.
    int (*orientation)(Bytes);
    // About how many bytes decoding a picture of width x height holds at its
    // peak besides the file itself (peaks measured per format:
    // tests/test_faults.cpp checks them).
    std::uint64_t (*memory)(Bytes, std::uint64_t width, std::uint64_t height);
    // The picture; every band of rows is also handed to the request's
    // RowsDecoded, while it is still in the cache. Throws Failure.
    DecodedPicture (*decode)(Bytes, const DecodeRequest&);
    // The picture's rows as they are decoded, never held whole, and the
    // bytes that road holds at its peak besides the file (as `memory`).
    // nullptr: the format's stills are decoded whole. Throws Failure.
    std::unique_ptr<DecodingRows> (*rows)(Bytes, const DecodeRequest&) = nullptr;
    std::uint64_t (*rows_memory)(Bytes, std::uint64_t width, std::uint64_t height) = nullptr;
    // Draws every frame of an animation on the canvas as the file says,
    // handing each to the sink in turn; returns how it plays, or nothing
    // (and draws nothing) for a file that holds a still picture. nullptr:
    // the format has no animations we read. Throws Failure.
    std::optional<AnimationPlay> (*animation)(Bytes, const FrameSink&) = nullptr;
    // The frames the file holds, counted from its structure without
    // decoding (at most kMostFrames + 1). nullptr: one.
    int (*frames)(Bytes) = nullptr;
    // Whether the still picture (decode) is no frame of the file's
    // animation, which then must be drawn even when it has one frame.
    // nullptr: a still is the animation's first frame.
    bool (*still_is_no_frame)(Bytes) = nullptr;
};

// A still decoded whole, told to `request.rows_decoded` in one band.
DecodedPicture whole_picture(Picture picture, const DecodeRequest& request);

// A row's decoder for a reader that decodes a still picture whole.
template <Picture (*Decode)(Bytes, long long)>
DecodedPicture decode_whole(Bytes bytes, const DecodeRequest& request)
{
    return whole_picture(Decode(bytes, request.max_pixels), request);
}

// A row's memory estimate of `PerPixel` bytes a pixel.
template <std::uint64_t PerPixel>
std::uint64_t bytes_per_pixel(Bytes, std::uint64_t width, std::uint64_t height)
{
    return width * height * PerPixel;
}

} // namespace dotart
