// The plug-in as the real host sees it: loaded from its file into a core and
// found under its namespace with its identity.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "lumivex-vs/host_fixture.hpp"

namespace lumivex::test {
namespace {

class PluginLoadTest : public HostTest {};

TEST_F(PluginLoadTest, IsFoundByNamespaceWithItsIdentity) {
  ASSERT_NE(plugin(), nullptr);
  EXPECT_STREQ(api()->getPluginNamespace(plugin()), "lmx");
  EXPECT_STREQ(api()->getPluginID(plugin()), "com.lumivex.lmx");
  EXPECT_STREQ(api()->getPluginName(plugin()), "lumivex");
  EXPECT_EQ(api()->getPluginVersion(plugin()), 1);
  EXPECT_EQ(api()->getPluginByID("com.lumivex.lmx", core().get()), plugin());
}

TEST_F(PluginLoadTest, HostRecordsTheBuiltFile) {
  const char* path = api()->getPluginPath(plugin());
  ASSERT_NE(path, nullptr);
  EXPECT_TRUE(std::filesystem::equivalent(path, plugin_path())) << path;
}

// Each core calls the entry point again; the identity must not depend on
// state left by an earlier core of the same process.
TEST_F(PluginLoadTest, LoadsIntoAFurtherCoreOfTheSameProcess) {
  auto second = Core::create(api());
  ASSERT_TRUE(second) << second.error();
  auto plugin = load_plugin(*second, plugin_path(), "lmx");
  ASSERT_TRUE(plugin) << plugin.error();
  EXPECT_STREQ(api()->getPluginID(*plugin), "com.lumivex.lmx");
  EXPECT_EQ(api()->getPluginVersion(*plugin), 1);
}

TEST(PluginLoad, AMissingFileIsReportedAsTheHostsError) {
  auto api = host_api();
  if (!api) LMX_MISSING(api.error());
  auto core = Core::create(*api);
  ASSERT_TRUE(core) << core.error();
  auto missing = std::filesystem::path(plugin_path()).parent_path() / "no-such-plugin.so";
  auto plugin = load_plugin(*core, missing.c_str(), "lmx");
  ASSERT_FALSE(plugin);
  EXPECT_NE(plugin.error().find("no-such-plugin.so"), std::string::npos) << plugin.error();
}

}  // namespace
}  // namespace lumivex::test
