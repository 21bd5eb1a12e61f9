#include <dotart/named_palettes.h>

#include <array>
#include <string>

namespace dotart {

namespace {

// clang-format off

// PICO-8, the fantasy console by Lexaloffle Games: its 16 screen colours,
// as its manual lists them (colours 0 to 15).
constexpr std::array<std::uint32_t, 16> kPico8 = {
    0x000000, 0x1d2b53, 0x7e2553, 0x008751, 0xab5236, 0x5f574f, 0xc2c3c7, 0xfff1e8,
    0xff004d, 0xffa300, 0xffec27, 0x00e436, 0x29adff, 0x83769c, 0xff77a8, 0xffccaa,
};

// The original Game Boy (DMG-01): the four greens pixel artists and
// emulators use for its screen, darkest first.
constexpr std::array<std::uint32_t, 4> kGameBoy = { 0x0f380f, 0x306230, 0x8bac0f, 0x9bbc0f };

// The NES (Ricoh 2C02): entries $00 to $3F as the common emulators decode
// the composite signal (Lospec's "Nintendo Entertainment System" list), the
// repeated blacks of $xD to $xF kept once by the palette reader.
constexpr std::array<std::uint32_t, 64> kNes = {
    0x7c7c7c, 0x0000fc, 0x0000bc, 0x4428bc, 0x940084, 0xa80020, 0xa81000, 0x881400,
    0x503000, 0x007800, 0x006800, 0x005800, 0x004058, 0x000000, 0x000000, 0x000000,
    0xbcbcbc, 0x0078f8, 0x0058f8, 0x6844fc, 0xd800cc, 0xe40058, 0xf83800, 0xe45c10,
    0xac7c00, 0x00b800, 0x00a800, 0x00a844, 0x008888, 0x000000, 0x000000, 0x000000,
    0xf8f8f8, 0x3cbcfc, 0x6888fc, 0x9878f8, 0xf878f8, 0xf85898, 0xf87858, 0xfca044,
    0xf8b800, 0xb8f818, 0x58d854, 0x58f898, 0x00e8d8, 0x787878, 0x000000, 0x000000,
    0xfcfcfc, 0xa4e4fc, 0xb8b8f8, 0xd8b8f8, 0xf8b8f8, 0xf8a4c0, 0xf0d0b0, 0xfce0a8,
    0xf8d878, 0xd8f878, 0xb8f8b8, 0xb8f8d8, 0x00fcfc, 0xf8d8f8, 0x000000, 0x000000,
};

// IBM's Color Graphics Adapter in its 16-colour text mode: the RGBI colours
// as the IBM 5153 display shows them (colour 6 brown, not dark yellow).
constexpr std::array<std::uint32_t, 16> kCga = {
    0x000000, 0x0000aa, 0x00aa00, 0x00aaaa, 0xaa0000, 0xaa00aa, 0xaa5500, 0xaaaaaa,
    0x555555, 0x5555ff, 0x55ff55, 0x55ffff, 0xff5555, 0xff55ff, 0xffff55, 0xffffff,
};

// The Commodore 64's VIC-II: its 16 colours as Lospec's "Commodore 64"
// list gives them.
constexpr std::array<std::uint32_t, 16> kC64 = {
    0x000000, 0x626262, 0x898989, 0xadadad, 0xffffff, 0x9f4e44, 0xcb7e75, 0x6d5412,
    0xa1683c, 0xc9d487, 0x9ae29b, 0x5cab5e, 0x6abfc6, 0x887ecb, 0x50459b, 0xa057a3,
};

// Endesga 32, by ENDESGA (lospec.com/palette-list/endesga-32).
constexpr std::array<std::uint32_t, 32> kEndesga32 = {
    0xbe4a2f, 0xd77643, 0xead4aa, 0xe4a672, 0xb86f50, 0x733e39, 0x3e2731, 0xa22633,
    0xe43b44, 0xf77622, 0xfeae34, 0xfee761, 0x63c74d, 0x3e8948, 0x265c42, 0x193c3e,
    0x124e89, 0x0099db, 0x2ce8f5, 0xffffff, 0xc0cbdc, 0x8b9bb4, 0x5a6988, 0x3a4466,
    0x262b44, 0x181425, 0xff0044, 0x68386c, 0xb55088, 0xf6757a, 0xe8b796, 0xc28569,
};

// Sweetie 16, by GrafxKid (lospec.com/palette-list/sweetie-16).
constexpr std::array<std::uint32_t, 16> kSweetie16 = {
    0x1a1c2c, 0x5d275d, 0xb13e53, 0xef7d57, 0xffcd75, 0xa7f070, 0x38b764, 0x257179,
    0x29366f, 0x3b5dc9, 0x41a6f6, 0x73eff7, 0xf4f4f4, 0x94b0c2, 0x566c86, 0x333c57,
};

// AAP-64, by Adigun A. Polack (lospec.com/palette-list/aap-64).
constexpr std::array<std::uint32_t, 64> kAap64 = {
    0x060608, 0x141013, 0x3b1725, 0x73172d, 0xb4202a, 0xdf3e23, 0xfa6a0a, 0xf9a31b,
    0xffd541, 0xfffc40, 0xd6f264, 0x9cdb43, 0x59c135, 0x14a02e, 0x1a7a3e, 0x24523b,
    0x122020, 0x143464, 0x285cc4, 0x249fde, 0x20d6c7, 0xa6fcdb, 0xffffff, 0xfef3c0,
    0xfad6b8, 0xf5a097, 0xe86a73, 0xbc4a9b, 0x793a80, 0x403353, 0x242234, 0x221c1a,
    0x322b28, 0x71413b, 0xbb7547, 0xdba463, 0xf4d29c, 0xdae0ea, 0xb3b9d1, 0x8b93af,
    0x6d758d, 0x4a5462, 0x333941, 0x422433, 0x5b3138, 0x8e5252, 0xba756a, 0xe9b5a3,
    0xe3e6ff, 0xb9bffb, 0x849be4, 0x588dbe, 0x477d85, 0x23674e, 0x328464, 0x5daf8d,
    0x92dcba, 0xcdf7e2, 0xe4d2aa, 0xc7b08b, 0xa08662, 0x796755, 0x5a4e44, 0x423934,
};

// clang-format on

constexpr std::array<NamedPalette, 8> kPalettes = { {
    { "pico-8", "PICO-8", kPico8, "the PICO-8 manual (Lexaloffle Games)" },
    { "game-boy", "Game Boy", kGameBoy, "the DMG-01 screen's four greens" },
    { "nes", "NES", kNes, "lospec.com/palette-list/nintendo-entertainment-system" },
    { "cga", "CGA", kCga, "IBM Color Graphics Adapter, 16-colour text mode" },
    { "c64", "Commodore 64", kC64, "Lospec's Commodore 64 list" },
    { "endesga-32", "Endesga 32", kEndesga32, "lospec.com/palette-list/endesga-32" },
    { "sweetie-16", "Sweetie 16", kSweetie16, "lospec.com/palette-list/sweetie-16" },
    { "aap-64", "AAP-64", kAap64, "lospec.com/palette-list/aap-64" },
} };

// Lower case, without spaces, hyphens or underscores.
std::string folded(std::string_view name)
{
    std::string out;
    for (const char c : name) {
        if (c == ' ' || c == '-' || c == '_')
            continue;
        out += c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    }
    return out;
}

} // namespace

std::span<const NamedPalette> named_palettes()
{
    return kPalettes;
}

const NamedPalette* find_named_palette(std::string_view name)
{
    const std::string wanted = folded(name);
    for (const NamedPalette& palette : kPalettes) {
        if (folded(palette.name) == wanted)
            return &palette;
    }
    return nullptr;
}

} // namespace dotart
