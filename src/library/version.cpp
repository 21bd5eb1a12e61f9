/*
 * Returns the version text that the DOTART_VERSION macro held at build time.
 */
#include <dotart/version.h>

namespace dotart {

const char* version()
{
    return DOTART_VERSION;
}

} // namespace dotart
