#include "cache/copy_process.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <string>
#include <system_error>
#include <thread>

#include "cache/file_io.hpp"
#include "lumivex/gpu/config.hpp"
#include "lumivex/unique_fd.hpp"

namespace lumivex::gpu::cache {
namespace {

using namespace std::chrono_literals;

// The descriptors handed to the helper are first moved above the numbers
// they take there, so laying one out cannot overwrite the other.
constexpr int kFirstFreeFd = kCopyFolderFd + 1;

std::string errno_text(int err) { return std::generic_category().message(err); }

std::string quoted(const std::filesystem::path& p) { return "\"" + p.string() + "\""; }

GpuFault unavailable(std::string why) { return GpuFault(GpuFault::Kind::Unsupported, why); }

constexpr const char* kInstallTogether =
    "install the plug-in and lumivex-kernel-copy from one build (cmake --install puts the "
    "helper beside the plug-in)";

// The real file of the library or program this code is part of: the
// plug-in's shared object when it is loaded as one, else the executable. A
// plug-in loaded through a symbolic link (a plug-in folder holding links to
// where it was built or installed) has its helper beside the file the link
// leads to, not beside the link.
std::optional<std::filesystem::path> own_file() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&own_file), &info) != 0 && info.dli_fname != nullptr &&
      std::filesystem::path(info.dli_fname).is_absolute()) {
    std::error_code ec;
    auto real = std::filesystem::canonical(info.dli_fname, ec);
    if (!ec) return real;
  }
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.is_absolute()) return std::nullopt;
  return exe;
}

GpuResult<void> check_helper(const std::filesystem::path& helper) {
  struct stat st {};
  if (::stat(helper.c_str(), &st) != 0) {
    const int err = errno;
    if (err == ENOENT) {
      return std::unexpected(
          unavailable(quoted(helper) + " is not there; " + std::string(kInstallTogether)));
    }
    return std::unexpected(unavailable(quoted(helper) + " cannot be examined: " + errno_text(err)));
  }
  if (!S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0) {
    return std::unexpected(unavailable(quoted(helper) + " is not an executable file; " +
                                       std::string(kInstallTogether)));
  }
  if ((st.st_uid != ::geteuid() && st.st_uid != 0) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return std::unexpected(unavailable(
        quoted(helper) +
        " could have been changed by another user, so it is not run; give it to this user or "
        "to root and close it to writes by others (chmod go-w)"));
  }
  return {};
}

// A descriptor for the helper's table: a duplicate at kFirstFreeFd or
// above, closed on exec (the spawn's actions lay it out).
GpuResult<UniqueFd> above_helper_fds(int fd) {
  UniqueFd high(::fcntl(fd, F_DUPFD_CLOEXEC, kFirstFreeFd));
  if (!high) return fault(GpuFault::Kind::Unsupported, "no descriptor: " + errno_text(errno));
  return high;
}

GpuResult<UniqueFd> job_descriptor(const CopyJob& job) {
  UniqueFd memory(::memfd_create("lumivex-copy-job", MFD_CLOEXEC));
  if (!memory) return fault(GpuFault::Kind::Unsupported, "no memory file: " + errno_text(errno));
  auto fd = above_helper_fds(memory.get());
  if (!fd) return fd;
  const std::string bytes = encode_copy_job(job);
  auto written = write_exactly(fd->get(), std::as_bytes(std::span(bytes.data(), bytes.size())),
                               "the copy job");
  if (!written) {
    return std::unexpected(GpuFault(GpuFault::Kind::Unsupported, written.error().error.message()));
  }
  return fd;
}

struct SpawnSettings {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  bool actions_made = false;
  bool attributes_made = false;
  ~SpawnSettings() {
    if (actions_made) posix_spawn_file_actions_destroy(&actions);
    if (attributes_made) posix_spawnattr_destroy(&attributes);
  }
};

