// Temporary files, renames and removals of the files the two programs write.
#include "host/files/output_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/files/access_list.h"
#include "host/files/file_names.h"

namespace zfiles {

// What a finished file kept of the one it replaces, for the warnings.
struct KeptAttributes {
  bool owner_lost = false;  // root could not give the owner back
  bool group_lost = false;  // the group could not be given; the file has no group permissions
  int chown_error = 0;      // why, when either was lost
  gid_t group = 0;          // the group the file has when group_lost
  int chmod_error = 0;      // the permission bits could not be set: why
  int list_error = 0;       // the access list could not be given: why
};

namespace {

// A number as this program writes it in a temporary name: digits, no leading zero. -1 if not.
long name_number(const std::string& text, size_t max_digits) {
  if (text.empty() || text.size() > max_digits || (text[0] == '0' && text.size() > 1) ||
      text.find_first_not_of("0123456789") != std::string::npos)
    return -1;
  return strtol(text.c_str(), nullptr, 10);
}

// The pid in a temporary name this program makes for `final_name` (".NAME.MARK-PID-N.tmp", NAME
// cut as that pid's length cuts it), 0 if `entry` is not one, character for character.
pid_t temp_owner(const std::string& entry, const std::string& final_name, const std::string& mark,
                 long name_max) {
  const size_t at = entry.rfind(mark);
  if (at == std::string::npos || entry.size() < 4 || entry.compare(entry.size() - 4, 4, ".tmp") != 0)
    return 0;
  const size_t start = at + mark.size();
  if (start > entry.size() - 4) return 0;
  const std::string rest = entry.substr(start, entry.size() - 4 - start);
  const size_t dash = rest.find('-');
  if (dash == std::string::npos) return 0;
  const long pid = name_number(rest.substr(0, dash), 10);
  const long n = name_number(rest.substr(dash + 1), 4);  // the count runs to 9999
  if (pid <= 0 || pid > INT32_MAX || n < 0) return 0;
  const std::string stem = temp_stem(final_name, mark.c_str(), name_max, static_cast<pid_t>(pid));
  return entry.compare(0, stem.size(), stem) == 0 ? static_cast<pid_t>(pid) : 0;
}

// A group's name for messages, or its number.
std::string group_name(gid_t gid) {
  group entry, *found = nullptr;
  char buffer[4096];
  if (getgrgid_r(gid, &entry, buffer, sizeof buffer, &found) == 0 && found) return entry.gr_name;
  return std::to_string(gid);
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The inode flags and mount facts statx gives, where the filesystem tells them.
struct Facts {
  bool append_only = false, immutable = false, mount_root = false;
  uint64_t mount_id = 0;
  bool mount_id_known = false;
};

Facts facts_of(int dir, const char* name) {
  Facts f;
  struct statx sx;
  const int flags = (*name ? 0 : AT_EMPTY_PATH) | AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT;
  if (statx(dir, name, flags, STATX_BASIC_STATS | STATX_MNT_ID, &sx) != 0) return f;
  const auto has = [&sx](uint64_t attr) { return (sx.stx_attributes_mask & attr) && (sx.stx_attributes & attr); };
  f.append_only = has(STATX_ATTR_APPEND);
  f.immutable = has(STATX_ATTR_IMMUTABLE);
  f.mount_root = has(STATX_ATTR_MOUNT_ROOT);
  f.mount_id_known = (sx.stx_mask & STATX_MNT_ID) != 0;
  f.mount_id = sx.stx_mnt_id;
  return f;
}

// Gives a finished file, just before it is renamed over another, the permission bits `mode`, the
// access list `list` ("" for none) and, where it `replaces` one, that file's group and (as root)
// owner. Set last, so the file was this user's alone while it was written. A group that cannot
// be given takes the group bits and the setgid bit away, and the list's entry for the owning
// group: they were meant for the old group. A list that cannot be given leaves the group no more
// than the list gave it.
KeptAttributes keep_attributes(int fd, mode_t mode, bool replaces, uid_t old_uid, gid_t old_gid,
                               std::string list) {
  KeptAttributes kept;
  struct stat made;
  if (replaces && fstat(fd, &made) == 0) {
    const bool root = geteuid() == 0;
    if (((root && made.st_uid != old_uid) || made.st_gid != old_gid) &&
        fchown(fd, root ? old_uid : static_cast<uid_t>(-1), old_gid) != 0) {
      kept.chown_error = errno;
      if (made.st_gid != old_gid) {
        kept.group_lost = true;
        kept.group = made.st_gid;
        mode &= ~static_cast<mode_t>(070 | S_ISGID);
        if (!list.empty()) list = without_owning_group(list);
      } else {
        kept.owner_lost = true;
      }
    }
  }
  if (fchmod(fd, mode) != 0) kept.chmod_error = errno;
  if (!list.empty() && !write_access_list(fd, list)) {
    kept.list_error = errno;
    const mode_t bits = (mode & ~static_cast<mode_t>(070)) | owning_group_bits(list) << 3;
    if (fchmod(fd, bits) != 0 && !kept.chmod_error) kept.chmod_error = errno;
  }
  return kept;
}

// The longest name the folder holds.
long name_limit(int folder) {
  const long n = fpathconf(folder, _PC_NAME_MAX);
  return n <= 0 || n > NAME_MAX ? NAME_MAX : n;
}

// A folder opened to be read or synced (the walk holds it as O_PATH).
Fd readable(int folder) { return Fd(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)); }

}  // namespace

OutputFile::~OutputFile() {
  discard();
  if (fd_ >= 0) close(fd_);
}

bool OutputFile::refuse(const std::string& why, std::string* error) const {
  *error = "cannot write the " + words_.what + " to " + target_ + ": " + why;
  return false;
}

bool OutputFile::check(const std::string& target, const FileWords& words, std::string* error) {
  target_ = target;
  words_ = words;
  std::string planted;
  int err = 0;
  if (!walk_name(target, &where_, &err, &planted)) {
    if (!planted.empty()) return refuse(planted, error);
    if (err == ENOENT)  // a folder on the way is missing
      return refuse("cannot make a temporary file in " +
                        (where_.folder_shown.empty() ? dir_of(target) : where_.folder_shown) + ": " +
                        strerror(err),
                    error);
    return refuse(strerror(err), error);
  }
  struct stat out;
  const struct stat& reached = where_.object.ok() ? where_.object_st : where_.st;
  if (where_.via_descriptor && (where_.object.ok() || where_.exists) &&
      fstat(STDOUT_FILENO, &out) == 0 && same_file(reached, out)) {
    // Written by the program itself: its offset and its open file are standard output's.
    kind_ = Kind::StandardOutput;
    exists_ = true;
    st_ = reached;
    state_ = State::Checked;
    return true;
  }
  if (where_.object.ok() && !where_.exists) {
    // A descriptor's file that no name reaches: a pipe is written where it is.
    exists_ = true;
    st_ = where_.object_st;
    if (S_ISREG(st_.st_mode))
      return refuse("it leads through a descriptor link to a file that no name reaches any more", error);
  } else if (where_.exists) {
    exists_ = true;
    st_ = where_.st;
  }
  if (exists_ && S_ISBLK(st_.st_mode))
    return refuse("it is a block device; writing there would overwrite what the device holds (a "
                  "disk's start), so only a regular file, a character device such as /dev/null, "
                  "a FIFO or standard output takes the " + words_.what, error);
  if (exists_ && !S_ISREG(st_.st_mode)) {
    kind_ = Kind::InPlace;  // never replaced by a rename
    state_ = State::Checked;
    return true;
  }
  kind_ = Kind::Renamed;
  const int dir = where_.folder.get();
  const std::string& folder = where_.folder_shown;
  const std::string& name = where_.name;
  const Facts here = facts_of(dir, "");
  if (exists_) {
    const Facts file = facts_of(dir, name.c_str());
    if (file.mount_root || (file.mount_id_known && here.mount_id_known && file.mount_id != here.mount_id))
      return refuse("it is a mount point (a file is mounted on it), which a new file cannot replace",
                    error);
    if (file.immutable) return refuse("it is immutable (chattr +i), so it cannot be replaced", error);
    if (file.append_only)
      return refuse("it is append-only (chattr +a), so it cannot be replaced", error);
    // A file its owner made read-only stays protected, as when it was written in place.
    if (faccessat(dir, name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
      return refuse(strerror(errno), error);
    replaces_ = true;
    old_mode_ = st_.st_mode & 07777;
    old_uid_ = st_.st_uid;
    old_gid_ = st_.st_gid;
    Fd old(openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!old.ok() || !read_access_list(old.get(), &old_list_))
      return refuse("cannot read its access list (ACL): " + std::string(strerror(errno)), error);
    if (!old_list_.empty() && !valid_list(old_list_))
      return refuse("its access list (ACL) is not one this program can give the new file", error);
  }
  // A name the folder cannot hold fails the rename, once the whole file is made: found now.
  if (name.size() > static_cast<size_t>(name_limit(dir))) return refuse(strerror(ENAMETOOLONG), error);
  const std::string no_temp = "cannot make a temporary file in " + folder + ": ";
  if (here.immutable) return refuse(no_temp + "the folder is immutable (chattr +i)", error);
  if (here.append_only)
    return refuse("its folder " + folder + " is append-only (chattr +a): no file in it can be "
                  "renamed or removed, so the " + words_.what + " cannot be put in place", error);
  if (faccessat(dir, ".", W_OK | X_OK, AT_EACCESS) != 0) return refuse(no_temp + strerror(errno), error);
  // In a folder with the sticky bit (/tmp) only the file's owner, the folder's or root may rename
  // over it: found now, not once the whole file is made.
  struct stat fst;
  if (replaces_ && geteuid() != 0 && old_uid_ != geteuid() && fstat(dir, &fst) == 0 &&
      (fst.st_mode & S_ISVTX) && fst.st_uid != geteuid())
    return refuse("it belongs to another user, and in " + folder + " (a folder with the sticky "
                  "bit) only its owner may replace it", error);
  state_ = State::Checked;
  return true;
}

bool OutputFile::prepare(std::string* error, std::vector<std::string>* warnings) {
  if (state_ != State::Checked || kind_ == Kind::StandardOutput) return state_ == State::Prepared;
  const std::string cannot = "cannot write the " + words_.what + " to " + target_ + ": ";
  int fd = -1;
  if (kind_ == Kind::InPlace) {
    // Not under the files' lock: a FIFO's open waits for its reader, and an abort must not wait
    // for that.
    fd = where_.object.ok() && !where_.exists
             ? open(("/proc/self/fd/" + std::to_string(where_.object.get())).c_str(),
                    O_WRONLY | O_NOCTTY | O_CLOEXEC)
             : openat(where_.folder.get(), where_.name.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    struct stat now;
    if (fd < 0) {
      *error = cannot + strerror(errno);
      return false;
    }
    if (fstat(fd, &now) != 0 || !same_file(now, st_) || S_ISBLK(now.st_mode)) {
      close(fd);
      *error = cannot + "another program put a different file in its place since it was checked";
      return false;
    }
  }
  FilesLock lock;  // an abort sees the file made and registered, or none
  if (kind_ == Kind::Renamed) {
    // Hidden, named after the target and this process, so a file left by a killed run is
    // recognisable and two runs never share one; the target's part is cut to fit the folder's
    // name limit.
    const long name_max = name_limit(where_.folder.get());
    const std::string mark = "." + words_.program + "-";
    const std::string stem = temp_stem(where_.name, mark.c_str(), name_max, getpid()) +
                             std::to_string(getpid()) + "-";
    static unsigned counter = 0;
    errno = 0;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      const std::string name = stem + std::to_string(counter++ % 10000) + ".tmp";
      fd = openat(where_.folder.get(), name.c_str(),
                  O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) temp_name_ = name;
      else if (errno != EEXIST) break;
    }
    if (fd < 0) {
      *error = cannot + "cannot make a temporary file in " + where_.folder_shown + ": " + strerror(errno);
      return false;
    }
    if (warnings) scan_leftovers(name_max, warnings);
  }
  fd_ = fd;
  struct stat st, via;
  fstat(fd_, &st);
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  write_path_ = "/proc/self/fd/" + std::to_string(fd_);
  state_ = State::Prepared;
  add_abort_cleanup(this);
  if (stat(write_path_.c_str(), &via) != 0 || !same_file(via, st)) {
    *error = cannot + "the file cannot be reached through " + write_path_ + " (is /proc mounted?)";
    discard_locked();
    return false;
  }
  return true;
}

void OutputFile::scan_leftovers(long name_max, std::vector<std::string>* warnings) const {
  // Files an earlier run for this target left when it was killed: regular files by the exact
  // name such a run makes, whose process is gone. A run that has just renamed its file over the
  // target leaves its old name in the listing read before; the file is compared with the target
  // once its process is known gone, so nothing renames it since.
  Fd list = readable(where_.folder.get());
  DIR* d = list.ok() ? fdopendir(list.get()) : nullptr;
  if (!d) return;
  list.release();
  const int dir = where_.folder.get();
  const std::string mark = "." + words_.program + "-";
  while (dirent* e = readdir(d)) {
    const std::string entry = e->d_name;
    const pid_t owner = temp_owner(entry, where_.name, mark, name_max);
    if (owner <= 0 || owner == getpid() || kill(owner, 0) == 0 || errno != ESRCH) continue;
    struct stat left, now;
    if (fstatat(dir, e->d_name, &left, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(left.st_mode)) continue;
    if (fstatat(dir, where_.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && same_file(now, left))
      continue;
    const std::string folder = where_.folder_shown == "/" ? "" : where_.folder_shown;
    warnings->push_back(folder + "/" + entry + " was left by an earlier " + words_.run + " of " +
                        target_ + " that did not finish (its process is gone); remove it if "
                        "nothing else uses it");
  }
  closedir(d);
}

bool OutputFile::write_all(const void* data, size_t size, std::string* error) {
  const std::string cannot = "cannot write the " + words_.what + " to " + target_ + ": ";
  if (state_ != State::Prepared) {
    *error = cannot + "it was not made";
    return false;
  }
  if (kind_ == Kind::Renamed && ftruncate(fd_, 0) != 0) {
    *error = cannot + strerror(errno);
    return false;
  }
  if (const int err = write_at_start(fd_, data, size)) {
    *error = cannot + strerror(err);
    return false;
  }
  return true;
}

bool OutputFile::append(const void* data, size_t size, std::string* error) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd_, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      *error = "cannot write the " + words_.what + " to " + target_ + ": " + strerror(err);
      errno = err;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool OutputFile::temp_name_holds_it() const {
  struct stat st;
  return !temp_name_.empty() &&
         fstatat(where_.folder.get(), temp_name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         st.st_dev == dev_ && st.st_ino == ino_;
}

void OutputFile::warn_of(const KeptAttributes& kept, std::vector<std::string>* warnings) const {
  const std::string file = "the new " + words_.what + " " + target_;
  if (kept.group_lost)
    warnings->push_back(file + " could not be given the group " + group_name(old_gid_) + " of the "
                        "file it replaces (" + strerror(kept.chown_error) + "): it has the group " +
                        group_name(kept.group) + ", with no group permissions");
  if (kept.owner_lost)
    warnings->push_back(file + " could not be given the owner of the file it replaces (" +
                        strerror(kept.chown_error) + ")");
  if (kept.chmod_error)
    warnings->push_back(file + " could not be given its permissions: " +
                        std::string(strerror(kept.chmod_error)));
  if (kept.list_error)
    warnings->push_back(
        file + " could not be given the access list (ACL) " +
        (replaces_ ? std::string("of the file it replaces") : "the folder's default list gives it") +
        " (" + strerror(kept.list_error) + "): it has its permission bits alone, with no more for "
        "its group than the list gave the group; users and groups the list named have lost their "
        "access");
}

bool OutputFile::commit(std::string* error, std::vector<std::string>* warnings) {
  Fd file;
  {
    // Read under the lock an abort changes them under.
    FilesLock lock;
    if (state_ == State::Committed) return true;
    if (state_ != State::Prepared) {
      *error = "cannot finish the " + words_.what + " " + target_ + ": it was not made";
      return false;
    }
    file = Fd(fcntl(fd_, F_DUPFD_CLOEXEC, 3));
    if (!file.ok()) {
      *error = "cannot finish the " + words_.what + " " + target_ + ": " + strerror(errno);
      return false;
    }
    if (kind_ == Kind::InPlace) {
      // A device needs no sync; how much it took is not known. A FIFO's reader sees the end.
      struct stat st;
      size_known_ = fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
      size_ = size_known_ ? static_cast<uint64_t>(st.st_size) : 0;
      const int closed = close(fd_);
      fd_ = -1;
      state_ = State::Committed;
      remove_abort_cleanup(this);
      if (closed != 0 && errno != EINTR) {
        *error = "cannot write the " + words_.what + " to " + target_ + ": " + strerror(errno);
        return false;
      }
      return true;
    }
  }
  // The replaced file's permissions, access list, group and (as root) owner; for a new file what
  // any file made there gets: the folder's default list, or 0666 less the umask.
  mode_t mode = replaces_ ? old_mode_ : (0666 & ~current_umask());
  std::string list = old_list_;
  std::string dflt;
  if (!replaces_ && read_default_list(where_.folder.get(), &dflt) && valid_list(dflt))
    list = inherited_list(dflt, 0666, &mode);
  const KeptAttributes kept = keep_attributes(file.get(), mode, replaces_, old_uid_, old_gid_, list);
  if (warnings) warn_of(kept, warnings);
  // The bytes reach the disk before the name moves, so a crash leaves the old file or the new.
  struct stat st;
  if (fsync(file.get()) != 0 || fstat(file.get(), &st) != 0) {
    *error = "cannot finish the " + words_.what + " " + target_ + ": " + strerror(errno);
    return false;
  }
  FilesLock lock;  // an abort tells of the rename whole, or not at all
  if (!temp_name_holds_it()) {
    *error = "cannot put the " + words_.what + " in place as " + target_ + ": its temporary file " +
             where_.folder_shown + "/" + temp_name_ + " was removed or replaced by another program "
             "during the " + words_.run;
    temp_name_.clear();  // what the name holds now is not this run's to remove
    return false;
  }
  const int dir = where_.folder.get();
  if (renameat(dir, temp_name_.c_str(), dir, where_.name.c_str()) != 0) {
    *error = "cannot put the " + words_.what + " in place as " + target_ + ": " + strerror(errno);
    return false;
  }
  state_ = State::Committed;
  remove_abort_cleanup(this);
  add_abort_note(target_ + " holds the new " + words_.what);
  lock.unlock();
  Fd synced = readable(dir);
  if ((!synced.ok() || fsync(synced.get()) != 0) && warnings)
    warnings->push_back("the folder " + where_.folder_shown + " could not be synced (" +
                        std::string(strerror(errno)) + "): the new " + words_.what + " " + target_ +
                        " may not survive a system crash");
  size_ = static_cast<uint64_t>(st.st_size);
  close(fd_);
  fd_ = -1;
  return true;
}

std::string OutputFile::discard() {
  FilesLock lock;
  return discard_locked();
}

std::string OutputFile::discard_locked(bool closing) {
  if (state_ != State::Prepared) return std::string();
  state_ = State::Discarded;
  remove_abort_cleanup(this);
  const std::string as_it_was = target_ + (replaces_ ? " is as it was" : " was not made");
  const std::string temp = where_.folder_shown + "/" + temp_name_;
  std::string note;
  if (kind_ == Kind::InPlace) {
    // A device or FIFO took what was written.
  } else if (temp_name_.empty()) {
    note = as_it_was;
  } else if (!temp_name_holds_it()) {
    note = "the temporary file " + temp + " was replaced by another program and is left as it is; " +
           as_it_was;
  } else if (unlinkat(where_.folder.get(), temp_name_.c_str(), 0) == 0) {
    note = "removed the unfinished " + words_.what + "; " + as_it_was;
  } else {
    note = "could not remove the unfinished " + words_.what + " " + temp + " (" + strerror(errno) +
           "): it is left; " + as_it_was;
  }
  if (closing && fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  return note;
}

std::string OutputFile::on_abort() {
  if (state_ == State::Committed) return std::string();
  return discard_locked(false);
}

bool OutputFile::name_holds_it() const {
  if (state_ != State::Committed) return false;
  if (kind_ != Kind::Renamed) return true;
  struct stat st;
  return fstatat(where_.folder.get(), where_.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         st.st_dev == dev_ && st.st_ino == ino_;
}

}  // namespace zfiles
