// The TIFF reader alone, on anything: a picture or a Failure, never a
// crash, a hang or a sanitizer report.
#include <cstddef>
#include <cstdint>

#include <dotart/error.h>

#include "io/tiff_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        // Small enough that one run stays quick; the size check comes first.
        (void)dotart::decode_tiff({ data, size }, 4'000'000);
    } catch (const dotart::Failure&) {
        // The reader's one way to fail; anything else thrown is a fault.
    }
    return 0;
}
