/*
 * Matches names against the shared kEffectNames table and converts between lists of names and an
 * EffectSet, so both directions use the same spellings.
 */
#include <dotart/effects.h>

namespace dotart {

std::optional<Effect> parse_effect(std::string_view name)
{
    for (const EffectName& entry : kEffectNames) {
        if (name == entry.name)
            return entry.effect;
    }
    return std::nullopt;
}

std::optional<Effect> parse_effect_or_alias(std::string_view name)
{
    for (const EffectName& entry : kEffectNames) {
        if (name == entry.name || name == entry.alias)
            return entry.effect;
    }
    return std::nullopt;
}

EffectSet EffectSet::from_names(const std::vector<std::string>& names)
{
    EffectSet set;
    // Aliases and unknown names are dropped without an error, since parse_effect takes only the
    // main name.
    for (const std::string& name : names) {
        if (const std::optional<Effect> effect = parse_effect(name))
            set.insert(*effect);
    }
    return set;
}

std::vector<std::string> EffectSet::names() const
{
    std::vector<std::string> result;
    // Names come out in table order, whatever order the effects were inserted in.
    for (const EffectName& entry : kEffectNames) {
        if (contains(entry.effect))
            result.emplace_back(entry.name);
    }
    return result;
}

} // namespace dotart
