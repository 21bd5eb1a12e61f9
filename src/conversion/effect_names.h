#pragma once

#include <array>
#include <string_view>

namespace dotart {

// The five effects, in the one order in which they are offered, stored and
// applied. Any other name is ignored wherever effect names are read.
inline constexpr std::array<std::string_view, 5> effects_list = {
    "反転", // inversion
    "グレースケール", // greyscale
    "ぼかし", // blur
    "シャープ", // sharpen
    "カラフル反転", // channel-wise inversion
};

} // namespace dotart
