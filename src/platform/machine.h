// What the machine and the process environment offer the library's settings:
// the processors and the memory this process may use, and environment
// variables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velazip::platform {

// Where the process's control-group limits are looked up: under root, the
// files proc/self/cgroup and proc/self/mountinfo name the control-group
// folders (sys/fs/cgroup when mountinfo names none). "/" for the system
// itself; a test points it at a tree of its own.
struct ControlGroupRoot {
  std::string root = "/";
};

// Processors this process may run on, at least 1: its affinity mask, and no
// more than the cgroup v2 cpu.max quota (rounded up) of any control group
// along its path allows.
unsigned UsableProcessorCount(const ControlGroupRoot& groups = {});

// The memory this process may use in bytes: the smallest of the machine's
// physical memory and the cgroup v2 memory.max and cgroup v1
// memory.limit_in_bytes of every control group along its path; 0 when none
// of them can be had.
uint64_t UsableMemoryBytes(const ControlGroupRoot& groups = {});

// Physical memory of the machine in bytes; 0 when it cannot be had.
uint64_t PhysicalMemoryBytes();

// The value of an environment variable, or none when it is not set.
std::optional<std::string> EnvironmentVariable(const char* name);

}  // namespace velazip::platform
