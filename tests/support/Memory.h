#pragma once

#include <cstdint>
#include <cstdio>

#include <unistd.h>

// This process's memory, as the kernel counts it.
namespace memory {

// Pages this process has mapped (0) or resident (1), in bytes.
inline std::uint64_t statmBytes(int field)
{
    unsigned long long values[2] = {};
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%llu %llu", &values[0], &values[1]) != 2)
            values[0] = values[1] = 0;
        std::fclose(statm);
    }
    return values[field] * std::uint64_t(sysconf(_SC_PAGESIZE));
}

inline std::uint64_t mappedBytes()
{
    return statmBytes(0);
}

inline std::uint64_t residentBytes()
{
    return statmBytes(1);
}

}  // namespace memory
