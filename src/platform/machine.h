// What the machine and the process environment offer the library's settings:
// processor count, physical memory and environment variables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velazip::platform {

// Processors this process may run on (its affinity mask), at least 1.
unsigned UsableProcessorCount();

// Physical memory of the machine in bytes; 0 when it cannot be had.
uint64_t PhysicalMemoryBytes();

// The value of an environment variable, or none when it is not set.
std::optional<std::string> EnvironmentVariable(const char* name);

}  // namespace velazip::platform
