// How many coding threads fit in memory, and how many cores there are.
//
// A stream's engine needs its level's memory whatever the input (the tables
// are sized by the level), so a run that codes several streams at once keeps
// within a limit by running fewer of them at a time, never by lowering the
// level. The limit is the user's (--memory) or, by default, the memory the
// process can have: the smaller of what the system reports as available
// (MemAvailable in /proc/meminfo) and the limit of its control group
// (cgroup v2 memory.max, of its own group and those above it), as a
// container sets it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelzo {

// Cores this process may run on (the affinity mask), at least 1.
unsigned core_count();

// The smaller of MemAvailable and the control groups' memory.max, in
// bytes, or nothing when the system says neither.
std::optional<uint64_t> available_memory();
// The same, read below other roots (for tests): proc_dir/meminfo,
// proc_dir/self/cgroup (the line "0::PATH" names the group) and
// cgroup_dir/PATH/memory.max and each one above it up to cgroup_dir's own.
std::optional<uint64_t> available_memory(const std::string& proc_dir, const std::string& cgroup_dir);

// The threads to run: requested (0 means one per core), capped by the
// streams there are and by what fits in limit_bytes at per_thread_bytes
// each; at least 1 (one stream always runs, as a single-threaded run would).
unsigned threads_within(unsigned requested, uint64_t streams, uint64_t per_thread_bytes,
                        uint64_t limit_bytes);

// A size as the options take it: a decimal number with an optional suffix K,
// M or G (powers of 1024; lower case too, and "KiB"/"MiB"/"GiB"/"KB"/"MB"/"GB"
// spellings of them). Nothing for anything else, zero, or an overflow.
std::optional<uint64_t> parse_size(std::string_view text);

}  // namespace kelzo
