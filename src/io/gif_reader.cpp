#include "io/gif_reader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gif_lib.h>

#include <dotart/picture_io.h>

#include "core/failure.h"
#include "core/new_picture.h"
#include "io/canvas.h"
#include "io/picture_format.h"
#include "io/size_checks.h"

namespace dotart {

// How many pixels a byte of a GIF can stand for, at most, with room to
// spare (claimed_size_fault): an LZW code is at least 3 bits and stands for
// at most 4096 pixels, 2731 pixels a byte.
constexpr long long kGifPixelsPerByte = 4096;

namespace {

[[noreturn]] void corrupt(const std::string& what)
{
    fail(ErrorKind::corrupt, "GIF: " + what);
}

// giflib's own words for `error`, after what we were doing.
[[noreturn]] void corrupt_with(const std::string& what, int error)
{
    const char* words = GifErrorString(error);
    corrupt(what + ": " + (words ? words : "giflib error " + std::to_string(error)));
}

// The file's bytes, handed to giflib as it asks for them.
int read_source(GifFileType* gif, GifByteType* out, int wanted)
{
    auto* source = static_cast<GifFrames::Source*>(gif->UserData);
    const std::size_t count
        = std::min(std::size_t(wanted < 0 ? 0 : wanted), source->size - source->next);
    std::memcpy(out, source->data + source->next, count);
    source->next += count;
    return int(count);
}

} // namespace

GifFrames::GifFrames(std::span<const std::uint8_t> bytes, long long max_pixels)
    : source_ { bytes.data(), bytes.size(), 0 }
    , max_pixels_(max_pixels)
{
    int error = 0;
    gif_.reset(DGifOpen(&source_, read_source, &error));
    if (!gif_)
        fail_reading("cannot open", error);
    const long long screen_width = gif_->SWidth, screen_height = gif_->SHeight;
    if (screen_width <= 0 || screen_height <= 0)
        corrupt("the screen has no pixels");
    if (screen_width * screen_height > max_pixels)
        fail(ErrorKind::too_large,
            "GIF: the screen is " + too_large_detail(screen_width, screen_height, max_pixels));
}

GifFrames::~GifFrames() = default;

void GifFrames::Closer::operator()(GifFileType* gif) const
{
    int error = 0;
    DGifCloseFile(gif, &error);
}

int GifFrames::width() const
{
    return gif_->SWidth;
}

int GifFrames::height() const
{
    return gif_->SHeight;
}

// giflib's error, told as truncation when the file ran out first.
void GifFrames::fail_reading(const char* reason, int error) const
{
    if (source_.next >= source_.size)
        fail(ErrorKind::truncated, "GIF: the file ends early");
    corrupt_with(reason, error);
}

void GifFrames::read_extension(int& transparent, int& disposal, int& delay_ms)
{
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif_.get(), &code, &block) == GIF_ERROR)
        fail_reading("bad extension block", gif_->Error);
    // Text the file wants drawn over the picture, which no reader of ours
    // draws: the picture would come out without it.
    if (code == PLAINTEXT_EXT_FUNC_CODE)
        fail(ErrorKind::unsupported_feature,
            "GIF: a Plain Text extension (text to be drawn over the picture)");
    // A control block is four bytes; giflib leaves its result unset for
    // any other length, and such a block is passed over.
    GraphicsControlBlock control {};
    if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] == 4
        && DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) {
        transparent = control.TransparentColor;
        disposal = control.DisposalMode;
        delay_ms = control.DelayTime * 10;
    }
    const bool looping = code == APPLICATION_EXT_FUNC_CODE && block && block[0] == 11
        && (std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0
            || std::memcmp(block + 1, "ANIMEXTS1.0", 11) == 0);
    // An empty extension has no blocks after its first, empty one.
    while (block) {
        if (DGifGetExtensionNext(gif_.get(), &block) == GIF_ERROR)
            fail_reading("bad extension block", gif_->Error);
        if (looping && block && block[0] >= 3 && block[1] == 1 && !loops_)
            loops_ = block[2] | (block[3] << 8);
    }
}

