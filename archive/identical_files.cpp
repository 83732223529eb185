/*
 * Narrows the candidates by ever costlier tests: size from stat, then device and inode, then a
 * checksum of the whole content, and last a comparison of the bytes. group_identical records
 * matches in first_of while it goes through the size groups, and builds order from first_of
 * afterwards. Files are opened anew for each pass over their content, and a failed open or read
 * counts as no match by content.
 */
#include "archive/identical_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <optional>
#include <tuple>
#include <utility>

#include "platform/checksum.h"

namespace kelzo {

namespace {

// A regular file opened for reading without waiting (a FIFO swapped in
// since the walk is refused), or -1.
int open_regular(const std::string& name) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st{};
  // Checked on the open descriptor, so the file tested is the one that will be read even if the
  // name is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::optional<uint64_t> checksum_of_name(const std::string& name) {
  const int fd = open_regular(name);
  if (fd < 0) return std::nullopt;
  Checksum sum;
  unsigned char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    sum.add(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return sum.value();
}

// Reads up to n bytes, fewer only at the end or on an error (then -1).
ssize_t read_full(int fd, unsigned char* buffer, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    // One read may return fewer bytes than asked for, so it is repeated; otherwise same_bytes
    // could see different counts for equal files.
    const ssize_t r = ::read(fd, buffer + got, n - got);
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

bool same_bytes(const std::string& a, const std::string& b) {
  const int fa = open_regular(a);
  if (fa < 0) return false;
  const int fb = open_regular(b);
  if (fb < 0) {
    ::close(fa);
    return false;
  }
  static constexpr std::size_t chunk = 1 << 16;
  std::vector<unsigned char> x(chunk), y(chunk);
  bool same = true;
  for (;;) {
    const ssize_t m = read_full(fa, x.data(), chunk);
    const ssize_t n = read_full(fb, y.data(), chunk);
    // The tests run left to right: an error or unequal counts end the comparison first, so compare
    // never gets a negative length or looks at bytes left from an earlier chunk. Two equal files
    // of 70000 bytes give rounds of 65536, 4464 and 0.
    if (m < 0 || n < 0 || m != n || std::char_traits<char>::compare(reinterpret_cast<const char*>(x.data()),
                                                                    reinterpret_cast<const char*>(y.data()),
                                                                    static_cast<std::size_t>(m)) != 0) {
      same = false;
      break;
    }
    if (m == 0) break;
  }
  ::close(fa);
  ::close(fb);
  return same;
}

}  // namespace

IdenticalOrder group_identical(const std::vector<std::string>& names, const std::vector<bool>& walked) {
  const std::size_t n = names.size();
  IdenticalOrder result;
  result.first_of.resize(n);
  for (std::size_t i = 0; i < n; ++i) result.first_of[i] = i;

  // The walked files by size; only sizes met twice are read.
  struct Seen {
    int64_t size;
    dev_t device;
    ino_t inode;
  };
  std::vector<std::optional<Seen>> seen(n);
  std::map<int64_t, std::vector<std::size_t>> by_size;
  for (std::size_t i = 0; i < n; ++i) {
    struct stat st{};
    // walked must be as long as names. stat follows symbolic links, so a link counts with its
    // target's size and inode.
    if (!walked[i] || ::stat(names[i].c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    seen[i] = Seen{static_cast<int64_t>(st.st_size), st.st_dev, st.st_ino};
    // Indices are added in ascending order, so within a size the file given earliest is looked at
    // first.
    by_size[st.st_size].push_back(i);
  }
  bool any = false;
  for (auto& [size, members] : by_size) {
    // Empty files cost nothing to code: they stay where they are.
    if (members.size() < 2 || size == 0) continue;
    // Per checksum, the first member of each distinct content met so far.
    std::map<std::pair<dev_t, ino_t>, std::size_t> inode_first;
    std::map<uint64_t, std::vector<std::size_t>> firsts;
    for (const std::size_t i : members) {
      // An inode number is unique only within its device, hence the pair.
      const auto inode = std::make_pair(seen[i]->device, seen[i]->inode);
      if (auto it = inode_first.find(inode); it != inode_first.end()) {
        result.first_of[i] = it->second;
        any = true;
        continue;
      }
      inode_first.emplace(inode, i);
      const std::optional<uint64_t> sum = checksum_of_name(names[i]);
      if (!sum) continue;
      std::vector<std::size_t>& candidates = firsts[*sum];
      bool matched = false;
      for (const std::size_t f : candidates)
        if (same_bytes(names[f], names[i])) {
          result.first_of[i] = f;
          matched = any = true;
          break;
        }
      // Different contents can share a checksum, so a file that matched no candidate becomes one
      // itself for the files after it.
      if (!matched) candidates.push_back(i);
    }
  }
  result.order.reserve(n);
  if (!any) {
    for (std::size_t i = 0; i < n; ++i) result.order.push_back(i);
    return result;
  }
  // Each group's members in given order, placed where its first stands.
  std::map<std::size_t, std::vector<std::size_t>> followers;
  for (std::size_t i = 0; i < n; ++i)
    if (result.first_of[i] != i) followers[result.first_of[i]].push_back(i);
  // With first_of 0, 1, 0, 3, followers holds 2 under 0: index 0 is placed with 2 right behind it,
  // then 1 and 3, giving 0, 2, 1, 3.
  for (std::size_t i = 0; i < n; ++i) {
    if (result.first_of[i] != i) continue;
    result.order.push_back(i);
    if (auto it = followers.find(i); it != followers.end())
      result.order.insert(result.order.end(), it->second.begin(), it->second.end());
  }
  return result;
}

}  // namespace kelzo
