/*
 * Tests a thread pool that hands results back in job order, and the memory arithmetic that decides
 * how many threads may run. run_ordered() calls its first callback on worker threads, so the
 * counters shared there are atomic, and its second on the caller's thread, one result at a time.
 * The budget tests feed threads_within(), available_memory() and parse_size() fixed inputs, with a
 * made-up proc and cgroup tree in place of the machine's own.
 */
#include "platform/ordered_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/memory_budget.h"

namespace kelzo {
namespace {

// Jobs that finish in reverse order (the first one sleeps longest) still come
// back in job order, on the caller's thread, for every thread count.
TEST(OrderedPool, TakesResultsInJobOrderWhateverOrderTheyFinishIn) {
  for (unsigned threads : {1u, 2u, 3u, 8u}) {
    const std::size_t n = 12;
    // Needs no lock: only the take callback appends to it, and that runs on the caller's thread.
    std::vector<std::size_t> taken;
    std::atomic<int> running{0}, most{0};
    const auto caller = std::this_thread::get_id();
    run_ordered<std::size_t>(
        n, threads, 2,
        [&](std::size_t i) {
          const int now = ++running;
          // Raises most to now without losing a higher value from another thread: a failed
          // exchange reloads m, and the loop ends once m is at least now.
          for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
          }
          // Job 0 sleeps 24 ms and job 11 only 2 ms, so later jobs tend to finish first.
          std::this_thread::sleep_for(std::chrono::milliseconds(2 * (n - i)));
          --running;
          return i * i;
        },
        [&](std::size_t i, std::size_t value) {
          EXPECT_EQ(std::this_thread::get_id(), caller);
          EXPECT_EQ(value, i * i);
          taken.push_back(i);
        });
    ASSERT_EQ(taken.size(), n) << threads;
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(taken[i], i);
    EXPECT_LE(most.load(), static_cast<int>(threads));
  }
}

// Many more jobs than threads: every job runs once, and none starts more
// than threads + ahead places past the last one the caller took, however
// slowly the caller takes them.
TEST(OrderedPool, ManyMoreJobsThanThreadsRunWithinTheBoundAhead) {
  const std::size_t n = 200;
  const unsigned threads = 3;
  const std::size_t ahead = 2;
  std::atomic<std::size_t> taken{0}, furthest{0};
  std::vector<std::atomic<int>> runs(n);
  run_ordered<std::size_t>(
      n, threads, ahead,
      [&](std::size_t i) {
        ++runs[i];
        // Cannot wrap below zero: result i is taken only after job i has returned, so taken is at
        // most i while the job runs.
        const std::size_t past = i - taken.load();
        for (std::size_t f = furthest.load(); past > f && !furthest.compare_exchange_weak(f, past);) {
        }
        return i;
      },
      [&](std::size_t i, std::size_t value) {
        EXPECT_EQ(value, i);
        // A pause at every sixteenth result gives the workers time to run ahead as far as the pool
        // lets them, here 3 + 2 = 5 places.
        if (i % 16 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        taken = i + 1;
      });
  EXPECT_EQ(taken.load(), n);
  for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
  EXPECT_LE(furthest.load(), threads + ahead);
}

// A failure while taking stops the pool: the running jobs finish, no job
// starts after it, and the exception reaches the caller.
TEST(OrderedPool, AFailureInTakeStopsThePoolAndReachesTheCaller) {
  std::atomic<std::size_t> started{0};
  EXPECT_THROW(run_ordered<int>(
                   100, 4, 0,
                   [&](std::size_t) {
                     ++started;
                     std::this_thread::sleep_for(std::chrono::milliseconds(1));
                     return 0;
                   },
                   [&](std::size_t i, int) {
                     if (i == 3) throw std::runtime_error("stop");
                   }),
               std::runtime_error);
  // Taking result 3 means at least jobs 0 to 3 have started. How many more did depends on timing,
  // so only the upper bound is checked.
  EXPECT_LT(started.load(), 100u);
}

TEST(MemoryBudget, ThreadsFollowTheRequestTheStreamsAndTheLimit) {
  struct Case {
    unsigned requested;
    uint64_t streams, per_thread, limit;
    unsigned expected;
  };
  const uint64_t gib = 1ull << 30;
  // The smallest of the request, the streams and the whole shares in the limit wins, but never
  // less than 1: 10 GiB at 3 GiB each gives 3 threads, and 1 GiB at 3 GiB each gives 0, raised to
  // 1.
  for (const Case& c : {Case{8, 8, gib, 100 * gib, 8}, Case{8, 3, gib, 100 * gib, 3},
                        Case{8, 8, 3 * gib, 10 * gib, 3}, Case{8, 8, 3 * gib, gib, 1},
                        Case{1, 8, gib, 100 * gib, 1}})
    EXPECT_EQ(threads_within(c.requested, c.streams, c.per_thread, c.limit), c.expected)
        << c.requested << " " << c.streams << " " << c.limit;
  // A request of 0 stands for the number of cores; 1000 streams and an unlimited budget are meant
  // not to lower it.
  EXPECT_EQ(threads_within(0, 1000, 1, UINT64_MAX), core_count());
}

// The default limit is the smaller of MemAvailable and the memory.max of
// the process's control group or of any group above it.
TEST(MemoryBudget, TheDefaultLimitIsTheSmallerOfTheAvailableMemoryAndTheGroups) {
  const uint64_t gib = 1ull << 30;
  // In the third case the group's own "max" sets no limit, so the 1 GiB of its parent /a counts.
  // In the last, 17179869184 is 16 GiB, more than the 8 GiB available, so the group does not
  // matter.
  const struct {
    const char* what;
    std::string group;                        // the "0::" line's path
    std::vector<std::pair<std::string, std::string>> limits;  // group, memory.max
    std::optional<uint64_t> expected;
  } cases[] = {
      {"no group limit", "/", {}, 8 * gib},
      {"a container's own root", "/", {{"", "2147483648"}}, 2 * gib},
      {"a limit above the group", "/a/b", {{"/a/b", "max"}, {"/a", "1073741824"}}, gib},
      {"a limit beyond the memory available", "/a", {{"/a", "17179869184"}}, 8 * gib},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string scratch = (std::filesystem::temp_directory_path() / "kelzo-memory-XXXXXX").string();
    // mkdtemp() overwrites the X's in place, so from here on scratch holds the real directory
    // name.
    ASSERT_NE(::mkdtemp(scratch.data()), nullptr);
    const std::filesystem::path proc = std::filesystem::path(scratch) / "proc";
    const std::filesystem::path groups = std::filesystem::path(scratch) / "cgroup";
    std::filesystem::create_directories(proc / "self");
    // 8388608 kB is the 8 GiB that the cases expect; MemTotal is four times that, so using it by
    // mistake would show.
    std::ofstream(proc / "meminfo") << "MemTotal:       33554432 kB\nMemAvailable:    8388608 kB\n";
    std::ofstream(proc / "self" / "cgroup") << "0::" << c.group << "\n";
    for (const auto& [group, limit] : c.limits) {
      // Joined as strings because the groups start with a slash: the path operator / would drop
      // the left side before an absolute path.
      std::filesystem::create_directories(groups.string() + group);
      std::ofstream(groups.string() + group + "/memory.max") << limit << "\n";
    }
    EXPECT_EQ(available_memory(proc.string(), groups.string()), c.expected);
    std::filesystem::remove_all(scratch);
  }
}

TEST(MemoryBudget, SizesTakeTheBinarySuffixes) {
  struct Case {
    const char* text;
    std::optional<uint64_t> value;
  };
  // Suffixes are binary even when written GB. The last two overflow: the first in its digits
  // alone, the second only when scaled, as 2^34 times 2^30 is 2^64, one past the largest value.
  for (const Case& c : {Case{"4096", 4096}, Case{"3K", 3072}, Case{"2M", 2u << 20}, Case{"2MiB", 2u << 20},
                        Case{"1g", 1ull << 30}, Case{"5GB", 5ull << 30}, Case{"", std::nullopt},
                        Case{"0", std::nullopt}, Case{"M", std::nullopt}, Case{"3X", std::nullopt},
                        Case{"3Mx", std::nullopt}, Case{"-1", std::nullopt},
                        Case{"99999999999999999999", std::nullopt}, Case{"17179869184G", std::nullopt}})
    EXPECT_EQ(parse_size(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace kelzo
