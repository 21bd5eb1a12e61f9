#pragma once

#include <string>

namespace dotart {

// What is wrong with the size a `format` header claims, or nothing: more
// than `max_pixels`, or more pixels than a file of `file_bytes` bytes could
// describe at `most_pixels_per_byte`, a bound generous for the format (a
// header that promises far more than its data can hold would have the
// reader take the memory, then make the picture up). Asked before any
// pixel memory is taken. Each reader declares its format's bound, with
// room to spare, beside its call.
std::string claimed_size_fault(const char* format, long long width, long long height,
    long long file_bytes, long long max_pixels, long long most_pixels_per_byte);

// The detail of a too_large error for a picture whose header claims more
// than `max_pixels`.
std::string too_large_detail(long long width, long long height, long long max_pixels);

} // namespace dotart
