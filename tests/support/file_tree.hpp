// Helpers of tests that plant hostile files: a snapshot of a directory tree
// (to show that nothing in it was written or changed) and handing a file to
// another user, which only root can do.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>

namespace lumivex::test {

// Every entry below root (links not followed) with its type, mode, owner,
// size, modification time and a hash of the content (of regular files) or
// target (of links).
using TreeSnapshot = std::map<std::string, std::string>;

inline TreeSnapshot snapshot_tree(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  TreeSnapshot out;
  std::error_code ec;
  const auto describe = [](const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return std::string("gone");
    std::string d = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " " +
                    std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                    std::to_string(st.st_mtim.tv_nsec);
    if (S_ISREG(st.st_mode)) {
      std::ifstream in(p, std::ios::binary);
      d += " content " + std::to_string(std::hash<std::string>{}(
                             std::string(std::istreambuf_iterator<char>(in), {})));
    } else if (S_ISLNK(st.st_mode)) {
      d += " -> " + fs::read_symlink(p).string();
    }
    return d;
  };
  out["."] = describe(root);
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    out[fs::relative(it->path(), root).string()] = describe(it->path());
  }
  return out;
}

// Another user's uid for planted files.
inline constexpr uid_t kOtherUser = 54321;

// Gives p (a link itself, not its target) to kOtherUser; false unless root.
inline bool give_to_other_user(const std::filesystem::path& p) {
  return ::geteuid() == 0 && ::lchown(p.c_str(), kOtherUser, kOtherUser) == 0;
}

}  // namespace lumivex::test
