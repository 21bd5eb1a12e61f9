#pragma once

#include <string>
#include <vector>

#include <dotart/conversion_settings.h>
#include <dotart/picture.h>

#include "io/file_access.h"

namespace dotart {

// The GIMP palette (.gpl) write_palette writes, handed to `write`.
void encode_palette_to(const std::string& name, const std::vector<const BlockPicture*>& pictures,
    const WriteBytes& write, const PaletteLayout& layout = {});

} // namespace dotart
