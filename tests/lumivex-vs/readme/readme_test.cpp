// The README as a user reads it: its example scripts run as written through
// the real VapourSynth core and the plug-in, each on a noisy photograph clip
// in place of the script's source, and must denoise it; what they leave in
// the cache folder is what the README's line that clears the caches removes;
// the source plug-in they call is one the install steps install; each
// filter's argument table has one filled row per argument the filter
// registers, of the type it registers, and no row for an argument it does not
// take. The scripts' text must also be Python, as python3 reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "clip.hpp"
#include "host.hpp"
#include "lumivex-vs/host_fixture.hpp"
#include "readme_text.hpp"
#include "support/require.hpp"
#include "synth.hpp"

namespace lumivex::test::readme {
namespace {

namespace fs = std::filesystem;

std::string readme() {
  std::ifstream in(LMX_README);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The cache folder of this process, one of the test's own (below the build
// folder, so it stays warm between runs) with nothing else to say where the
// caches go: the defaults the README describes, as a user has them.
class ReadmeCacheHome : public ::testing::Environment {
 public:
  void SetUp() override {
    fs::create_directories(LMX_README_CACHE_HOME);
    fs::permissions(LMX_README_CACHE_HOME, fs::perms::owner_all, fs::perm_options::replace);
    setenv("XDG_CACHE_HOME", LMX_README_CACHE_HOME, 1);
    for (const char* name :
         {"LUMIVEX_COMPILATION_CACHE", "MESA_SHADER_CACHE_DIR", "MESA_SHADER_CACHE_DISABLE"}) {
      unsetenv(name);
    }
  }
};
const auto* const kCacheHome = ::testing::AddGlobalTestEnvironment(new ReadmeCacheHome);

// The PyPI package whose wheel puts the source plug-in of a namespace into
// the VapourSynth wheel's plug-in folder, where the core loads it by itself.
const std::map<std::string, std::string> kSourcePackages = {
    {"bs", "vapoursynth-bestsource"},
};

bool device_missing(const std::string& error) {
  return error.find("no accelerator from the priority list is available") != std::string::npos;
}

// Whether python3 parses the text (the reader here is narrower than Python,
// so it could pass what Python refuses).
std::string python_refusal(const std::string& source) {
  std::string name = (fs::temp_directory_path() / "lmx-readme-XXXXXX").string();
  const int fd = mkstemp(name.data());
  if (fd < 0) return "cannot make a temporary file";
  close(fd);
  const char* path = name.c_str();
  std::ofstream(path) << source;
  const std::string command =
      std::string("python3 -c 'import ast, sys; ast.parse(open(sys.argv[1]).read())' ") + path +
      " 2>&1";
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    if (pclose(pipe) == 0) output.clear();
  } else {
    output = "cannot run python3";
  }
  std::remove(path);
  return output;
}

TEST(ReadmeExamples, RunAsWrittenAndDenoise) {
  const auto examples = read_examples(readme());
  ASSERT_TRUE(examples) << examples.error();
  ASSERT_GE(examples->size(), 3u) << "the quick, default and best-quality scripts";

  const char* data = std::getenv("LUMIVEX_TEST_DATA");
  const fs::path photo = fs::path(data != nullptr ? data : "") / "kodak" / "kodim05.ppm";
  if (!fs::exists(photo)) LMX_MISSING("no photograph at " + photo.string());
  lmx_denoise::SynthOptions synth;
  synth.image = photo;
  synth.width = 128;
  synth.height = 96;
  synth.frames = 12;
  auto clip = lmx_denoise::make_synthetic(synth);
  ASSERT_TRUE(clip) << clip.error();
  const double before = lmx_denoise::psnr(clip->clean, clip->noisy, 0, 0);

  auto host = lmx_denoise::Host::open(core_library_path(), plugin_path());
  if (!host) LMX_MISSING(host.error());
  for (const Example& example : *examples) {
    SCOPED_TRACE(example.source);
    EXPECT_EQ(python_refusal(example.source), "");
    std::map<std::string, VSNode*> clips;
    VSNode* output = nullptr;
    int filters = 0;
    for (const Statement& st : example.statements) {
      if (st.is_output()) {
        ASSERT_TRUE(clips.contains(st.target)) << st.target << " is output before it is made";
        output = clips[st.target];
        continue;
      }
      if (st.space != "lmx") {
        // The user's source, which this test replaces by its own clip.
        for (const std::string& p : st.positional) {
          ASSERT_FALSE(clips.contains(p)) << "only a source may call another namespace";
        }
        auto source = (*host)->source(clip->noisy);
        ASSERT_TRUE(source) << source.error();
        clips[st.target] = *source;
        continue;
      }
      ASSERT_EQ(st.positional.size(), 1u) << "lmx." << st.function << " takes the clip";
      ASSERT_TRUE(clips.contains(st.positional[0])) << st.positional[0] << " is not a clip";
      std::vector<std::string> key_values;
      for (const auto& [key, value] : st.keywords) key_values.push_back(key + "=" + value);
      auto node = (*host)->call(st.function, clips[st.positional[0]], key_values);
      if (!node && device_missing(node.error())) LMX_MISSING(node.error());
      ASSERT_TRUE(node) << node.error();
      clips[st.target] = *node;
      ++filters;
    }
    ASSERT_GT(filters, 0);
    ASSERT_NE(output, nullptr) << "the script outputs nothing";
    auto frames = (*host)->frames(output, 0, synth.frames, 4);
    ASSERT_TRUE(frames) << frames.error();
    lmx_denoise::Clip denoised{clip->noisy.format, std::move(*frames)};
    const double after = lmx_denoise::psnr(clip->clean, denoised, 0, 0);
    EXPECT_GT(after - before, 1.5)
        << "luma PSNR " << before << " dB before, " << after << " dB after";
  }

  // What the examples left in the cache folder (~/.cache as the README writes
  // it) is what its line that clears the caches removes, lumivex's own cache
  // among it.
  std::set<std::string> cleared;
  for (const std::string& command : read_shell_commands(readme(), "## Caches")) {
    if (!command.starts_with("rm -rf ")) continue;
    std::istringstream paths(command.substr(7));
    std::string path;
    while (paths >> path) {
      if (path.starts_with("~/.cache/")) cleared.insert(path.substr(9));
    }
  }
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(LMX_README_CACHE_HOME)) {
    left.insert(entry.path().filename().string());
  }
  EXPECT_TRUE(left.contains("lumivex")) << ::testing::PrintToString(left);
  // A path ending in "*" clears every name it begins.
  const auto is_cleared = [&](const std::string& name) {
    return std::ranges::any_of(cleared, [&](const std::string& path) {
      return path == name ||
             (path.ends_with('*') && name.starts_with(path.substr(0, path.size() - 1)));
    });
  };
  for (const std::string& name : left) {
    EXPECT_TRUE(is_cleared(name)) << "the examples left ~/.cache/" << name
                                  << ", which the README's \"rm -rf\" line of "
                                  << "\"Caches\" does not clear: "
                                  << ::testing::PrintToString(cleared);
  }
}

// A user who followed "Install" has the source plug-in every example calls.
TEST(ReadmeExamples, TheirSourcePluginIsInstalledByTheInstallSteps) {
  const std::string text = readme();
  const auto examples = read_examples(text);
  ASSERT_TRUE(examples) << examples.error();
  const auto install = read_shell_commands(text, "## Install");
  ASSERT_FALSE(install.empty()) << "no install commands";
  const auto vapoursynth = std::ranges::find(install, "pip install vapoursynth");
  ASSERT_NE(vapoursynth, install.end()) << ::testing::PrintToString(install);
  for (const Example& example : *examples) {
    for (const Statement& st : example.statements) {
      if (st.is_output() || st.space == "lmx") continue;
      SCOPED_TRACE("core." + st.space + "." + st.function);
      const auto package = kSourcePackages.find(st.space);
      ASSERT_NE(package, kSourcePackages.end())
          << "no package known for the namespace " << st.space;
      const auto installed = std::ranges::find(install, "pip install " + package->second);
      EXPECT_NE(installed, install.end()) << ::testing::PrintToString(install);
      EXPECT_GT(installed, vapoursynth) << "installed before VapourSynth's wheel";
    }
  }
}

// A registered argument string as name -> type ("clip" for vnode, "text"
// for data, as the README names them).
std::map<std::string, std::string> registered(const std::string& args) {
  std::map<std::string, std::string> out;
  std::istringstream entries(args);
  std::string entry;
  while (std::getline(entries, entry, ';')) {
    const size_t colon = entry.find(':');
    if (colon == std::string::npos) continue;
    std::string type = entry.substr(colon + 1, entry.find(':', colon + 1) - colon - 1);
    if (type == "vnode") type = "clip";
    if (type == "data") type = "text";
    out[entry.substr(0, colon)] = type;
  }
  return out;
}

TEST(ReadmeArguments, EveryRegisteredArgumentHasAFilledRowAndNoOtherRowIsThere) {
  auto host = lmx_denoise::Host::open(core_library_path(), plugin_path());
  if (!host) LMX_MISSING(host.error());
  const std::string text = readme();
  for (const std::string function : {"NLMeans", "NL4D"}) {
    SCOPED_TRACE(function);
    auto args = (*host)->arguments(function);
    ASSERT_TRUE(args) << args.error();
    const auto types = registered(*args);
    const auto rows = read_argument_rows(text, "### " + function + " arguments");
    for (const auto& [name, type] : types) {
      SCOPED_TRACE(name);
      const auto row = rows.find(name);
      ASSERT_NE(row, rows.end()) << "no row for " << name;
      // type, default, range, units, what it does
      ASSERT_EQ(row->second.size(), 5u);
      EXPECT_EQ(row->second[0], type);
      EXPECT_FALSE(row->second[1].empty()) << "default";
      EXPECT_FALSE(row->second[2].empty()) << "range";
      EXPECT_FALSE(row->second[4].empty()) << "what it does";
    }
    for (const auto& [name, cells] : rows) {
      EXPECT_TRUE(types.contains(name)) << "a row for " << name << ", which is not an argument";
    }
  }
}

}  // namespace
}  // namespace lumivex::test::readme
