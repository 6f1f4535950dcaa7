#include "platform/ownership.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace quorel::platform {

bool others_may_write(const struct stat& st, gid_t gid) {
  if ((st.st_mode & S_IWOTH) != 0) return true;
  return (st.st_mode & S_IWGRP) != 0 && st.st_gid != gid;
}

bool entries_replaceable_by_others(const struct stat& st, uid_t uid, gid_t gid) {
  // The owner of a folder may rename anything in it (and change its mode at will).
  if (st.st_uid != uid && st.st_uid != 0) return true;
  if ((st.st_mode & S_ISVTX) != 0) return false;
  return others_may_write(st, gid);
}

bool owned_by(const struct stat& st, Owner who) { return st.st_uid == who.uid; }

namespace {
bool others_may_enter(const struct stat& st, gid_t gid) {
  if ((st.st_mode & S_IRWXO) != 0) return true;
  return (st.st_mode & S_IRWXG) != 0 && st.st_gid != gid;
}
}  // namespace

std::optional<std::string> not_users_own(const struct stat& entry, const struct stat* target, const OwnRule& rule,
                                         uid_t uid, gid_t gid) {
  // The link's own owner first: another user's link is theirs to point anywhere.
  if (entry.st_uid != uid) return fmt::format("belongs to another user (uid {})", entry.st_uid);
  const struct stat* place = &entry;
  if (S_ISLNK(entry.st_mode)) {
    if (!rule.follow_link) {
      return std::string(rule.kind == OwnRule::Kind::folder ? "is a link where a folder belongs"
                                                            : "is a link where a file belongs");
    }
    if (!target) return std::nullopt;
    if (target->st_uid != uid) return fmt::format("is a link to what another user owns (uid {})", target->st_uid);
    place = target;
  }
  if (rule.kind == OwnRule::Kind::folder && !S_ISDIR(place->st_mode)) return std::string("is not a folder");
  if (rule.kind == OwnRule::Kind::plain_file && !S_ISREG(place->st_mode)) return std::string("is not a plain file");
  if (rule.caller_makes_private) return std::nullopt;
  const auto mode = place->st_mode & 07777;
  if (rule.closed && others_may_enter(*place, gid)) return fmt::format("is open to other users (mode {:04o})", mode);
  if (others_may_write(*place, gid)) return fmt::format("is open to other users' writes (mode {:04o})", mode);
  return std::nullopt;
}

Owner effective_owner() { return Owner{::geteuid(), ::getegid()}; }

OwnLook look_if_users_own(int dirfd, const char* name, const OwnRule& rule, Owner who) {
  OwnLook out;
  if (::fstatat(dirfd, name, &out.st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) {
      out.missing = true;
    } else {
      out.unreadable = std::strerror(errno);
    }
    return out;
  }
  const struct stat entry = out.st;
  out.link = S_ISLNK(entry.st_mode);
  bool leads_somewhere = false;
  if (S_ISLNK(entry.st_mode) && rule.follow_link && entry.st_uid == who.uid) {
    leads_somewhere = ::fstatat(dirfd, name, &out.st, 0) == 0;
    if (!leads_somewhere) out.st = entry;
  }
  out.refusal = not_users_own(entry, leads_somewhere ? &out.st : nullptr, rule, who.uid, who.gid);
  return out;
}

OwnLook look_if_users_own_open(int fd, const OwnRule& rule, Owner who) {
  OwnLook out;
  if (::fstat(fd, &out.st) != 0) {
    out.unreadable = std::strerror(errno);
    return out;
  }
  out.refusal = not_users_own(out.st, nullptr, rule, who.uid, who.gid);
  return out;
}

}  // namespace quorel::platform
