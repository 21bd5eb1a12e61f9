#include "kernels/effect_chain.h"

#include "core/level_counts.h"
#include "kernels/pointwise.h"

namespace dotart {

EffectChain::EffectChain(
    const Picture& img, EffectSet effects, const ToneTables& tone, AlphaAtEnd alpha)
{
    build(picture_.emplace(img), effects, tone, alpha);
}

EffectChain::EffectChain(
    RowStream& source, EffectSet effects, const ToneTables& tone, AlphaAtEnd alpha)
{
    build(source, effects, tone, alpha);
}

void EffectChain::build(
    RowStream& source, EffectSet effects, const ToneTables& tone, AlphaAtEnd alpha)
{
    const bool blur = effects.contains(Effect::blur);
    const bool sharpen = effects.contains(Effect::sharpen);
    const bool flatten = alpha == AlphaAtEnd::lay_over_white;
    const bool premultiply = alpha == AlphaAtEnd::premultiply;
    PointwiseSteps steps = make_pointwise_steps(source.channels(), effects, tone);
    steps.flatten = flatten && !blur && !sharpen;
    // Alpha is multiplied in before the filters, so that blurring averages
    // colour by coverage too and the colour of transparent pixels cannot
    // creep into their neighbours.
    steps.keep_alpha = premultiply;
    steps.premultiply = premultiply;
    // The default tone without effects leaves the picture's rows as they
    // are: they are read where they lie, not copied through the steps.
    output_ = steps.change_nothing() ? &source : &first_.emplace(source, std::move(steps));
    if (blur)
        output_ = &blur_.emplace(*output_);
    if (sharpen)
        output_ = &sharpen_.emplace(*output_);
    if (blur || sharpen) {
        // What comes after the filters: channel-wise inversion and flattening.
        PointwiseSteps after = PointwiseSteps::plain(output_->channels());
        after.invert_channels = effects.contains(Effect::invert_channels);
        after.flatten = flatten;
        if (after.invert_channels || after.flatten)
            output_ = &last_.emplace(*output_, std::move(after));
    }
}

Picture apply_effects(const Picture& img, EffectSet effects, const ToneFactors& tone)
{
    EffectChain chain(img, effects, make_tone_tables(count_levels(img), tone), AlphaAtEnd::keep);
    return collect(chain.output());
}

} // namespace dotart
