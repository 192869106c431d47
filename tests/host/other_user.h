// Running zelvo-render and zelvo-decode as another user (uid 65534, nobody), and the access lists
// (POSIX ACLs) a test gives files through their extended attributes.
#pragma once

#include <errno.h>
#include <stdint.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/ae/module_fixture.h"
#include "tests/host/program_runner.h"

namespace ztest {

// Both programs and the build's libraries, copied into `dir`/prog where the user nobody can run
// them (the build folder may lie in one only its owner may enter). "" when done, else why not.
inline std::string copy_programs_for_nobody(const std::string& dir) {
  if (geteuid() != 0) return "acting as the user nobody needs root";
  const std::string prog = dir + "/prog";
  const std::string libs = plugin_path().substr(0, plugin_path().rfind('/'));
  int status = -1;
  shell_output("chmod 0755 '" + dir + "' && mkdir -p '" + prog + "/bin' '" + prog + "/lib' && cp '"
               ZELVO_RENDER_PROGRAM "' '" ZELVO_DECODE_PROGRAM "' '" + prog + "/bin/' && cp '" +
               libs + "'/*.so '" + prog + "/lib/' && chmod -R a+rX '" + prog + "' 2>&1",
               &status);
  if (status != 0) return "the programs could not be copied for the user nobody";
  shell_output("cd / && setpriv --reuid=65534 --regid=65534 --clear-groups env LD_LIBRARY_PATH='" +
                   prog + "/lib' '" + prog + "/bin/zelvo-render' --help >/dev/null 2>&1",
               &status);
  if (status != 0) return "setpriv cannot act as the user nobody here, or nobody cannot run the program";
  return "";
}

// A shell prefix that runs the rest of the line as nobody (in the groups `groups`, a list of
// numbers, or none), with $R and $D the copies copy_programs_for_nobody made in `dir`.
inline std::string as_nobody_in(const std::string& dir, const std::string& groups = "") {
  const std::string prog = dir + "/prog";
  return "R='" + prog + "/bin/zelvo-render'; D='" + prog + "/bin/zelvo-decode'; LD_LIBRARY_PATH='" +
         prog + "/lib' setpriv --reuid=65534 --regid=65534 " +
         (groups.empty() ? std::string("--clear-groups") : "--groups=" + groups) + " ";
}

// One entry of an access list, in the kernel's form.
struct AclEntry {
  uint16_t tag, perm;
  uint32_t id;
};
enum : uint16_t { kUserObj = 1, kUser = 2, kGroupObj = 4, kGroup = 8, kMask = 0x10, kOther = 0x20 };
const uint32_t kNoId = 0xFFFFFFFF;

// The attribute's bytes: version 2, then each entry, little-endian; entries in the order given
// (the kernel wants them by tag, then id).
inline std::string acl_bytes(const std::vector<AclEntry>& entries) {
  std::string b;
  auto put = [&b](uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b += static_cast<char>(v >> (8 * i));
  };
  put(2, 4);
  for (const AclEntry& e : entries) {
    put(e.tag, 2);
    put(e.perm, 2);
    put(e.id, 4);
  }
  return b;
}

inline const char* const kAccessAcl = "system.posix_acl_access";
inline const char* const kDefaultAcl = "system.posix_acl_default";

// An extended attribute's bytes; "(none)" when the file has none by that name.
inline std::string xattr_of(const std::string& path, const char* name) {
  char buf[4096];
  const ssize_t n = getxattr(path.c_str(), name, buf, sizeof buf);
  if (n < 0) return errno == ENODATA ? "(none)" : "(error " + std::to_string(errno) + ")";
  return std::string(buf, static_cast<size_t>(n));
}

// The bytes as hex, for failure messages.
inline std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string h;
  for (unsigned char c : bytes) {
    h += digits[c >> 4];
    h += digits[c & 15];
  }
  return h;
}

}  // namespace ztest
