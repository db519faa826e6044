/*
 * Holds callbacks in one function-local list until a single call drains it.
 */
#include "support/program_end.hpp"

#include <utility>
#include <vector>

namespace lumivex::test {
namespace {

std::vector<std::function<void()>>& releases() {
  static std::vector<std::function<void()>> r;
  return r;
}

}  // namespace

void release_at_program_end(std::function<void()> release) {
  releases().push_back(std::move(release));
}

void run_program_end_releases() {
  // Emptied first, so a release may add another without disturbing this loop.
  std::vector<std::function<void()>> taken = std::exchange(releases(), {});
  for (auto it = taken.rbegin(); it != taken.rend(); ++it) (*it)();
}

}  // namespace lumivex::test
