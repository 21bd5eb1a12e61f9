#pragma once

#include <optional>
#include <vector>

#include <dotart/conversion_settings.h>
#include <dotart/picture.h>

// The cell grid of a picture that looks like enlarged pixel art, and one
// colour per cell: pixel art that was scaled by an odd factor, blurred,
// saved as JPEG or drawn by an image generator with uneven cells, taken back
// to one pixel per cell.
namespace dotart {

struct CellGrid {
    // The cell boundaries along each side, from 0 to the side's length:
    // cell i spans columns[i] .. columns[i + 1] - 1.
    std::vector<int> columns, rows;
    // The spacing the lines were fitted to, in pixels.
    double cell_width = 0, cell_height = 0;

    int cells_across() const { return int(columns.size()) - 1; }
    int cells_down() const { return int(rows.size()) - 1; }
};

// The grid of `picture` as `settings` asks (find or fixed). Nothing when no
// grid can be found along either side.
std::optional<CellGrid> find_grid(const Picture& picture, const GridSettings& settings);

// The edges of pictures of one size (an animation's frames) counted
// together, one picture at a time, for one grid that fits them all.
class EdgeProfiles {
public:
    void add(const Picture& picture);
    std::optional<CellGrid> grid(const GridSettings& settings) const;

private:
    std::vector<double> across_, down_;
};

// One pixel per cell, with the picture's channels: each channel's median over
// the middle half of the cell, where blur and the neighbours' colours do not
// reach.
Picture sample_cells(const Picture& picture, const CellGrid& grid);

} // namespace dotart
