// The real VapourSynth core in tests: its C API loaded from the unpacked wheel,
// cores and maps owned by move-only values, the lumivex plug-in loaded into a
// core, and the host's error texts read back.
//
// Owns: HostApi, Core, Map, load_plugin and the HostTest fixture. Depends on:
// the host's API v4 header and GoogleTest; never on lumivex libraries (the
// plug-in is reached only through the host, as a script reaches it). Thread
// safety: host_api() may be called from any thread and loads the library once;
// Core and Map follow the host's rules (a map belongs to one thread at a time;
// a core is freed only after every node and frame of it is released).
#pragma once

#include <VapourSynth4.h>

#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "support/require.hpp"

namespace lumivex::test {

// Paths fixed at build time.
const char* core_library_path();  // the wheel's libvapoursynth.so.4
const char* plugin_path();        // the built liblumivex.so

// The host's API table from the core library, loaded once per process and kept
// loaded until the process ends. Fails with a text when the library or its
// entry point is missing or the library refuses API version 4.0.
std::expected<const VSAPI*, std::string> host_api();
// The same from another copy of the core library; each call loads it again.
std::expected<const VSAPI*, std::string> host_api_from(const char* core_library);

// An owned VSMap.
class Map {
 public:
  explicit Map(const VSAPI* api) : api_(api), map_(api->createMap()) {}
  // Takes ownership of a map the host returned.
  Map(const VSAPI* api, VSMap* adopted) : api_(api), map_(adopted) {}
  Map(Map&& other) noexcept : api_(other.api_), map_(std::exchange(other.map_, nullptr)) {}
  Map& operator=(Map&&) = delete;
  Map(const Map&) = delete;
  ~Map() {
    if (map_ != nullptr) api_->freeMap(map_);
  }

  VSMap* get() const { return map_; }
  // The error text set on the map, if any.
  std::optional<std::string> error() const;

 private:
  const VSAPI* api_;
  VSMap* map_;
};

// An owned VSCore. Release every node, frame and function of the core before
// it is destroyed.
class Core {
 public:
  // `flags` are VSCoreCreationFlags. Autoloading of user plug-ins is always
  // off, so only what a test loads is there.
  static std::expected<Core, std::string> create(const VSAPI* api, int flags = 0);
  // A core that loads the plug-ins of its autoload folders, as a script's does.
  static std::expected<Core, std::string> with_autoloading(const VSAPI* api);

  Core(Core&& other) noexcept : api_(other.api_), core_(std::exchange(other.core_, nullptr)) {}
  Core& operator=(Core&&) = delete;
  Core(const Core&) = delete;
  ~Core() {
    if (core_ != nullptr) api_->freeCore(core_);
  }

  VSCore* get() const { return core_; }
  const VSAPI* api() const { return api_; }

 private:
  Core(const VSAPI* api, VSCore* core) : api_(api), core_(core) {}
  const VSAPI* api_;
  VSCore* core_;
};

// Loads a plug-in file into the core the way a script does
// (std.LoadPlugin), then finds it by namespace. Fails with the host's text.
std::expected<VSPlugin*, std::string> load_plugin(const Core& core, const char* path,
                                                  const char* plugin_namespace);

// Calls a function of a plug-in. The result map holds the outputs or the
// host's error text.
Map invoke(const Core& core, VSPlugin* plugin, const char* function, const Map& args);

// A test with the host's API and a fresh core with nothing loaded into it. A
// missing core library skips the test (fails it under CI=true).
class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override;

  const VSAPI* api() const { return api_; }
  const Core& core() const { return *core_; }

 private:
  const VSAPI* api_ = nullptr;
  std::optional<Core> core_;
};

// A CoreTest with the lumivex plug-in loaded into the core; a plug-in that
// does not load fails the test.
class HostTest : public CoreTest {
 protected:
  void SetUp() override;

  VSPlugin* plugin() const { return plugin_; }

 private:
  VSPlugin* plugin_ = nullptr;
};

}  // namespace lumivex::test
