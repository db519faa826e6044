/*
 * Times a filter node's creation and first frame in child processes, so that each run starts with
 * nothing loaded. measure_start runs the same command repeatedly over one pair of cache folders:
 * the first run finds them empty, the later ones find what it left. Each child reaches
 * run_start_child, which prints four numbers that measure_start scans back, so both must keep the
 * same order.
 */
#include "start.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>

#include "child_process.hpp"
#include "host.hpp"

namespace lumivex::bench::side_by_side {

namespace {

using Clock = std::chrono::steady_clock;

// `self` with `args` under extra environment variables: what it printed.
std::expected<std::string, std::string> run_child(const char* self,
                                                  const std::vector<std::string>& args,
                                                  const std::map<std::string, std::string>& env) {
  auto child = run_child_process(self, args, env);
  if (!child.exited_ok) return std::unexpected("the start child failed: " + child.out);
  return child.out;
}

}  // namespace

// Errors go to stdout too, since the parent quotes the child's output in its own message.
int run_start_child(const Paths& paths, const Contender& contender, double value,
                    const lmx_denoise::Clip& noisy) {
  auto opened = open_host(paths, noisy);
  if (!opened) {
    std::printf("%s\n", opened.error().c_str());
    return 1;
  }
  auto& host = opened->host;
  VSNode* const source = opened->source;
  // Both clocks start after the host is open, so opening it is not counted.
  const double cpu_start = process_cpu_seconds();
  const auto start = Clock::now();
  auto node = contender.build(*host, source, value);
  if (!node) {
    std::printf("%s\n", node.error().c_str());
    return 1;
  }
  const auto created = Clock::now();
  const double cpu_created = process_cpu_seconds();
  auto first = host->frame(*node, 0);
  if (!first) {
    std::printf("frame 0: %s\n", first.error().c_str());
    return 1;
  }
  const auto done = Clock::now();
  // Seconds since the start, not since the previous step: 0.4 s of creation and 1.1 s for the
  // frame print as 0.4 and 1.5.
  const auto s = [&](Clock::time_point t) {
    return std::chrono::duration<double>(t - start).count();
  };
  std::printf("%.4f %.4f %.4f %.4f\n", s(created), s(done), process_cpu_seconds() - cpu_start,
              cpu_created - cpu_start);
  return 0;
}

std::expected<std::vector<StartTimes>, std::string> measure_start(
    const char* self, const std::vector<std::string>& child_args, int warm_runs) {
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("lmx-start-" + std::to_string(getpid()));
  // Leftovers under a reused process id would make the cold run warm.
  std::filesystem::remove_all(root);
  // New, empty folders for both caches: the cold run fills them as a user's
  // first run fills the real ones. (Mesa makes its folder but not its
  // parents.)
  std::filesystem::create_directories(root);
  const std::map<std::string, std::string> env = {
      {"MESA_SHADER_CACHE_DIR", (root / "mesa").string()},
      {"LUMIVEX_COMPILATION_CACHE", (root / "lumivex").string()}};
  std::vector<StartTimes> runs;
  std::string failure;
  // Run 0 is the cold one, so warm_runs = 2 makes three runs and 0 still makes one.
  for (int run = 0; run <= warm_runs && failure.empty(); ++run) {
    auto out = run_child(self, child_args, env);
    StartTimes t;
    if (!out) {
      failure = out.error();
    } else if (std::sscanf(out->c_str(), "%lf %lf %lf %lf", &t.created_s, &t.first_frame_s,
                           &t.cpu_s, &t.created_cpu_s) != 4) {
      failure = "the start child printed: " + *out;
    } else {
      runs.push_back(t);
    }
  }
  // Comes before the failure check so that both outcomes remove the folders.
  std::filesystem::remove_all(root);
  if (!failure.empty()) return std::unexpected(failure);
  return runs;
}

}  // namespace lumivex::bench::side_by_side
