// What reaches standard error once the process's log is installed from its
// environment: colour codes on a terminal only, and never with NO_COLOR. The
// log is installed once per process, so each case runs in a child whose
// standard error is a file or a pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "lumivex/core/setup/logging.hpp"
#include "lumivex/unique_fd.hpp"
#include "support.hpp"

namespace lumivex::core {
namespace {

// Runs the child with fd as its standard error and NO_COLOR as given (or
// unset); false when it did not exit cleanly.
bool log_from_child(int fd, const char* no_color) {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::dup2(fd, STDERR_FILENO);
    if (no_color != nullptr) {
      ::setenv("NO_COLOR", no_color, 1);
    } else {
      ::unsetenv("NO_COLOR");
    }
    logging::install_from_env();
    logging::emit("lumivex_core::cache", spdlog::level::warn, "plain words");
    logging::get("lumivex_core::cache")->flush();
    ::_exit(0);
  }
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;  // a pseudo-terminal whose other end closed ends with EIO
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::string logged_to_file(const char* no_color) {
  testing::TempDir tmp;
  const auto path = tmp.path() / "stderr";
  UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!file || !log_from_child(file.get(), no_color)) return "child failed";
  ::lseek(file.get(), 0, SEEK_SET);
  return read_all(file.get());
}

// Nothing when the system offers no pseudo-terminal.
std::optional<std::string> logged_to_terminal(const char* no_color) {
  UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master || ::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) {
    return std::nullopt;
  }
  const char* name = ::ptsname(master.get());
  if (name == nullptr) return std::nullopt;
  UniqueFd slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!slave) return std::nullopt;
  if (!log_from_child(slave.get(), no_color)) return "child failed";
  slave.reset();
  ::fcntl(master.get(), F_SETFL, O_NONBLOCK);
  return read_all(master.get());
}

bool has_escape(const std::string& s) { return s.find('\x1b') != std::string::npos; }

TEST(LogOutput, ColourOnlyOnATerminalWithoutNoColor) {
  for (const char* no_color : {static_cast<const char*>(nullptr), "", "1"}) {
    SCOPED_TRACE(no_color == nullptr ? "NO_COLOR unset" : std::string("NO_COLOR=") + no_color);
    const std::string file = logged_to_file(no_color);
    EXPECT_NE(file.find("plain words"), std::string::npos) << file;
    EXPECT_FALSE(has_escape(file)) << file;

    const auto terminal = logged_to_terminal(no_color);
    if (!terminal) {
      GTEST_SKIP() << "no pseudo-terminal on this system";
    }
    EXPECT_NE(terminal->find("plain words"), std::string::npos) << *terminal;
    const bool wants_colour = no_color == nullptr || *no_color == '\0';
    EXPECT_EQ(has_escape(*terminal), wants_colour) << *terminal;
  }
}

}  // namespace
}  // namespace lumivex::core