bool GifFrames::read_to_image(Frame& frame)
{
    for (;;) {
        GifRecordType record;
        if (DGifGetRecordType(gif_.get(), &record) == GIF_ERROR)
            fail_reading("bad record", gif_->Error);
        if (record == TERMINATE_RECORD_TYPE)
            return false;
        if (record == EXTENSION_RECORD_TYPE) {
            read_extension(frame.transparent, frame.disposal, frame.delay_ms);
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE)
            continue;
        if (DGifGetImageDesc(gif_.get()) == GIF_ERROR) {
            // giflib reads the frame's size before it gives up on one of none.
            if (gif_->Image.Width == 0 || gif_->Image.Height == 0)
                corrupt("a frame of no pixels");
            fail_reading("bad image descriptor", gif_->Error);
        }
        return true;
    }
}

namespace {

// Fails unless the frame has pixels and lies inside the screen.
void check_placement(const GifImageDesc& desc, int screen_width, int screen_height)
{
    if (desc.Width == 0 || desc.Height == 0)
        corrupt("a frame of no pixels");
    if (desc.Width <= 0 || desc.Height <= 0 || desc.Left < 0 || desc.Top < 0
        || desc.Left + desc.Width > screen_width || desc.Top + desc.Height > screen_height)
        corrupt("the frame " + std::to_string(desc.Width) + " x " + std::to_string(desc.Height)
            + " at (" + std::to_string(desc.Left) + ", " + std::to_string(desc.Top)
            + ") reaches outside the screen");
}

// The frame's rows in the order the file stores them.
std::vector<int> stored_row_order(const GifImageDesc& desc)
{
    // Interlaced rows come in four passes: every 8th row from 0, every 8th
    // from 4, every 4th from 2, every 2nd from 1.
    std::vector<int> rows;
    if (desc.Interlace) {
        for (const auto& [start, step] : { std::pair { 0, 8 }, { 4, 8 }, { 2, 4 }, { 1, 2 } })
            for (int y = start; y < desc.Height; y += step)
                rows.push_back(y);
    } else {
        for (int y = 0; y < desc.Height; ++y)
            rows.push_back(y);
    }
    return rows;
}

} // namespace

void GifFrames::read_indices(Frame& frame)
{
    const GifImageDesc& desc = gif_->Image;
    frame.indices.resize(std::size_t(desc.Width) * std::size_t(desc.Height));
    for (const int y : stored_row_order(desc)) {
        GifPixelType* line = frame.indices.data() + std::size_t(y) * std::size_t(desc.Width);
        if (DGifGetLine(gif_.get(), line, desc.Width) == GIF_ERROR)
            fail_reading("bad pixel data", gif_->Error);
        for (int x = 0; x < desc.Width; ++x) {
            if (line[x] >= frame.map->ColorCount)
                corrupt("colour index " + std::to_string(line[x]) + " outside the colour map of "
                    + std::to_string(frame.map->ColorCount));
        }
    }
}

std::optional<GifFrames::Frame> GifFrames::next()
{
    Frame frame;
    if (!read_to_image(frame))
        return std::nullopt;
    const GifImageDesc& desc = gif_->Image;
    check_placement(desc, width(), height());
    if (const std::string fault = claimed_size_fault("GIF", desc.Width, desc.Height,
            (long long)source_.size, max_pixels_, kGifPixelsPerByte);
        !fault.empty())
        fail(ErrorKind::too_large, fault);
    frame.map = desc.ColorMap ? desc.ColorMap : gif_->SColorMap;
    if (!frame.map || frame.map->ColorCount <= 0)
        corrupt("no colour map");
    if (frame.transparent >= frame.map->ColorCount)
        frame.transparent = -1;
    frame.left = desc.Left, frame.top = desc.Top;
    frame.width = desc.Width, frame.height = desc.Height;
    read_indices(frame);
    return frame;
}

