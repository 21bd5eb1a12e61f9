#include "io/gif_reader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gif_lib.h>

#include "core/failure.h"
#include "io/container_checks.h"

namespace dotart {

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
struct Source {
    const GifByteType* data;
    std::size_t size;
    std::size_t next;

    static int read(GifFileType* gif, GifByteType* out, int wanted)
    {
        auto* source = static_cast<Source*>(gif->UserData);
        const std::size_t count
            = std::min(std::size_t(wanted < 0 ? 0 : wanted), source->size - source->next);
        std::memcpy(out, source->data + source->next, count);
        source->next += count;
        return int(count);
    }
};

struct Closer {
    void operator()(GifFileType* gif) const
    {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

} // namespace

bool looks_like_gif(const QByteArray& bytes)
{
    return bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a");
}

Picture decode_gif(const QByteArray& bytes, long long max_pixels)
{
    Source source { reinterpret_cast<const GifByteType*>(bytes.constData()),
        std::size_t(bytes.size()), 0 };
    // giflib's error, told as truncation when the file ran out first.
    const auto fail_reading = [&source](const std::string& reason, int error) {
        if (source.next >= source.size)
            fail(ErrorKind::truncated, "GIF: the file ends early");
        corrupt_with(reason, error);
    };
    int error = 0;
    const std::unique_ptr<GifFileType, Closer> gif(DGifOpen(&source, Source::read, &error));
    if (!gif)
        fail_reading("cannot open", error);

    const long long screen_width = gif->SWidth, screen_height = gif->SHeight;
    if (screen_width <= 0 || screen_height <= 0)
        corrupt("the screen has no pixels");
    if (const std::string fault = claimed_size_fault(
            "GIF", screen_width, screen_height, bytes.size(), max_pixels, kGifPixelsPerByte);
        !fault.empty())
        fail(ErrorKind::too_large, fault);

    int transparent = NO_TRANSPARENT_COLOR;
    for (;;) {
        GifRecordType record;
        if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR)
            fail_reading("bad record", gif->Error);
        if (record == TERMINATE_RECORD_TYPE)
            corrupt("no image");
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR)
                fail_reading("bad extension block", gif->Error);
            // Text the file wants drawn over the picture, which no reader of
            // ours draws: the picture would come out without it.
            if (code == PLAINTEXT_EXT_FUNC_CODE)
                fail(ErrorKind::unsupported_format,
                    "GIF: a Plain Text extension, which is not drawn");
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
                GraphicsControlBlock control;
                DGifExtensionToGCB(block[0], block + 1, &control);
                transparent = control.TransparentColor;
            }
            while (block) {
                if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR)
                    fail_reading("bad extension block", gif->Error);
            }
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE)
            continue;
        if (DGifGetImageDesc(gif.get()) == GIF_ERROR) {
            // giflib reads the frame's size before it gives up on one of none.
            if (gif->Image.Width == 0 || gif->Image.Height == 0)
                corrupt("a frame of no pixels");
            fail_reading("bad image descriptor", gif->Error);
        }
        break;
    }

    const GifImageDesc& frame = gif->Image;
    if (frame.Width == 0 || frame.Height == 0)
        corrupt("a frame of no pixels");
    if (frame.Width <= 0 || frame.Height <= 0 || frame.Left < 0 || frame.Top < 0
        || frame.Left + frame.Width > screen_width || frame.Top + frame.Height > screen_height)
        corrupt("the frame " + std::to_string(frame.Width) + " x " + std::to_string(frame.Height)
            + " at (" + std::to_string(frame.Left) + ", " + std::to_string(frame.Top)
            + ") reaches outside the screen");
    const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    if (!map || map->ColorCount <= 0)
        corrupt("no colour map");
    const bool whole_screen = frame.Width == screen_width && frame.Height == screen_height;
    const bool has_transparent = transparent >= 0 && transparent < map->ColorCount;
    bool grey = true;
    for (int i = 0; i < map->ColorCount; ++i) {
        const GifColorType& c = map->Colors[i];
        grey = grey && c.Red == c.Green && c.Green == c.Blue;
    }
    const int channels = (has_transparent || !whole_screen) ? 4 : grey ? 1 : 3;
    Picture picture(int(screen_width), int(screen_height), channels);
    if (!whole_screen)
        std::memset(picture.data(), 0, picture.size_bytes());

    // Interlaced rows come in four passes: every 8th row from 0, every 8th
    // from 4, every 4th from 2, every 2nd from 1.
    std::vector<int> rows;
    if (frame.Interlace) {
        for (const auto& [start, step] : { std::pair { 0, 8 }, { 4, 8 }, { 2, 4 }, { 1, 2 } })
            for (int y = start; y < frame.Height; y += step)
                rows.push_back(y);
    } else {
        for (int y = 0; y < frame.Height; ++y)
            rows.push_back(y);
    }
    std::vector<GifPixelType> line(std::size_t(frame.Width));
    for (const int y : rows) {
        if (DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_ERROR)
            fail_reading("bad pixel data", gif->Error);
        std::uint8_t* out = picture.row(frame.Top + y) + std::size_t(frame.Left) * channels;
        for (const GifPixelType index : line) {
            if (index >= map->ColorCount)
                corrupt("colour index " + std::to_string(index) + " outside the colour map of "
                    + std::to_string(map->ColorCount));
            const GifColorType& c = map->Colors[index];
            if (channels == 1) {
                *out++ = c.Red;
                continue;
            }
            const bool clear = has_transparent && index == transparent;
            *out++ = clear ? 0 : c.Red;
            *out++ = clear ? 0 : c.Green;
            *out++ = clear ? 0 : c.Blue;
            if (channels == 4)
                *out++ = clear ? 0 : 255;
        }
    }
    return picture;
}

} // namespace dotart
