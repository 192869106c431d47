// The kernel's stored form: a little-endian 32-bit version (2), then entries of a 16-bit tag, a
// 16-bit permission (r 4, w 2, x 1) and a 32-bit user or group id.
#include "host/files/access_list.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace zfiles {
namespace {

// Lists stay raw attribute bytes in a std::string and are edited in a copy, so entries of no
// interest here pass through unchanged. The small helpers index those bytes without bounds checks.
// A value that was read must therefore be non-empty and pass valid_list before inherited_list,
// owning_group_bits or without_owning_group gets it; what the list-editing functions return can go
// straight to write_access_list.
const char kAccess[] = "system.posix_acl_access";
const char kDefault[] = "system.posix_acl_default";
const uint32_t kVersion = 2;
const size_t kHeader = 4, kEntry = 8;

enum Tag : uint16_t { UserObj = 0x01, User = 0x02, GroupObj = 0x04, Group = 0x08, Mask = 0x10, Other = 0x20 };

// The casts keep a byte of 0x80 or more from sign-extending over its neighbour.
uint16_t u16(const std::string& v, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(v[at]) |
                               static_cast<unsigned char>(v[at + 1]) << 8);
}

uint32_t u32(const std::string& v, size_t at) {
  uint32_t x = 0;
  for (int i = 3; i >= 0; --i) x = x << 8 | static_cast<unsigned char>(v[at + i]);
  return x;
}

void put_perm(std::string* v, size_t entry, mode_t perm) {
  (*v)[kHeader + entry * kEntry + 2] = static_cast<char>(perm & 7);
  (*v)[kHeader + entry * kEntry + 3] = 0;
}

// Needs at least the header: the subtraction is unsigned and would wrap on a shorter value.
size_t entries(const std::string& v) { return (v.size() - kHeader) / kEntry; }
uint16_t tag(const std::string& v, size_t e) { return u16(v, kHeader + e * kEntry); }
mode_t perm(const std::string& v, size_t e) { return u16(v, kHeader + e * kEntry + 2) & 7; }

// Through /proc, so a descriptor opened with O_PATH (which the f*xattr calls refuse) serves.
bool read_attribute(int fd, const char* name, std::string* value) {
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  value->clear();
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = getxattr(path.c_str(), name, nullptr, 0);
    if (size < 0) return errno == ENODATA || errno == ENOTSUP;  // none: the bits say it all
    value->resize(static_cast<size_t>(size));
    const ssize_t got = getxattr(path.c_str(), name, &(*value)[0], value->size());
    if (got >= 0) {
      // The list may have shrunk between the two calls, so the second call's length counts.
      value->resize(static_cast<size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;  // it grew meanwhile: again
  }
  return false;
}

}  // namespace

bool read_access_list(int fd, std::string* value) { return read_attribute(fd, kAccess, value); }

bool read_default_list(int folder_fd, std::string* value) {
  return read_attribute(folder_fd, kDefault, value);
}

bool valid_list(const std::string& v) {
  // The size test comes first because u32 reads four bytes; the smallest list is 4 + 3 * 8 = 28
  // bytes.
  if (v.size() < kHeader + 3 * kEntry || (v.size() - kHeader) % kEntry != 0 || u32(v, 0) != kVersion)
    return false;
  int user_obj = 0, group_obj = 0, other = 0;
  for (size_t e = 0; e < entries(v); ++e) {
    user_obj += tag(v, e) == UserObj;
    group_obj += tag(v, e) == GroupObj;
    other += tag(v, e) == Other;
  }
  return user_obj == 1 && group_obj == 1 && other == 1;
}

std::string inherited_list(const std::string& dflt, mode_t mode, mode_t* bits) {
  std::string v = dflt;
  bool has_mask = false;
  // A pass of its own, because what happens to the GroupObj entry depends on a mask that may come
  // after it.
  for (size_t e = 0; e < entries(v); ++e) has_mask |= tag(v, e) == Mask;
  mode_t u = 0, g = 0, o = 0;
  for (size_t e = 0; e < entries(v); ++e) {
    switch (tag(v, e)) {
      case UserObj: put_perm(&v, e, u = perm(v, e) & (mode >> 6)); break;
      case Other: put_perm(&v, e, o = perm(v, e) & mode); break;
      case Mask: put_perm(&v, e, g = perm(v, e) & (mode >> 3)); break;
      case GroupObj:
        // With a mask, the mode limits the mask and this entry stays as it is. For mode 0666 and
        // entries user 7, group 5, mask 7, other 0, user and mask become 6, group stays 5 and
        // *bits is 0660.
        if (!has_mask) put_perm(&v, e, g = perm(v, e) & (mode >> 3));
        break;
      default: break;
    }
  }
  *bits = (mode & ~static_cast<mode_t>(0777)) | u << 6 | g << 3 | o;
  return v;
}

mode_t owning_group_bits(const std::string& v) {
  // The mask starts at 7 so that a list without one limits nothing; group 6 under mask 4 gives 4.
  mode_t group = 0, mask = 7;
  for (size_t e = 0; e < entries(v); ++e) {
    if (tag(v, e) == GroupObj) group = perm(v, e);
    if (tag(v, e) == Mask) mask = perm(v, e);
  }
  return group & mask;
}

std::string without_owning_group(const std::string& list) {
  std::string v = list;
  for (size_t e = 0; e < entries(v); ++e)
    if (tag(v, e) == GroupObj) put_perm(&v, e, 0);
  return v;
}

bool write_access_list(int fd, const std::string& value) {
  return fsetxattr(fd, kAccess, value.data(), value.size(), 0) == 0;
}

}  // namespace zfiles
