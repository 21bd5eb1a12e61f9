#include "platform/platform.h"

#include <windows.h>

#include <psapi.h>

// What Windows tells of memory and the processor.
namespace dotart::platform {

std::uint64_t resident_memory_bytes()
{
    PROCESS_MEMORY_COUNTERS counters {};
    counters.cb = sizeof counters;
    if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters))
        return 0;
    return counters.WorkingSetSize;
}

std::uint64_t physical_memory_bytes()
{
    MEMORYSTATUSEX status {};
    status.dwLength = sizeof status;
    return ::GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
}

bool cpu_has_avx2()
{
    // GCC's check asks the processor and whether the system saves the AVX
    // registers on a thread switch.
    return __builtin_cpu_supports("avx2");
}

} // namespace dotart::platform
