#include "core/colour.h"

namespace dotart {

Picture flatten_alpha(const Picture& picture)
{
    if (!picture.has_alpha())
        return picture;
    const int colour_channels = picture.channels() - 1;
    Picture flat(picture.width(), picture.height(), colour_channels);
    for (int y = 0; y < picture.height(); ++y) {
        const std::uint8_t* in = picture.row(y);
        std::uint8_t* out = flat.row(y);
        for (int x = 0; x < picture.width(); ++x) {
            const std::uint8_t alpha = in[colour_channels];
            for (int c = 0; c < colour_channels; ++c)
                *out++ = over_white(in[c], alpha);
            in += picture.channels();
        }
    }
    return flat;
}

Picture to_rgb(const Picture& picture)
{
    if (picture.channels() == 3)
        return picture;
    if (picture.channels() == 4)
        return flatten_alpha(picture);
    const Picture grey = flatten_alpha(picture);
    Picture rgb(grey.width(), grey.height(), 3);
    for (int y = 0; y < grey.height(); ++y) {
        const std::uint8_t* in = grey.row(y);
        std::uint8_t* out = rgb.row(y);
        for (int x = 0; x < grey.width(); ++x, out += 3)
            out[0] = out[1] = out[2] = in[x];
    }
    return rgb;
}

} // namespace dotart
