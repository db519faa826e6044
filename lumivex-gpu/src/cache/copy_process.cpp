#include "cache/copy_process.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <span>
#include <string>
#include <system_error>

#include "cache/file_io.hpp"
#include "lumivex/gpu/config.hpp"
#include "lumivex/unique_fd.hpp"

namespace lumivex::gpu::detail {
namespace {

std::string errno_text(int err) { return std::generic_category().message(err); }

GpuFault unavailable(std::string why) { return GpuFault(GpuFault::Kind::Unsupported, why); }

// The library or program this code is part of: the plug-in's shared object
// when it is loaded as one, else the executable.
std::optional<std::filesystem::path> own_file() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&own_file), &info) != 0 && info.dli_fname != nullptr) {
    std::filesystem::path p = info.dli_fname;
    if (p.is_absolute()) return p;
  }
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.is_absolute()) return std::nullopt;
  return exe;
}

GpuResult<void> check_helper(const std::filesystem::path& helper) {
  struct stat st {};
  if (::stat(helper.c_str(), &st) != 0) {
    return std::unexpected(
        unavailable("\"" + helper.string() + "\" cannot be examined: " + errno_text(errno)));
  }
  if (!S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0) {
    return std::unexpected(unavailable("\"" + helper.string() + "\" is not an executable file"));
  }
  if ((st.st_uid != ::geteuid() && st.st_uid != 0) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return std::unexpected(
        unavailable("\"" + helper.string() + "\" could have been changed by another user"));
  }
  return {};
}

// A job descriptor that is not any of the three standard ones or the job's
// own number, so the helper's descriptor table can be laid out from it.
GpuResult<UniqueFd> job_descriptor(const CopyJob& job) {
  UniqueFd fd(::memfd_create("lumivex-copy-job", MFD_CLOEXEC));
  if (!fd) return fault(GpuFault::Kind::Unsupported, "no memory file: " + errno_text(errno));
  if (fd.get() <= kCopyJobFd) {
    UniqueFd high(::fcntl(fd.get(), F_DUPFD_CLOEXEC, kCopyJobFd + 1));
    if (!high) return fault(GpuFault::Kind::Unsupported, "no descriptor: " + errno_text(errno));
    fd = std::move(high);
  }
  const std::string bytes = encode_copy_job(job);
  auto written =
      write_exactly(fd.get(), std::as_bytes(std::span(bytes.data(), bytes.size())), "the copy job");
  if (!written)
    return std::unexpected(GpuFault(GpuFault::Kind::Unsupported, written.error().error.message()));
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

int prepare(SpawnSettings& s, int job_fd) {
  if (int e = posix_spawn_file_actions_init(&s.actions); e != 0) return e;
  s.actions_made = true;
  if (int e = posix_spawnattr_init(&s.attributes); e != 0) return e;
  s.attributes_made = true;
  int e = posix_spawn_file_actions_adddup2(&s.actions, job_fd, kCopyJobFd);
  if (e == 0) e = posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
  if (e == 0) e = posix_spawn_file_actions_addopen(&s.actions, 1, "/dev/null", O_WRONLY, 0);
  if (e == 0) e = posix_spawn_file_actions_adddup2(&s.actions, 1, 2);
  // Whatever the host left open without close-on-exec stays with the host.
  if (e == 0) e = posix_spawn_file_actions_addclosefrom_np(&s.actions, kCopyJobFd + 1);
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

GpuResult<void> start_copy_process(const std::filesystem::path& helper, const CopyJob& job) {
  auto job_fd = job_descriptor(job);
  if (!job_fd) return std::unexpected(job_fd.error());
  SpawnSettings settings;
  if (int e = prepare(settings, job_fd->get()); e != 0) {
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
  // The helper's first step only starts the worker and ends. A host that
  // reaps its children itself (or ignores SIGCHLD) may have taken it: then
  // there is nothing to wait for.
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return {};
}

}  // namespace lumivex::gpu::detail
