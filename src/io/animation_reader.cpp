// Every frame of an animated GIF (giflib) or APNG (each frame handed to the
// PNG reader as a PNG of its own), drawn onto the canvas as the file says.
#include <dotart/picture_io.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <gif_lib.h>
#include <zlib.h>

#include "core/failure.h"
#include "io/decode.h"
#include "io/file_access.h"
#include "io/gif_reader.h"
#include "io/png_chunks.h"
#include "io/png_reader.h"
#include "io/size_checks.h"

namespace dotart {

namespace {

constexpr int kMostFrames = 100000;

// An RGBA copy of any picture.
Picture to_rgba(const Picture& picture)
{
    Picture rgba(picture.width(), picture.height(), 4);
    const int n = picture.channels();
    const std::uint8_t* in = picture.data();
    std::uint8_t* out = rgba.data();
    for (std::size_t i = 0, count = std::size_t(picture.width()) * picture.height(); i < count;
         ++i, in += n, out += 4) {
        const bool grey = n <= 2;
        out[0] = in[0];
        out[1] = grey ? in[0] : in[1];
        out[2] = grey ? in[0] : in[2];
        out[3] = n == 2 ? in[1] : n == 4 ? in[3] : 255;
    }
    return rgba;
}

// A frame's rectangle on the canvas.
struct Region {
    int left = 0, top = 0, width = 0, height = 0;

