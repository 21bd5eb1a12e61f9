#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include <dotart/export.h>

namespace dotart {

// A well-known fixed palette, as its author or its machine defines it.
struct NamedPalette {
    std::string_view name; // what a user types: "pico-8", "game-boy", ...
    std::string_view title; // "PICO-8"
    std::span<const std::uint32_t> colours; // 0xRRGGBB, in the published order
    std::string_view source; // where the colours come from
};

// Every built-in palette, in a fixed order.
DOTART_API std::span<const NamedPalette> named_palettes();

// The palette of `name`, compared without case, spaces, hyphens or
// underscores ("PICO-8", "pico8"); nothing when there is none.
DOTART_API const NamedPalette* find_named_palette(std::string_view name);

} // namespace dotart
