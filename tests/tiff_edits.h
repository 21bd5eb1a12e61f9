#pragma once

#include <cstdint>

#include <QByteArray>

namespace dotart::testing {

// A TIFF's numbers, read and written in the file's own byte order: how the
// tests change one entry of a picture someone else made.
class TiffNumbers {
public:
    explicit TiffNumbers(QByteArray& tiff)
        : tiff_(tiff)
        , little_(tiff.startsWith("II"))
    {
    }

    bool little() const { return little_; }

    // The `size`-byte number at `at`.
    std::uint32_t get(qsizetype at, int size) const
    {
        std::uint32_t v = 0;
        for (int i = 0; i < size; ++i)
            v |= std::uint32_t(std::uint8_t(tiff_[at + i])) << 8 * (little_ ? i : size - 1 - i);
        return v;
    }

    void put(qsizetype at, int size, std::uint32_t value)
    {
        for (int i = 0; i < size; ++i)
            tiff_[at + i] = char(value >> 8 * (little_ ? i : size - 1 - i));
    }

private:
    QByteArray& tiff_;
    bool little_;
};

} // namespace dotart::testing
