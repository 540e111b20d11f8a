// A user who is not root, and a directory that user may write in and search
// but not list: for tests of working directories without the read right.
// Root's rights pass every check, so a test run as root has its forked
// children become another user; any other user stays who it is and takes the
// read right from its own directory.  POSIX only.
#pragma once

#if !defined(_WIN32)
#include <grp.h>
#include <unistd.h>

#include <filesystem>

namespace varnel::testing {

// In a forked child: root gives up its rights (its supplementary groups too)
// for the ids of a user of its own; false when that failed.
inline bool BecomeUserWhoIsNotRoot() {
  if (getuid() != 0) return true;
  constexpr uid_t kOtherUser = 65534;
  return setgroups(0, nullptr) == 0 && setgid(kOtherUser) == 0 && setuid(kOtherUser) == 0;
}

// A mode for a directory of this process's user: write and search, and
// reading too when `readable`, for the user BecomeUserWhoIsNotRoot makes.
// Root itself reads it all the same.
inline std::filesystem::perms WriteAndSearchMode(bool readable = false) {
  if (getuid() == 0) return std::filesystem::perms(readable ? 0737 : 0733);
  return std::filesystem::perms(readable ? 0733 : 0333);
}

}  // namespace varnel::testing
#endif
