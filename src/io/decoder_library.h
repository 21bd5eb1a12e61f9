#pragma once

#include <string>

#include "core/failure.h"
#include "platform/shared_library.h"

namespace dotart {

// The shared library of a decoder that costs start-up time every run while
// only pictures of its format need it: opened when the first such picture
// is read, or probed. A library or function that cannot be found fails that
// picture as decoder_missing, whatever the format, the detail naming the
// library's file first and then the loader's words.
class DecoderLibrary {
public:
    explicit DecoderLibrary(const char* file)
        : file_(file)
    {
        std::string error;
        library_ = platform::SharedLibrary::open(file, error);
        if (!library_)
            fail(ErrorKind::decoder_missing, file_ + ": " + error);
    }

    // The library's function `name`, as a pointer of type `Function`.
    template <class Function> Function function(const char* name) const
    {
        void* found = library_.symbol(name);
        if (!found)
            fail(ErrorKind::decoder_missing, file_ + ": no function " + name);
        return reinterpret_cast<Function>(found);
    }

private:
    std::string file_;
    platform::SharedLibrary library_;
};

// Declares, inside a struct that holds a DecoderLibrary `library`, a
// pointer to the library's function `name`, looked up as the struct is made.
#define DOTART_DECODER_FUNCTION(name)                                                              \
    decltype(&::name) name = library.function<decltype(&::name)>(#name);

// The library and functions a struct `Functions` of the kind above holds,
// loaded once, by whichever thread needs them first (a failure is tried
// again by the next).
template <class Functions> const Functions& loaded()
{
    static const Functions functions;
    return functions;
}

} // namespace dotart
