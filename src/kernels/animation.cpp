// An animation's frames converted alike: one grid, one palette.
#include <dotart/conversion.h>

#include <algorithm>

#include "core/failure.h"
#include "kernels/animation.h"
#include "kernels/blocks.h"
#include "kernels/grid.h"
#include "kernels/palette.h"

namespace dotart {

namespace {

// One palette from every frame's blocks, weighted by block area, and every
// frame mapped to it; or the fixed palette for each.
void reduce_together(std::vector<ShrunkBlocks>& frames, const ConversionSettings& settings)
{
    // One match serves all frames, so it is built once, outside the loop. The block weights play
    // no part on this path.
    if (!settings.palette.empty()) {
        const PaletteMatch match(settings.palette, ColourMetric::oklab);
        for (ShrunkBlocks& frame : frames)
            map_to_palette(frame.blocks.small, match, settings.dither);
        return;
    }
    std::vector<std::vector<WeightedColour>> colours;
    for (const ShrunkBlocks& frame : frames)
        colours.push_back(count_colours(frame.blocks.small, frame.column_weight, frame.row_weight));
    // The count lists are moved in, as nothing reads them afterwards. When no match comes back,
    // the frames keep the colours they have.
    if (const std::optional<PaletteMatch> match
        = palette_of_all(std::move(colours), settings.color_reduce, settings.locked_colours)) {
        for (ShrunkBlocks& frame : frames)
            map_to_palette(frame.blocks.small, *match, settings.dither);
    }
}

} // namespace

BlockAnimation pixelate_frames(
    const DrawFrames& draw, const ConversionSettings& settings, bool for_gif, int threads)
{
    // A copy, since the cap below must reach both the checks made per frame and the palette step:
    // 256 colours asked for become 255, and 256 locked colours then fail in check_settings.
    ConversionSettings each = settings;
    // A GIF's table holds 256 entries, the transparent one among them.
    if (for_gif && settings.keep_alpha)
        each.color_reduce = std::min(each.color_reduce, 255);
    ConversionAids aids;
    aids.threads = std::max(1, threads);
    std::optional<CellGrid> grid;
    // This first pass drops the delays. The later pass must draw the same frames at the same size,
    // because the grid's lines are pixel positions.
    if (settings.grid.kind != GridSettings::Kind::off) {
        EdgeProfiles profiles;
        draw([&](const Picture& frame, int) { profiles.add(frame); });
        grid = profiles.grid(settings.grid);
        if (!grid)
            fail(ErrorKind::no_grid, "no regular grid of cells along either side");
    }
    std::vector<ShrunkBlocks> frames;
    BlockAnimation blocks;
    draw([&](const Picture& frame, int delay_ms) {
        // Handing over the common grid keeps shrink_to_blocks from finding one per frame. No level
        // counts are passed, so at a contrast other than 1.0 each frame turns about its own mean
        // level.
        frames.push_back(grid ? cells_to_blocks(frame, each, aids, nullptr, *grid)
                              : shrink_to_blocks(frame, each, aids));
        blocks.delays_ms.push_back(delay_ms);
    });
    if (frames.empty())
        fail(ErrorKind::bad_settings, "an animation needs frames");
    reduce_together(frames, each);
    for (ShrunkBlocks& frame : frames)
        blocks.frames.push_back(std::move(frame.blocks));
    return blocks;
}

Result<BlockAnimation> pixelate_animation(
    const Animation& animation, const ConversionSettings& settings, bool for_gif, int threads)
{
    return catching({}, [&] {
        // Checked before drawing, because the loop below indexes delays_ms with the frame's
        // number.
        if (animation.frames.empty() || animation.frames.size() != animation.delays_ms.size())
            fail(ErrorKind::bad_settings, "an animation needs frames and a delay for each");
        BlockAnimation blocks = pixelate_frames(
            [&](const FrameSink& sink) {
                for (std::size_t f = 0; f < animation.frames.size(); ++f)
                    sink(animation.frames[f], animation.delays_ms[f]);
            },
            settings, for_gif, threads);
        blocks.plays = animation.plays;
        return blocks;
    });
}

} // namespace dotart
