/*
 * Wraps an already decoded picture as a decoder's result, reporting all its rows at once if a
 * callback is set.
 */
#include "io/picture_format.h"

namespace dotart {

DecodedPicture whole_picture(Picture picture, const DecodeRequest& request)
{
    if (request.rows_decoded && *request.rows_decoded)
        (*request.rows_decoded)(picture, 0, picture.height());
    // Read before the return, where the picture is moved from first.
    const int width = picture.width(), height = picture.height();
    return { std::move(picture), width, height };
}

} // namespace dotart