int prepare(SpawnSettings& s, int job_fd, int folder_fd, int lock_fd) {
  if (int e = posix_spawn_file_actions_init(&s.actions); e != 0) return e;
  s.actions_made = true;
  if (int e = posix_spawnattr_init(&s.attributes); e != 0) return e;
  s.attributes_made = true;
  int e = posix_spawn_file_actions_adddup2(&s.actions, job_fd, kCopyJobFd);
  if (e == 0) e = posix_spawn_file_actions_adddup2(&s.actions, lock_fd, kCopyLockFd);
  if (e == 0) e = posix_spawn_file_actions_adddup2(&s.actions, folder_fd, kCopyFolderFd);
  if (e == 0) e = posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
  if (e == 0) e = posix_spawn_file_actions_addopen(&s.actions, 1, "/dev/null", O_WRONLY, 0);
  if (e == 0) e = posix_spawn_file_actions_adddup2(&s.actions, 1, 2);
  // Whatever the host left open without close-on-exec stays with the host.
  if (e == 0) e = posix_spawn_file_actions_addclosefrom_np(&s.actions, kFirstFreeFd);
  // The host's working directory would stay in use for the helper's life.
  if (e == 0) e = posix_spawn_file_actions_addchdir_np(&s.actions, "/");
  if (e != 0) return e;
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  e = posix_spawnattr_setsigdefault(&s.attributes, &all);
  if (e == 0) e = posix_spawnattr_setsigmask(&s.attributes, &none);
  if (e == 0) {
    e = posix_spawnattr_setflags(
        &s.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
  }
  return e;
}

// The first step's verdict, from its exit status.
GpuResult<HelperStart> verdict(const std::filesystem::path& helper, int status) {
  if (WIFEXITED(status)) {
    switch (WEXITSTATUS(status)) {
      case kHelperStarted:
        return HelperStart::Started;
      case kHelperNotAJob:
      case kHelperOtherBuild:
        return std::unexpected(unavailable(quoted(helper) +
                                           " belongs to another build of lumivex and refused "
                                           "the job; " +
                                           std::string(kInstallTogether)));
      case kHelperNoWorker:
        return std::unexpected(unavailable(quoted(helper) +
                                           " could not start its worker: the system has no "
                                           "process to spare"));
      default:
        return std::unexpected(unavailable(quoted(helper) + " could not run (exit status " +
                                           std::to_string(WEXITSTATUS(status)) + "); " +
                                           std::string(kInstallTogether)));
    }
  }
  return std::unexpected(unavailable(quoted(helper) + " was ended by signal " +
                                     std::to_string(WTERMSIG(status)) + " as it started"));
}

}  // namespace

GpuResult<std::filesystem::path> copy_helper() {
  std::filesystem::path helper;
  if (const auto& configured = runtime_config().kernel_copy_helper) {
    helper = *configured;
  } else {
    auto own = own_file();
    if (!own) return std::unexpected(unavailable("this library's own file cannot be found"));
    helper = own->parent_path() / kCopyHelperName;
  }
  if (auto ok = check_helper(helper); !ok) return std::unexpected(ok.error());
  return helper;
}

GpuResult<HelperStart> start_copy_process(const std::filesystem::path& helper, const CopyJob& job,
                                          int folder_fd, int lock_fd,
                                          std::chrono::milliseconds wait) {
  auto job_fd = job_descriptor(job);
  if (!job_fd) return std::unexpected(job_fd.error());
  auto lock = above_helper_fds(lock_fd);
  if (!lock) return std::unexpected(lock.error());
  auto folder = above_helper_fds(folder_fd);
  if (!folder) return std::unexpected(folder.error());
  SpawnSettings settings;
  if (int e = prepare(settings, job_fd->get(), folder->get(), lock->get()); e != 0) {
    return fault(GpuFault::Kind::Unsupported, "cannot prepare the copy helper: " + errno_text(e));
  }
  const std::string path = helper.string();
  char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(kCopyHelperVerb), nullptr};
  char* envp[] = {nullptr};
  pid_t pid = -1;
  if (int e = posix_spawn(&pid, path.c_str(), &settings.actions, &settings.attributes, argv, envp);
      e != 0) {
    return fault(GpuFault::Kind::Unsupported, "cannot start \"" + path + "\": " + errno_text(e));
  }
  // The first step only reads the job and starts the worker: milliseconds.
  // Past the wait it is left to end by itself (it stays a zombie of this
  // process until the process ends, which costs nothing but its entry).
  const auto until = std::chrono::steady_clock::now() + wait;
  std::chrono::milliseconds pause = 1ms;
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) return verdict(helper, status);
    // A host that reaps its children itself (or ignores SIGCHLD) may have
    // taken it: then there is nothing to learn.
    if (ended < 0 && errno != EINTR) return HelperStart::Started;
    if (std::chrono::steady_clock::now() >= until) return HelperStart::NotWaitedFor;
    std::this_thread::sleep_for(pause);
    pause = std::min(2 * pause, std::chrono::milliseconds(20));
  }
}

}  // namespace lumivex::gpu::cache
