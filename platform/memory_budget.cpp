/*
 * Works out the memory and cores a run may use and turns them into a thread count.
 * available_memory starts from MemAvailable and lowers it with each control group limit found
 * between the process's own group and the root; a value that cannot be read simply drops out.
 * Nothing is cached, so each call reads the files again. threads_within and parse_size are pure
 * arithmetic, apart from the core count looked up when no thread number is requested.
 */
#include "platform/memory_budget.h"

#include <sched.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace kelzo {

unsigned core_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // This fails when the kernel's mask is larger than cpu_set_t; the library's count then stands
  // in, and that may be 0 when unknown.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

namespace {

// The first line of a small file, without its line end; nothing when it
// cannot be read.
std::optional<std::string> first_line(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return std::nullopt;
  char line[4096];
  const bool read = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  if (!read) return std::nullopt;
  std::string text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::optional<uint64_t> mem_available(const std::string& meminfo) {
  std::FILE* f = std::fopen(meminfo.c_str(), "r");
  if (f == nullptr) return std::nullopt;
  std::optional<uint64_t> result;
  char line[256];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    unsigned long long kib = 0;
    // The blank in the format matches any run of spaces. The figure is in units of 1024 bytes,
    // hence the multiplication.
    if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
      result = static_cast<uint64_t>(kib) * 1024;
      break;
    }
  }
  std::fclose(f);
  return result;
}

// The group's path below the cgroup v2 root, from the "0::PATH" line.
std::string own_group(const std::string& cgroup_file) {
  std::FILE* f = std::fopen(cgroup_file.c_str(), "r");
  if (f == nullptr) return "/";
  std::string group = "/";
  char line[4096];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    std::string text(line);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    // Lines of version 1 hierarchies carry other numbers and are skipped. "0::/a/b" gives "/a/b".
    if (text.rfind("0::", 0) == 0) {
      group = text.substr(3);
      break;
    }
  }
  std::fclose(f);
  // The result always starts with '/', which the upward walk in available_memory relies on.
  return group.empty() || group[0] != '/' ? "/" : group;
}

// A memory.max that is a number ("max" is none).
std::optional<uint64_t> group_limit(const std::string& path) {
  const std::optional<std::string> text = first_line(path);
  // UINT64_MAX has 20 digits, so longer text is not read as a number.
  if (!text || text->empty() || text->size() > 20) return std::nullopt;
  uint64_t value = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so that value * 10 + digit cannot wrap around.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::optional<uint64_t> available_memory(const std::string& proc_dir, const std::string& cgroup_dir) {
  std::optional<uint64_t> result = mem_available(proc_dir + "/meminfo");
  // The group's own limit and every one above it ("/a/b", "/a", then the
  // root itself): the smallest holds.
  const std::string group = own_group(proc_dir + "/self/cgroup");
  std::size_t end = group.size();
  // For "/a/b", end goes 4, 2, 0, which reads the limits of "/a/b", "/a" and the root. The leading
  // '/' ensures that rfind finds something, and an end of 1 or less marks the root as the last
  // step.
  for (;;) {
    while (end > 1 && group[end - 1] == '/') --end;
    const std::string dir = end <= 1 ? cgroup_dir : cgroup_dir + group.substr(0, end);
    const std::optional<uint64_t> limit = group_limit(dir + "/memory.max");
    if (limit && (!result || *limit < *result)) result = limit;
    if (end <= 1) break;
    end = group.rfind('/', end - 1);
  }
  return result;
}

std::optional<uint64_t> available_memory() { return available_memory("/proc", "/sys/fs/cgroup"); }

unsigned threads_within(unsigned requested, uint64_t streams, uint64_t per_thread_bytes,
                        uint64_t limit_bytes) {
  uint64_t n = requested == 0 ? core_count() : requested;
  if (n > streams) n = streams;
  // With 8 requested, 5 streams, 300 bytes per thread and a limit of 1000, n goes from 8 to 5 to
  // 3. A per-thread size of 0 means no memory cap and also avoids dividing by zero.
  if (per_thread_bytes > 0 && n > limit_bytes / per_thread_bytes) n = limit_bytes / per_thread_bytes;
  return n < 1 ? 1 : static_cast<unsigned>(n);
}

std::optional<uint64_t> parse_size(std::string_view text) {
  std::size_t i = 0;
  uint64_t value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
    ++i;
  }
  // At least one digit is required, so "K" and "-1" are refused.
  if (i == 0) return std::nullopt;
  std::string_view suffix = text.substr(i);
  int shift = 0;
  if (!suffix.empty()) {
    switch (suffix[0]) {
      case 'K': case 'k': shift = 10; break;
      case 'M': case 'm': shift = 20; break;
      case 'G': case 'g': shift = 30; break;
      default: return std::nullopt;
    }
    suffix.remove_prefix(1);
    // Only the first letter may be in either case: "kiB" passes, "Kb" does not. A bare "B" was
    // already refused by the switch.
    if (!(suffix.empty() || suffix == "B" || suffix == "iB")) return std::nullopt;
  }
  // Comparing with the shifted maximum shows beforehand whether the shift would lose bits: with G,
  // the largest number accepted is 17179869183.
  if (value == 0 || value > (UINT64_MAX >> shift)) return std::nullopt;
  return value << shift;
}

}  // namespace kelzo
