#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <dotart/export.h>

namespace dotart {

// The five effects, in the one order in which they are offered, stored and
// applied.
enum class Effect : std::uint8_t {
    invert, // "反転": RGB, every level v becomes 255 - v
    greyscale, // "グレースケール": RGB with the luma in all three channels
    blur, // "ぼかし"
    sharpen, // "シャープ"
    invert_channels, // "カラフル反転": like invert, but only for exactly three channels
};

struct EffectName {
    Effect effect;
    std::string_view name; // as shown in the window and stored in config.json
    std::string_view alias; // accepted on the command line too
};

// The one table of effect names, in the fixed order.
inline constexpr std::array<EffectName, 5> kEffectNames = { {
    { Effect::invert, "反転", "invert" },
    { Effect::greyscale, "グレースケール", "grayscale" },
    { Effect::blur, "ぼかし", "blur" },
    { Effect::sharpen, "シャープ", "sharpen" },
    { Effect::invert_channels, "カラフル反転", "channel-invert" },
} };

// The names alone, in the fixed order: the window's check boxes.
inline constexpr std::array<std::string_view, 5> effects_list = { kEffectNames[0].name,
    kEffectNames[1].name, kEffectNames[2].name, kEffectNames[3].name, kEffectNames[4].name };

// The effect of a stored name, or nothing.
DOTART_API std::optional<Effect> parse_effect(std::string_view name);
// The same, also taking the aliases: for what a user types.
DOTART_API std::optional<Effect> parse_effect_or_alias(std::string_view name);

// A set of effects. Only membership counts: they always run in the fixed order.
class DOTART_API EffectSet {
public:
    constexpr EffectSet() = default;
    constexpr EffectSet(std::initializer_list<Effect> effects)
    {
        for (Effect effect : effects)
            insert(effect);
    }

    // The effects of a list of stored names; names that are none of the five
    // are ignored, as are order and repeats.
    static EffectSet from_names(const std::vector<std::string>& names);

    constexpr bool contains(Effect effect) const { return (bits_ & bit(effect)) != 0; }
    constexpr void insert(Effect effect) { bits_ = std::uint8_t(bits_ | bit(effect)); }
    constexpr bool empty() const { return bits_ == 0; }

    // The stored names of the members, in the fixed order.
    std::vector<std::string> names() const;

    friend constexpr bool operator==(EffectSet, EffectSet) = default;

private:
    static constexpr std::uint8_t bit(Effect effect)
    {
        return std::uint8_t(1u << unsigned(effect));
    }
    std::uint8_t bits_ = 0;
};

} // namespace dotart
