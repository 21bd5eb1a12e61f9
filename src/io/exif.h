#pragma once

#include "io/bytes.h"

namespace dotart {

// The Orientation tag (1 to 8) of a TIFF structure, as EXIF data holds one
// (JPEG's APP1, PNG's eXIf, WebP's EXIF chunk) and a TIFF file is one; 1
// when there is none or the structure is damaged.
int exif_orientation_of_tiff(Bytes tiff);

} // namespace dotart
