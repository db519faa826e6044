// The main of every test program. A test that runs the plug-in on the CPU
// adapter may start the kernel cache's copy helpers, whose workers outlive
// the run that asked and belong to no one (they are the host's background
// work, made to outlast it). Here the test program adopts them (a child
// subreaper) and, once its tests have run, ends whatever of them is still
// running: a copy is only an optimisation, and the suite must leave no
// process behind. Tests that look at the helpers wait for them themselves.
#include <gtest/gtest.h>

#include <chrono>

#include "support/helper_processes.hpp"

int main(int argc, char** argv) {
  (void)lumivex::test::adopt_orphans();
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  (void)lumivex::test::end_adopted(std::chrono::seconds(0));
  return status;
}
