#include "platform/extended_attributes.h"

#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <functional>

namespace kelzo {

namespace {

// A list or a value whose size may change between asking and reading: asked
// again a few times when it grows meanwhile (ERANGE).
bool read_sized(const std::function<ssize_t(char*, std::size_t)>& get, std::string& out, int& error) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const ssize_t size = get(nullptr, 0);
    if (size < 0) {
      error = errno;
      return false;
    }
    out.assign(static_cast<std::size_t>(size), '\0');
    if (size == 0) return true;
    const ssize_t n = get(out.data(), out.size());
    if (n >= 0) {
      out.resize(static_cast<std::size_t>(n));
      return true;
    }
    if (errno != ERANGE) {
      error = errno;
      return false;
    }
  }
  error = ERANGE;
  return false;
}

// No support for attributes where the file lies: none to read.
bool none_kept(int error) { return error == ENOTSUP || error == ENOSYS; }

AttributeRead read_all(const std::function<ssize_t(char*, std::size_t)>& list,
                       const std::function<ssize_t(const char*, char*, std::size_t)>& get) {
  AttributeRead read;
  std::string names;
  int error = 0;
  if (!read_sized(list, names, error)) {
    if (!none_kept(error)) read.error = error;
    return read;
  }
  for (std::size_t start = 0; start < names.size();) {
    std::size_t end = names.find('\0', start);
    if (end == std::string::npos) end = names.size();
    ExtendedAttribute a;
    a.name = names.substr(start, end - start);
    start = end + 1;
    if (a.name.empty()) continue;
    const char* name = a.name.c_str();
    if (!read_sized([&](char* buffer, std::size_t size) { return get(name, buffer, size); }, a.value, error)) {
      // Removed since it was listed: no longer there to keep.
      if (error == ENODATA) continue;
      read.error = error;
      continue;
    }
    read.attributes.push_back(std::move(a));
  }
  std::sort(read.attributes.begin(), read.attributes.end(),
            [](const ExtendedAttribute& x, const ExtendedAttribute& y) { return x.name < y.name; });
  return read;
}

}  // namespace

AttributeRead read_attributes_of_descriptor(int fd) {
  return read_all([fd](char* b, std::size_t n) { return ::flistxattr(fd, b, n); },
                  [fd](const char* name, char* b, std::size_t n) { return ::fgetxattr(fd, name, b, n); });
}

AttributeRead read_attributes_of_name(const std::string& name) {
  const char* path = name.c_str();
  return read_all([path](char* b, std::size_t n) { return ::llistxattr(path, b, n); },
                  [path](const char* a, char* b, std::size_t n) { return ::lgetxattr(path, a, b, n); });
}

std::vector<AttributeFailure> set_attributes_on_descriptor(int fd, const std::vector<ExtendedAttribute>& attributes) {
  std::vector<AttributeFailure> failed;
  for (const ExtendedAttribute& a : attributes)
    if (::fsetxattr(fd, a.name.c_str(), a.value.data(), a.value.size(), 0) != 0) failed.push_back({a.name, errno});
  return failed;
}

std::vector<AttributeFailure> set_attributes_below(int directory_fd, const std::string& leaf,
                                                   const std::vector<ExtendedAttribute>& attributes) {
  // The directory as its descriptor holds it, whatever its path is now.
  const std::string path = "/proc/self/fd/" + std::to_string(directory_fd) + "/" + leaf;
  std::vector<AttributeFailure> failed;
  for (const ExtendedAttribute& a : attributes)
    if (::lsetxattr(path.c_str(), a.name.c_str(), a.value.data(), a.value.size(), 0) != 0)
      failed.push_back({a.name, errno});
  return failed;
}

std::vector<AttributeFailure> set_attributes_of_node(int path_fd, const std::vector<ExtendedAttribute>& attributes) {
  // Followed, this name is the node itself; lsetxattr would act on the
  // descriptor's entry in /proc instead.
  const std::string path = "/proc/self/fd/" + std::to_string(path_fd);
  std::vector<AttributeFailure> failed;
  for (const ExtendedAttribute& a : attributes)
    if (::setxattr(path.c_str(), a.name.c_str(), a.value.data(), a.value.size(), 0) != 0)
      failed.push_back({a.name, errno});
  return failed;
}

}  // namespace kelzo
