#pragma once

#include <optional>

#include <dotart/effects.h>
#include <dotart/picture.h>

#include "kernels/row_stages.h"
#include "kernels/tone.h"

namespace dotart {

// What happens to an alpha channel at the end of the chain.
enum class AlphaAtEnd {
    keep,
    lay_over_white,
    // Kept through every effect, and the colour multiplied by it.
    premultiply,
};

// The tone and every chosen effect over `img` (or the rows of `source`), in
// the fixed order, as a chain of row stages. Throws Failure
// (needs_three_channels) when channel-wise inversion would meet anything
// but three channels. Like every stage, the chain over a picture may be
// started at any row, so separate chains can produce separate bands of it.
class EffectChain {
public:
    EffectChain(const Picture& img, EffectSet effects, const ToneTables& tone, AlphaAtEnd alpha);
    EffectChain(RowStream& source, EffectSet effects, const ToneTables& tone, AlphaAtEnd alpha);
    EffectChain(const EffectChain&) = delete;
    EffectChain& operator=(const EffectChain&) = delete;

    RowStream& output() { return *output_; }
    // Whether the chain over a picture hands on the picture's own rows: the
    // default tone, no effects and nothing done to alpha.
    bool passes_through() const { return picture_ && output_ == &*picture_; }

private:
    void build(RowStream& source, EffectSet effects, const ToneTables& tone, AlphaAtEnd alpha);

    std::optional<PictureRows> picture_;
    std::optional<PointwiseRows> first_;
    std::optional<BlurRows> blur_;
    std::optional<SharpenRows> sharpen_;
    std::optional<PointwiseRows> last_;
    RowStream* output_ = nullptr;
};

// apply_effects with a typed effect set and the tone factors together,
// inside the library: throws Failure.
Picture apply_effects(const Picture& img, EffectSet effects, const ToneFactors& tone);

} // namespace dotart