    void clear(Picture& canvas) const
    {
        for (int y = top; y < top + height; ++y)
            std::memset(canvas.row(y) + std::size_t(left) * 4, 0, std::size_t(width) * 4);
    }
};

void check_frames(long long frames, long long width, long long height)
{
    if (frames > kMostFrames || frames * width * height > kMaxPicturePixels)
        fail(ErrorKind::too_large,
            std::to_string(frames) + " frames of " + std::to_string(width) + " x "
                + std::to_string(height) + "; at most " + std::to_string(kMaxPicturePixels)
                + " pixels in all");
}

// ---- GIF ----

// The image blocks of a GIF, counted by walking over its blocks without
// decoding; those before the bytes end or break.
int gif_image_blocks(std::span<const std::uint8_t> bytes)
{
    const std::size_t size = bytes.size();
    if (!looks_like_gif(bytes) || size < 13)
        return 0;
    const std::uint8_t* p = bytes.data();
    std::size_t at = 13;
    if (p[10] & 0x80)
        at += 3u << ((p[10] & 7) + 1);
    const auto skip_sub_blocks = [&]() {
        while (at < size) {
            const std::size_t length = p[at++];
            if (length == 0)
                return true;
            at += length;
        }
        return false;
    };
    int images = 0;
    while (at < size) {
        const std::uint8_t kind = p[at++];
        if (kind == 0x21) {
            ++at; // the label
        } else if (kind == 0x2C) {
            if (at + 9 > size)
                break;
            const std::uint8_t packed = p[at + 8];
            at += 9;
            if (packed & 0x80)
                at += 3u << ((packed & 7) + 1);
            ++at; // LZW minimum code size
            ++images;
        } else {
            break;
        }
        if (!skip_sub_blocks())
            break;
    }
    return images;
}

Animation decode_gif_animation(std::span<const std::uint8_t> bytes)
{
    GifFrames gif(bytes, kMaxPicturePixels);
    Animation animation;
    animation.format = AnimationFormat::gif;
    Picture canvas(gif.width(), gif.height(), 4);
    std::memset(canvas.data(), 0, canvas.size_bytes());
    while (const std::optional<GifFrames::Frame> frame = gif.next()) {
        check_frames((long long)animation.frames.size() + 1, gif.width(), gif.height());
        std::optional<Picture> before;
        if (frame->disposal == DISPOSE_PREVIOUS)
            before = canvas;
        for (int y = 0; y < frame->height; ++y) {
            const std::uint8_t* in
                = frame->indices.data() + std::size_t(y) * std::size_t(frame->width);
            std::uint8_t* out = canvas.row(frame->top + y) + std::size_t(frame->left) * 4;
            for (int x = 0; x < frame->width; ++x, out += 4) {
                if (in[x] == frame->transparent)
                    continue;
                const GifColorType& c = frame->map->Colors[in[x]];
                out[0] = c.Red, out[1] = c.Green, out[2] = c.Blue, out[3] = 255;
            }
        }
        animation.frames.push_back(canvas);
        animation.delays_ms.push_back(frame->delay_ms);
        if (frame->disposal == DISPOSE_BACKGROUND)
            Region { frame->left, frame->top, frame->width, frame->height }.clear(canvas);
        else if (before)
            canvas = std::move(*before);
    }
    if (animation.frames.empty())
        fail(ErrorKind::corrupt, "GIF: no image");
    // A loop block's count n repeats the animation n more times (0: for
    // ever); without one it plays once.
    const std::optional<int> loops = gif.loops();
    animation.plays = !loops ? 1 : *loops == 0 ? 0 : *loops + 1;
    return animation;
}

// ---- APNG ----

struct Chunk {
    std::string type;
    std::span<const std::uint8_t> data;
    std::span<const std::uint8_t> whole; // length, type, data and CRC
};

std::vector<Chunk> png_chunks(std::span<const std::uint8_t> bytes)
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

// Lays `frame` over the canvas region: straight alpha, "over".
void blend_over(Picture& canvas, const Picture& frame, const Region& at)
{
    for (int y = 0; y < at.height; ++y) {
        const std::uint8_t* in = frame.row(y);
        std::uint8_t* out = canvas.row(at.top + y) + std::size_t(at.left) * 4;
        for (int x = 0; x < at.width; ++x, in += 4, out += 4) {
            const int a = in[3], b = out[3] * (255 - a) / 255;
            const int total = a + b;
            for (int c = 0; c < 3; ++c)
                out[c]
                    = total == 0 ? 0 : std::uint8_t((in[c] * a + out[c] * b + total / 2) / total);
            out[3] = std::uint8_t(total);
        }
    }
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

// Walks the chunks after IHDR, each frame chunk in its sequence.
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
    for (std::size_t i = 1; i < chunks.size(); ++i) {
        const Chunk& chunk = chunks[i];
        if (chunk.type == "acTL") {
            if (chunk.data.size() != 8 || seen_data)
                fail(ErrorKind::corrupt, "APNG: a misplaced or malformed acTL");
            declared = read_be32(chunk.data.data());
            layout.plays = int(std::min<std::uint32_t>(read_be32(chunk.data.data() + 4), 1u << 30));
        } else if (chunk.type == "fcTL") {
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
    if (declared <= 0 || declared != (long long)frames.size())
        fail(ErrorKind::corrupt,
            "APNG: acTL promises " + std::to_string(declared) + " frames, the file holds "
                + std::to_string(frames.size()));
    check_frames(declared, layout.width, layout.height);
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
    if (frame.data.empty())
        fail(ErrorKind::truncated, "APNG: a frame without data");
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

Animation decode_apng(std::span<const std::uint8_t> bytes)
{
    const std::vector<Chunk> chunks = png_chunks(bytes);
    const ApngLayout layout = read_layout(bytes, chunks);
    Animation animation;
    animation.format = AnimationFormat::apng;
    animation.plays = layout.plays;
    Picture canvas(layout.width, layout.height, 4);
    std::memset(canvas.data(), 0, canvas.size_bytes());
    for (std::size_t f = 0; f < layout.frames.size(); ++f) {
        const ApngFrame& frame = layout.frames[f];
        const Picture pixels = to_rgba(decode_png(frame_png(layout, frame), kMaxPicturePixels));
        std::optional<Picture> before;
        if (frame.dispose == 2 && f > 0)
            before = canvas;
        if (frame.blend == 0) {
            for (int y = 0; y < frame.region.height; ++y)
                std::memcpy(canvas.row(frame.region.top + y) + std::size_t(frame.region.left) * 4,
                    pixels.row(y), pixels.stride());
        } else {
            blend_over(canvas, pixels, frame.region);
        }
        animation.frames.push_back(canvas);
        animation.delays_ms.push_back(frame.delay_ms);
        // "Previous" on the first frame means "background".
        if (frame.dispose == 1 || (frame.dispose == 2 && f == 0))
            frame.region.clear(canvas);
        else if (before)
            canvas = std::move(*before);
    }
    return animation;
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

// Every frame of an animated GIF or APNG; any other picture as one frame.
Animation animation_of(std::span<const std::uint8_t> bytes)
{
    std::uint32_t frames = 0;
    if (looks_like_gif(bytes))
        return decode_gif_animation(bytes);
    if (looks_like_png(bytes) && has_actl(bytes, &frames))
        return decode_apng(bytes);
    Animation animation;
    animation.frames.push_back(to_rgba(decode_file_bytes(bytes, 1, {}, kMaxPicturePixels).picture));
    animation.delays_ms.push_back(0);
    animation.plays = 1;
    animation.format = AnimationFormat::apng;
    return animation;
}

} // namespace

Result<Animation> read_animation(const std::filesystem::path& path)
{
    return catching(path, [&] {
        const platform::FileBytes file = map_file(path);
        return animation_of({ file.data(), file.size() });
    });
}

int frame_count(std::span<const std::uint8_t> bytes)
{
    if (looks_like_gif(bytes))
        return gif_image_blocks(bytes);
    if (looks_like_png(bytes)) {
        std::uint32_t frames = 0;
        if (has_actl(bytes, &frames))
            return int(std::min<std::uint32_t>(frames, kMostFrames + 1));
    }
    return bytes.empty() ? 0 : 1;
}

Result<Animation> decode_animation(std::span<const std::uint8_t> bytes)
{
    return catching({}, [&] { return animation_of(bytes); });
}

} // namespace dotart
