#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dotart {

// Appends to `out` one DEFLATE block (RFC 1951) that decodes to `rows` rows,
// each the PNG filter byte 2 ("Up") followed by `row_bytes` zeros: the rows
// inside a band of blocks, which equal the row above. Spelled out directly
// they cost one literal pair and a few distance-1 copies per row, where zlib
// would read every byte. The block is not final and ends with an empty
// stored block, so `out` is byte-aligned again afterwards and the stream
// can go on with more blocks from zlib or from here.
void encode_up_rows(std::vector<std::uint8_t>& out, std::size_t row_bytes, std::size_t rows);

} // namespace dotart
