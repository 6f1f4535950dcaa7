// Whether a place on disk is the user's own: the one judge of the data folder and what it holds,
// the key folder and its files, the runtime folder, the browser profiles' root, the autostart
// folder and the install root of a self-update.
//
// The rule: the effective user owns it (a link too: its owner could point it anywhere); a link is
// refused unless the caller follows links, and then what it leads to is judged the same way;
// nobody else may write to it: not others, nor the group unless it is the user's own (their
// effective group; a shared group's members are not the user's to know). A place the caller makes
// private itself once it is accepted is not judged on its mode; one that must be closed to other
// users (the runtime folder) may not be read or entered by them either.
#pragma once

#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace quorel::platform {

struct OwnRule {
  enum class Kind { any, folder, plain_file };
  Kind kind = Kind::any;
  // A link of the user's own is judged by what it leads to; one that leads nowhere holds nothing
  // and is taken. Without it a link is refused: everything written through it would go to its
  // target.
  bool follow_link = false;
  // Its mode is not judged: the caller closes the place (0700) once it is accepted and looks
  // again at what it holds, or makes private what it uses of it (the data folder's entries).
  bool caller_makes_private = false;
  // Others may not read or enter it either (a folder of sockets and locks).
  bool closed = false;
};

// Why the place is not the user's own: `entry` as lstat describes it, `target` what a link leads
// to (null for no link, or one that leads nowhere), `uid` and `gid` the effective user and group.
// The text follows its subject ("it ", "its entry NAME "): "belongs to another user (uid N)", "is
// a link where a folder belongs", "is a link where a file belongs", "is a link to what another
// user owns (uid N)", "is not a folder", "is not a plain file", "is open to other users' writes
// (mode M)", "is open to other users (mode M)". None when it is the user's own.
std::optional<std::string> not_users_own(const struct stat& entry, const struct stat* target, const OwnRule& rule,
                                         uid_t uid, gid_t gid);

// What a look at one place found.
struct OwnLook {
  bool missing = false;                    // nothing of that name
  bool link = false;                       // the entry itself is a link
  std::optional<std::string> unreadable;   // it could not be looked at: why (the system's text)
  std::optional<std::string> refusal;      // not_users_own's text
  struct stat st {};                       // the place, or what its link leads to when followed
};

// The effective user and group, whose own a place must be.
struct Owner {
  uid_t uid;
  gid_t gid;
};
Owner effective_owner();

// Looks at `name` in the open folder `dirfd` (AT_FDCWD: `name` is a path) with one lstat, and a
// stat of the target when a link is followed, and judges it for `who`.
OwnLook look_if_users_own(int dirfd, const char* name, const OwnRule& rule, Owner who = effective_owner());

// The same judgement of a folder opened as `fd` (O_NOFOLLOW, so no link), from one fstat.
OwnLook look_if_users_own_open(int fd, const OwnRule& rule, Owner who = effective_owner());

// Whether users other than `uid` may write into what `st` describes: others, or the group unless
// it is `gid`.
bool others_may_write(const struct stat& st, gid_t gid);

// Whether users other than `uid` may rename or replace the entries of a folder that `st`
// describes (links followed): its owner, unless that is `uid` or root; others with write access
// (others_may_write: the group's counts unless it is `gid`, the user's own) unless the sticky bit
// keeps each entry to its owner.
bool entries_replaceable_by_others(const struct stat& st, uid_t uid, gid_t gid);

// Whether what `st` describes belongs to `who` (a link's own owner, not its target's).
bool owned_by(const struct stat& st, Owner who);

}  // namespace quorel::platform
