// Owners: the names of user and group ids, the ids of names, and whether
// the run is the superuser's, for recording and restoring who owns a file.
//
// The lookups go to the system's user and group databases (getpwuid_r,
// getgrgid_r, getpwnam_r, getgrnam_r) and may be made from any thread. Each
// thread keeps the answers it was given for the rest of the run, so a tree
// of many files owned by few users asks once per user and thread, and no
// thread waits on another's lookups.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kelzo {

// The name of the user or group id, or empty when the database has none.
std::string user_name_of(uint32_t uid);
std::string group_name_of(uint32_t gid);

// The id of the user or group name, or nothing when the database has none
// (an empty name has none).
std::optional<uint32_t> user_id_of(const std::string& name);
std::optional<uint32_t> group_id_of(const std::string& name);

// The id to give a restored file, as tar gives it: the id the name has here,
// or the recorded id when the name is unknown here (or was not recorded).
uint32_t restored_user_id(const std::string& name, uint32_t recorded);
uint32_t restored_group_id(const std::string& name, uint32_t recorded);

// Whether the run has the superuser's effective id: only then are owners restored.
bool is_superuser();

}  // namespace kelzo
