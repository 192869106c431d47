// POSIX access lists (ACLs) as the kernel stores them, in the extended attributes
// system.posix_acl_access and system.posix_acl_default: read from one file and given to another,
// so a file that replaces another lets the same people in, and a new file gets what the folder's
// default list gives any file made there.
#pragma once

#include <sys/types.h>

#include <string>

namespace zfiles {

// The stored value of a file's access list (reached through `fd`, O_PATH is fine), "" when it has
// none beyond its permission bits. False with errno set when it cannot be read.
bool read_access_list(int fd, std::string* value);

// The stored value of a folder's default list, "" when it has none.
bool read_default_list(int folder_fd, std::string* value);

// Whether `value` is a well-formed stored list.
bool valid_list(const std::string& value);

// The access list that a file made with `mode` in a folder whose default list is `dflt` gets,
// as the kernel gives it (the umask plays no part), and the permission bits it shows in *bits.
std::string inherited_list(const std::string& dflt, mode_t mode, mode_t* bits);

// The permissions a list gives the file's owning group, its mask applied (6 for rw-).
mode_t owning_group_bits(const std::string& list);

// The list with no permissions for the owning group (its other entries as they are).
std::string without_owning_group(const std::string& list);

// Gives the list to the file open as `fd`. False with errno set.
bool write_access_list(int fd, const std::string& value);

}  // namespace zfiles
