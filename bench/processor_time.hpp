// Processor time of the whole process, the figure that holds when other work
// shares the machine: benchmarks print frames or passes per processor second
// beside the clock's.
//
// Owns: processor_seconds. Depends on: POSIX getrusage only. Thread safety:
// a pure read of the process's counters.
#pragma once

#include <sys/resource.h>

namespace lumivex::bench {

// Processor seconds, user and system, of every thread of the process so far.
inline double processor_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

}  // namespace lumivex::bench
