#include "platform/platform.h"

// What the system tells of memory and the processor, where nothing is
// known of the system: nothing.
namespace dotart::platform {

std::uint64_t resident_memory_bytes()
{
    return 0;
}

std::uint64_t physical_memory_bytes()
{
    return 0;
}

bool cpu_has_avx2()
{
    return false;
}

} // namespace dotart::platform
