// TrackedArray: the zero-filled, optionally aligned array that holds every
// large table of the models.
//
// Owns one block. `data` is the first element; with an alignment A it is the
// first A-aligned address strictly after the block's start, which is why A
// extra bytes are requested. A failed request ends the run with "Out of
// memory". Element access is unchecked: the per-bit path trusts its callers'
// fixed layouts to keep indexes below `size`.
//
// Blocks of 4 MiB or more are mapped straight from the system, zero-filled
// and starting on a 2 MiB boundary (which satisfies any smaller alignment):
// a page costs memory only once something is written to it, so a level's
// tables weigh what the input touches, not what the level reserves. Lookups
// land anywhere in such tables, and with small pages nearly every one would
// also miss the address translation cache, so a table asks for large pages
// when the run codes enough bytes to touch most of its small pages anyway
// (its `PagePolicy`, `large_pages_pay`); on a small input each large page
// would instead make one touched entry cost 2 MiB.
//
// In the fuzzing build the smaller blocks go back to a pool when their
// table goes and come out of it cleared (BlockPool): zero-filled all the
// same.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(KELZO_SMALL_TABLES) && KELZO_SMALL_TABLES
#include <mutex>
#include <utility>
#include <vector>
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#endif
#endif
#endif

#include "platform/stop.h"

namespace kelzo {

#if defined(KELZO_SMALL_TABLES) && KELZO_SMALL_TABLES
// The fuzzing build (KELZO_SMALL_TABLES) makes and drops thousands of small
// engines a second in one process: the blocks its tables leave are kept by
// size for the next tables of that size, which clear them instead of
// faulting in fresh pages (most twice: read, then written). A kept block is
// poisoned for AddressSanitizer until it is handed out again, so that a
// table used after it went is still reported.
class BlockPool {
 public:
  // A zero-filled block of exactly bytes, or null when none is kept.
  unsigned char* take(std::size_t bytes) {
    unsigned char* b = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto& [size, blocks] : kept_) {
        if (size != bytes || blocks.empty()) continue;
        b = blocks.back();
        blocks.pop_back();
        kept_bytes_ -= bytes;
        break;
      }
    }
    if (b == nullptr) return nullptr;
    unpoison(b, bytes);
    std::memset(b, 0, bytes);
    return b;
  }
  // Keeps a block from calloc of bytes, or frees it when enough are kept.
  void give(unsigned char* b, std::size_t bytes) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (kept_bytes_ + bytes <= capacity) {
        kept_bytes_ += bytes;
        poison(b, bytes);
        for (auto& [size, blocks] : kept_) {
          if (size != bytes) continue;
          blocks.push_back(b);
          return;
        }
        kept_.emplace_back(bytes, std::vector<unsigned char*>{b});
        return;
      }
    }
    std::free(b);
  }

 private:
  static constexpr std::size_t capacity = std::size_t{256} << 20;
  static void poison(unsigned char* b, std::size_t bytes) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
    ASAN_POISON_MEMORY_REGION(b, bytes);
#endif
#endif
    (void)b;
    (void)bytes;
  }
  static void unpoison(unsigned char* b, std::size_t bytes) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
    ASAN_UNPOISON_MEMORY_REGION(b, bytes);
#endif
#endif
    (void)b;
    (void)bytes;
  }
  std::mutex mutex_;
  std::vector<std::pair<std::size_t, std::vector<unsigned char*>>> kept_;
  std::size_t kept_bytes_ = 0;
};

// Outlives every table, also those that go at exit.
inline BlockPool& block_pool() {
  static BlockPool* pool = new BlockPool;
  return *pool;
}
#endif

// What a large table's page size follows from. expected_bytes: about how
// many bytes its stream will code (the driver knows it from the archive's
// header; a stream coded without one, as in tests and fuzzers, does not, and
// its tables ask for large pages). pages_per_byte: how many of the table's
// 4 KiB pages one coded byte may touch. Only page sizes follow from it,
// never a coded bit.
struct PagePolicy {
  uint64_t expected_bytes = UINT64_MAX;
  uint32_t pages_per_byte = 1;
};

// Whether a table of `bytes` should lie in large pages: when the stream
// touches at least one of its 4 KiB pages per coded byte, most small pages
// would be touched anyway.
inline bool large_pages_pay(std::size_t bytes, PagePolicy policy) {
  return policy.expected_bytes >= bytes / 4096 / policy.pages_per_byte;
}

