#pragma once

#include <dotart/export.h>

namespace dotart {

// The version of the shared library a program runs with ("0.1.0"), which
// may be newer than the headers it was built with.
DOTART_API const char* version();

} // namespace dotart
