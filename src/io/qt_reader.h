#pragma once

#include <string>
#include <vector>

#include <QByteArray>

#include <dotart/picture.h>

namespace dotart {

// While one lives, the warnings and notes Qt gives on this thread (its image
// readers pass on what libpng warns about, such as "tEXt: CRC error") are gathered
// here instead of reaching standard error in the middle of our output;
// other messages, and other threads' warnings, go where they went before.
class GatheredQtWarnings {
public:
    GatheredQtWarnings();
    ~GatheredQtWarnings();
    GatheredQtWarnings(const GatheredQtWarnings&) = delete;
    GatheredQtWarnings& operator=(const GatheredQtWarnings&) = delete;

    const std::vector<std::string>& warnings() const { return warnings_; }

private:
    std::vector<std::string> warnings_;
    std::vector<std::string>* outer_;
};

// Decodes the first frame of `bytes` with Qt's image readers: one grey
// channel for grey pictures and palettes of opaque greys, RGBA when the
// picture carries transparency, RGB otherwise. Throws a Failure
// with the reader's text on failure, and before decoding when the header
// claims more than `max_pixels`.
Picture decode_with_qt(const QByteArray& bytes, long long max_pixels);

} // namespace dotart