// Advice only: a refusal changes nothing but speed. Without it the table
// keeps small pages even where the system hands out large ones unasked.
inline void advise_page_size(void* start, std::size_t bytes, bool large) {
#if defined(__linux__) && defined(MADV_HUGEPAGE) && defined(MADV_NOHUGEPAGE)
  constexpr std::uintptr_t large_page = std::uintptr_t{1} << 21;
  const auto a = reinterpret_cast<std::uintptr_t>(start);
  const std::uintptr_t first = (a + large_page - 1) & ~(large_page - 1);
  const std::uintptr_t last = (a + bytes) & ~(large_page - 1);
  if (last > first)
    madvise(reinterpret_cast<void*>(first), last - first, large ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
#else
  (void)start;
  (void)bytes;
  (void)large;
#endif
}

// Repeats data[0 .. period) over data[period .. n): what is filled so far is
// copied after itself, doubling each time, so a large table whose rows all
// start alike costs a few block copies.
template <typename T>
void repeat_prefix(T* data, int64_t n, int64_t period) {
  static_assert(std::is_trivially_copyable_v<T>);
  for (int64_t filled = period; filled > 0 && filled < n;) {
    const int64_t count = filled < n - filled ? filled : n - filled;
    std::memcpy(data + filled, data, static_cast<std::size_t>(count) * sizeof(T));
    filled += count;
  }
}

template <typename T, int Align = 0>
class TrackedArray {
  static_assert(std::is_trivially_copyable_v<T>);
  static_assert(Align == 0 || (Align & (Align - 1)) == 0);

 public:
  TrackedArray() = default;
  explicit TrackedArray(int32_t n, PagePolicy policy = {}) { allocate(n, policy); }
  TrackedArray(const TrackedArray&) = delete;
  TrackedArray& operator=(const TrackedArray&) = delete;
  ~TrackedArray() { release(); }

  // policy: see large_pages_pay.
  void allocate(int32_t n, PagePolicy policy = {}) {
    release();
    size = capacity = n;
    if (n <= 0) return;
    const std::size_t bytes = static_cast<std::size_t>(n) * sizeof(T);
#if defined(__linux__)
    if (bytes >= large_block) {
      // Untouched pages of an anonymous mapping read as zero and cost nothing.
      void* m = mmap(nullptr, bytes + large_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      // Fixed text: the format's own message.
      if (m == MAP_FAILED) fatal_error("Out of memory");
      block = static_cast<unsigned char*>(m);
      mapped_bytes = bytes + large_page;
      const auto a = reinterpret_cast<std::uintptr_t>(block);
      data = reinterpret_cast<T*>((a + large_page - 1) & ~(large_page - 1));
      advise_page_size(data, bytes, large_pages_pay(bytes, policy));
      return;
    }
#endif
#if defined(KELZO_SMALL_TABLES) && KELZO_SMALL_TABLES
    block = block_pool().take(request_bytes(n));
    if (block == nullptr)
#endif
      block = static_cast<unsigned char*>(std::calloc(request_bytes(n), 1));
    if (block == nullptr) fatal_error("Out of memory");
    data = reinterpret_cast<T*>(aligned_start(block));
  }

  void release() {
    free_block(block, mapped_bytes, capacity);
    block = nullptr;
    data = nullptr;
    mapped_bytes = 0;
    size = capacity = 0;
  }

  void resize(int32_t n, PagePolicy policy = {}) {
    if (n <= capacity) {
      size = n;
      return;
    }
    unsigned char* old_block = block;
    const std::size_t old_mapped = mapped_bytes;
    const int32_t old_capacity = capacity;
    T* old_data = data;
    int32_t old_size = size;
    block = nullptr;
    data = nullptr;
    mapped_bytes = 0;
    allocate(n, policy);
    if (old_block != nullptr) {
      int32_t keep = old_size < n ? old_size : n;
      if (keep > 0) std::memcpy(data, old_data, static_cast<std::size_t>(keep) * sizeof(T));
      free_block(old_block, old_mapped, old_capacity);
    }
  }

  T& operator[](std::size_t i) { return data[i]; }
  const T& operator[](std::size_t i) const { return data[i]; }

  static std::size_t request_bytes(int32_t n) {
    return static_cast<std::size_t>(n) * sizeof(T) + static_cast<std::size_t>(Align);
  }
  static unsigned char* aligned_start(unsigned char* b) {
    if constexpr (Align == 0) {
      return b;
    } else {
      auto a = reinterpret_cast<std::uintptr_t>(b);
      return reinterpret_cast<unsigned char*>(a - (a % Align) + Align);
    }
  }

  // Blocks of this size or more are mapped, start on a large page (which
  // satisfies any smaller alignment) and may ask for large pages.
  static constexpr std::size_t large_block = std::size_t{4} << 20;
  static constexpr std::size_t large_page = std::size_t{1} << 21;

  int32_t size = 0;      // elements in use
  int32_t capacity = 0;  // elements the block holds
  unsigned char* block = nullptr;  // as obtained from the allocator; what is freed
  std::size_t mapped_bytes = 0;    // the mapping's length when the block is mapped, else 0
  T* data = nullptr;               // first element, at the required alignment

 private:
  // b held n elements: mapped, or from calloc.
  static void free_block(unsigned char* b, std::size_t mapped, int32_t n) {
#if defined(__linux__)
    if (mapped != 0) {
      munmap(b, mapped);
      return;
    }
#endif
#if defined(KELZO_SMALL_TABLES) && KELZO_SMALL_TABLES
    if (b != nullptr) {
      block_pool().give(b, request_bytes(n));
      return;
    }
#endif
    (void)n;
    std::free(b);
  }
};

}  // namespace kelzo
