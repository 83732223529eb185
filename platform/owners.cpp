/*
 * Translates owners between numbers and names, keeping what the system databases answer in
 * per-thread maps. The four lookups share one course: look in the map, otherwise ask through
 * with_buffer, then store the outcome, found or not. The restored ids build on the name lookups
 * and fall back to the recorded number.
 */
#include "platform/owners.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <vector>

namespace kelzo {

namespace {

// Calls lookup(buffer) with a buffer that grows while the call says ERANGE.
template <typename Lookup>
bool with_buffer(Lookup lookup) {
  std::vector<char> buffer(1024);
  for (;;) {
    const int error = lookup(buffer);
    if (error != ERANGE) return error == 0;
    // The size is tested before it doubles, so the tries run from 1024 bytes up to 2 MiB; ERANGE
    // at 2 MiB gives up.
    if (buffer.size() > (1u << 20)) return false;
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

// Each thread keeps its own answers, so no thread shares or waits on
// another's: a name asked on several threads is looked up once on each.
std::string user_name_of(uint32_t uid) {
  thread_local std::map<uint32_t, std::string> known;
  if (auto it = known.find(uid); it != known.end()) return it->second;
  std::string name;
  with_buffer([&](std::vector<char>& buffer) {
    passwd entry{}, *result = nullptr;
    const int error = ::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &result);
    // pw_name points into buffer, which is gone once with_buffer returns, so it is copied here.
    // Error 0 with a null result means no such entry, and name stays empty.
    if (error == 0 && result != nullptr) name = result->pw_name;
    return error;
  });
  return known[uid] = name;
}

std::string group_name_of(uint32_t gid) {
  thread_local std::map<uint32_t, std::string> known;
  if (auto it = known.find(gid); it != known.end()) return it->second;
  std::string name;
  with_buffer([&](std::vector<char>& buffer) {
    group entry{}, *result = nullptr;
    const int error = ::getgrgid_r(static_cast<gid_t>(gid), &entry, buffer.data(), buffer.size(), &result);
    if (error == 0 && result != nullptr) name = result->gr_name;
    return error;
  });
  // An empty name is stored too, so a gid without one is not asked for again on this thread.
  return known[gid] = name;
}

std::optional<uint32_t> user_id_of(const std::string& name) {
  thread_local std::map<std::string, std::optional<uint32_t>> known;
  // Tested before the map, so an empty name is neither looked up nor stored.
  if (name.empty()) return std::nullopt;
  if (auto it = known.find(name); it != known.end()) return it->second;
  std::optional<uint32_t> id;
  with_buffer([&](std::vector<char>& buffer) {
    passwd entry{}, *result = nullptr;
    const int error = ::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &result);
    if (error == 0 && result != nullptr) id = static_cast<uint32_t>(result->pw_uid);
    return error;
  });
  return known[name] = id;
}

std::optional<uint32_t> group_id_of(const std::string& name) {
  thread_local std::map<std::string, std::optional<uint32_t>> known;
  if (name.empty()) return std::nullopt;
  if (auto it = known.find(name); it != known.end()) return it->second;
  std::optional<uint32_t> id;
  with_buffer([&](std::vector<char>& buffer) {
    group entry{}, *result = nullptr;
    const int error = ::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &result);
    if (error == 0 && result != nullptr) id = static_cast<uint32_t>(result->gr_gid);
    return error;
  });
  // A stored nullopt differs from a missing key: find() succeeds and the miss is returned without
  // another lookup.
  return known[name] = id;
}

uint32_t restored_user_id(const std::string& name, uint32_t recorded) {
  // With 1000 recorded, a name that has id 1005 here gives 1005, an unknown one 1000. An id of 0
  // counts as found.
  return user_id_of(name).value_or(recorded);
}

uint32_t restored_group_id(const std::string& name, uint32_t recorded) {
  return group_id_of(name).value_or(recorded);
}

bool is_superuser() { return ::geteuid() == 0; }

}  // namespace kelzo
