// TrackedArray: the zero-filled, optionally aligned array that holds every
// large table of the models.
//
// Owns one block from the allocator. `data` is the first element; with an
// alignment A it is the first A-aligned address strictly after the block's
// start, which is why A extra bytes are requested. A failed request ends the
// run with "Out of memory". Element access is unchecked: the per-bit path
// trusts its callers' fixed layouts to keep indexes below `size`. Blocks of
// 4 MiB or more instead start on a 2 MiB boundary and ask the system for
// large pages: lookups land anywhere in tables of up to hundreds of
// megabytes, and with small pages nearly every one would also miss the
// address translation cache.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "platform/stop.h"

namespace kelzo {

// Advice only: a refusal changes nothing but speed.
inline void ask_for_large_pages(void* start, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t large_page = std::uintptr_t{1} << 21;
  const auto a = reinterpret_cast<std::uintptr_t>(start);
  const std::uintptr_t first = (a + large_page - 1) & ~(large_page - 1);
  const std::uintptr_t last = (a + bytes) & ~(large_page - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)start;
  (void)bytes;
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
  explicit TrackedArray(int32_t n) { allocate(n); }
  TrackedArray(const TrackedArray&) = delete;
  TrackedArray& operator=(const TrackedArray&) = delete;
  ~TrackedArray() { release(); }

  void allocate(int32_t n) {
    release();
    size = capacity = n;
    if (n <= 0) return;
    const std::size_t bytes = static_cast<std::size_t>(n) * sizeof(T);
    const bool large = bytes >= large_block;
    block = static_cast<unsigned char*>(std::calloc(large ? bytes + large_page : request_bytes(n), 1));
    // Fixed text: the format's own message.
    if (block == nullptr) fatal_error("Out of memory");
    if (large) {
      // Started on a large-page boundary, the whole table lies in large pages.
      auto a = reinterpret_cast<std::uintptr_t>(block);
      data = reinterpret_cast<T*>((a + large_page - 1) & ~(large_page - 1));
      ask_for_large_pages(data, bytes);
    } else {
      data = reinterpret_cast<T*>(aligned_start(block));
    }
  }

  void release() {
    std::free(block);
    block = nullptr;
    data = nullptr;
    size = capacity = 0;
  }

  void resize(int32_t n) {
    if (n <= capacity) {
      size = n;
      return;
    }
    unsigned char* old_block = block;
    T* old_data = data;
    int32_t old_size = size;
    block = nullptr;
    data = nullptr;
    allocate(n);
    if (old_block != nullptr) {
      int32_t keep = old_size < n ? old_size : n;
      if (keep > 0) std::memcpy(data, old_data, static_cast<std::size_t>(keep) * sizeof(T));
      std::free(old_block);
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

  // Blocks of this size or more start on a large page (which satisfies any
  // smaller alignment) and ask for large pages.
  static constexpr std::size_t large_block = std::size_t{4} << 20;
  static constexpr std::size_t large_page = std::size_t{1} << 21;

  int32_t size = 0;      // elements in use
  int32_t capacity = 0;  // elements the block holds
  unsigned char* block = nullptr;  // as obtained from the allocator; what is freed
  T* data = nullptr;               // first element, at the required alignment
};

}  // namespace kelzo
