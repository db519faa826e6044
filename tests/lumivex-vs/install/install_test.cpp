// The install step as scripts/install runs it: `cmake --install --strip`
// (staged under DESTDIR, so nothing outside the test's folder is touched) puts
// liblumivex.so, and nothing else, into the configured plug-in folder, and a
// copy of the
// VapourSynth core whose own autoload folder ("plugins" beside the core
// library, as the PyPI wheel lays it out) is that folder loads the plug-in by
// itself and denoises with it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lumivex-vs/host_fixture.hpp"
#include "lumivex-vs/test_clip.hpp"

namespace lumivex::test::install {
namespace {

namespace fs = std::filesystem;

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "lmx-install-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // The folder the install step filled, below the staging root.
  fs::path staged_plugin_dir() const {
    return root_ / "stage" / fs::path(LMX_INSTALLED_PLUGIN_DIR).relative_path();
  }

  // Runs the install step; its output on failure.
  std::string install() const {
    const fs::path log = root_ / "install.log";
    const std::string command = "DESTDIR=" + quoted(root_ / "stage") + " " + quoted(LMX_CMAKE) +
                                " --install " + quoted(LMX_BUILD_DIR) +
                                " --component plugin --strip > " + quoted(log) + " 2>&1";
    if (std::system(command.c_str()) == 0) return "";
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    return "cmake --install failed: " + text.str();
  }

  // A core library of its own whose autoload folder is the installed one.
  fs::path core_with_installed_plugins() const {
    const fs::path core = root_ / "core";
    fs::create_directories(core);
    for (const auto& entry : fs::directory_iterator(LMX_VS_PACKAGE_DIR)) {
      if (entry.is_regular_file()) {
        fs::create_symlink(entry.path(), core / entry.path().filename());
      }
    }
    fs::create_directory_symlink(staged_plugin_dir(), core / "plugins");
    return core / "libvapoursynth.so.4";
  }

  fs::path root_;
};

TEST_F(InstallTest, AutoloadingCoreFindsTheInstalledPluginAndDenoisesWithIt) {
  const std::string failed = install();
  ASSERT_EQ(failed, "");
  const fs::path installed = staged_plugin_dir() / "liblumivex.so";
  ASSERT_TRUE(fs::is_regular_file(installed)) << installed;
  // The plug-in is all that is installed: nothing of it runs as a program.
  std::vector<std::string> staged;
  for (const auto& entry : fs::directory_iterator(staged_plugin_dir())) {
    staged.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(staged, std::vector<std::string>{"liblumivex.so"});

  const fs::path library = core_with_installed_plugins();
  if (!fs::exists(fs::path(LMX_VS_PACKAGE_DIR) / "libvapoursynth.so.4")) {
    LMX_MISSING("the VapourSynth core library is missing (run scripts/fetch-vapoursynth)");
  }
  // User settings could name more plug-in folders; none are read here.
  setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  auto api = host_api_from(library.c_str());
  ASSERT_TRUE(api) << api.error();
  auto core = Core::with_autoloading(*api);
  ASSERT_TRUE(core) << core.error();

  VSPlugin* plugin = (*api)->getPluginByNamespace("lmx", core->get());
  ASSERT_NE(plugin, nullptr) << "the core did not autoload " << installed;
  EXPECT_TRUE(fs::equivalent((*api)->getPluginPath(plugin), installed))
      << (*api)->getPluginPath(plugin);

  ClipSpec spec = yuv(8, 1, 1);
  auto node = call_filter(
      *core, plugin, "NLMeans", make_clip(*core, spec),
      {{"variant", std::string("fast")}, {"temporal_radius", int64_t{0}}, {"strength", 8.0}});
  if (!node && device_missing(node.error())) LMX_MISSING(node.error());
  ASSERT_TRUE(node) << node.error();
  auto frame = read_frame(*api, *node, 0);
  (*api)->freeNode(*node);
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ(frame->width, spec.width);
}

}  // namespace
}  // namespace lumivex::test::install