bool looks_like_gif(Bytes bytes)
{
    return starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a");
}

Picture decode_gif(Bytes bytes, long long max_pixels)
{
    GifFrames frames(bytes, max_pixels);
    const std::optional<GifFrames::Frame> frame = frames.next();
    if (!frame)
        corrupt("no image");
    const ColorMapObject* map = frame->map;
    const bool whole_screen = frame->width == frames.width() && frame->height == frames.height();
    const bool has_transparent = frame->transparent >= 0;
    bool grey = true;
    for (int i = 0; i < map->ColorCount; ++i) {
        const GifColorType& c = map->Colors[i];
        grey = grey && c.Red == c.Green && c.Green == c.Blue;
    }
    const int channels = (has_transparent || !whole_screen) ? 4 : grey ? 1 : 3;
    Picture picture = new_picture(frames.width(), frames.height(), channels);
    if (!whole_screen)
        std::memset(picture.data(), 0, picture.size_bytes());
    for (int y = 0; y < frame->height; ++y) {
        const std::uint8_t* in = frame->indices.data() + std::size_t(y) * std::size_t(frame->width);
        std::uint8_t* out = picture.row(frame->top + y) + std::size_t(frame->left) * channels;
        for (int x = 0; x < frame->width; ++x) {
            const int index = in[x];
            const GifColorType& c = map->Colors[index];
            if (channels == 1) {
                *out++ = c.Red;
                continue;
            }
            const bool clear = has_transparent && index == frame->transparent;
            *out++ = clear ? 0 : c.Red;
            *out++ = clear ? 0 : c.Green;
            *out++ = clear ? 0 : c.Blue;
            if (channels == 4)
                *out++ = clear ? 0 : 255;
        }
    }
    return picture;
}

namespace {

// The image blocks of a GIF, counted by walking over its blocks without
// decoding; those before the bytes end or break.
int gif_image_blocks(Bytes bytes)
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

std::optional<AnimationPlay> gif_animation(Bytes bytes, const FrameSink& sink)
{
    GifFrames gif(bytes, kMaxPicturePixels);
    Picture canvas = new_picture(gif.width(), gif.height(), 4);
    std::memset(canvas.data(), 0, canvas.size_bytes());
    long long frames = 0;
    while (const std::optional<GifFrames::Frame> frame = gif.next()) {
        check_frames(++frames, gif.width(), gif.height(), kMaxPicturePixels);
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
        sink(canvas, frame->delay_ms);
        if (frame->disposal == DISPOSE_BACKGROUND)
            Region { frame->left, frame->top, frame->width, frame->height }.clear(canvas);
        else if (before)
            canvas = std::move(*before);
    }
    if (frames == 0)
        fail(ErrorKind::corrupt, "GIF: no image");
    // A loop block's count n repeats the animation n more times (0: for
    // ever); without one it plays once.
    const std::optional<int> loops = gif.loops();
    return AnimationPlay { !loops ? 1 : *loops == 0 ? 0 : *loops + 1, AnimationFormat::gif };
}

} // namespace

// giflib decodes a frame's colour numbers (one byte a pixel), which become
// at most four bytes a pixel of the screen, both held at once.
// Its row of the table in formats.h, which names it.
extern const PictureFormat kGifFormat = {
    .name = "GIF",
    .extensions = ".gif ",
    .matches = looks_like_gif,
    .size = [](Bytes bytes) -> std::optional<std::pair<int, int>> {
        // The logical screen, right after the signature.
        if (bytes.size() < 10)
            return std::nullopt;
        const int width = int(read_le16(bytes.data() + 6)),
                  height = int(read_le16(bytes.data() + 8));
        if (width == 0 || height == 0)
            return std::nullopt;
        return std::pair { width, height };
    },
    .orientation = nullptr,
    .memory = bytes_per_pixel<5>,
    .decode = decode_whole<decode_gif>,
    .animation = gif_animation,
    .frames = gif_image_blocks,
};

} // namespace dotart
