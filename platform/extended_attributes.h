// Extended attributes of files, directories and links: read where an
// archive is made, set where it is extracted.
//
// Reading never follows a link that the caller did not open: a file's
// attributes are read from the descriptor its data is read from (flistxattr,
// fgetxattr), a directory's or a link's from its name with llistxattr and
// lgetxattr. Every attribute the system gives is returned, in byte order of
// the names, POSIX ACLs among them as their raw system.posix_acl_access and
// system.posix_acl_default values; a file system that keeps none gives none,
// and that is no error.
//
// Setting goes on an open descriptor (fsetxattr); for a link, on the last
// component of a name below a directory descriptor (lsetxattr through
// /proc/self/fd, so nothing on the way is resolved again and the last
// component is never followed); for a FIFO or a device, on the node an
// O_PATH descriptor holds (which fsetxattr does not take): setxattr on its
// /proc/self/fd name, whose one link the kernel takes straight to that node,
// looking up no name. Each attribute is set on its own; those that fail
// come back with errno, the others stay set.
#pragma once

#include <string>
#include <vector>

namespace kelzo {

struct ExtendedAttribute {
  std::string name;
  std::string value;

  bool operator==(const ExtendedAttribute&) const = default;
};

struct AttributeFailure {
  std::string name;  // the attribute's
  int error = 0;     // errno
};

// What was read: the attributes, or error (errno) when they could not be
// listed or one could not be read (then attributes holds those read).
struct AttributeRead {
  std::vector<ExtendedAttribute> attributes;
  int error = 0;
};

AttributeRead read_attributes_of_descriptor(int fd);
AttributeRead read_attributes_of_name(const std::string& name);

// The attributes that could not be set, in order.
std::vector<AttributeFailure> set_attributes_on_descriptor(int fd, const std::vector<ExtendedAttribute>& attributes);
std::vector<AttributeFailure> set_attributes_below(int directory_fd, const std::string& leaf,
                                                   const std::vector<ExtendedAttribute>& attributes);
std::vector<AttributeFailure> set_attributes_of_node(int path_fd, const std::vector<ExtendedAttribute>& attributes);

}  // namespace kelzo
