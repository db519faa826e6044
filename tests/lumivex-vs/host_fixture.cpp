/*
 * Turns a core library on disk into a working test host: the library yields the API table, the
 * table creates a core, and the core loads the plug-in. Each step that can fail hands back a text
 * instead of throwing, and the fixtures turn that text into a skip or a failure. HostTest builds
 * on the core that CoreTest sets up, so the order of the two SetUp steps matters.
 */
#include "lumivex-vs/host_fixture.hpp"

#include <dlfcn.h>

#include <filesystem>

namespace lumivex::test {

const char* core_library_path() { return LMX_VS_CORE_LIBRARY; }
const char* plugin_path() { return LMX_PLUGIN_PATH; }

std::expected<const VSAPI*, std::string> host_api_from(const char* path) {
  if (!std::filesystem::exists(path)) {
    return std::unexpected(std::string("VapourSynth core library not found at ") + path +
                           " (run scripts/fetch-vapoursynth)");
  }
  // Kept loaded for the life of the process: cores own threads that run the
  // library's code until they are freed.
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    return std::unexpected(std::string("cannot load ") + path + ": " + dlerror());
  }
  auto get_api = reinterpret_cast<VSGetVapourSynthAPI>(dlsym(handle, "getVapourSynthAPI"));
  if (get_api == nullptr) {
    return std::unexpected(std::string(path) + " has no getVapourSynthAPI");
  }
  const VSAPI* api = get_api(VAPOURSYNTH_API_VERSION);
  if (api == nullptr) {
    return std::unexpected(std::string(path) + " does not offer API version 4.0");
  }
  return api;
}

std::expected<const VSAPI*, std::string> host_api() {
  // A failed first load is kept as well: later calls return the same error text without trying
  // again.
  static const std::expected<const VSAPI*, std::string> loaded = host_api_from(core_library_path());
  return loaded;
}

std::optional<std::string> Map::error() const {
  const char* text = api_->mapGetError(map_);
  if (text == nullptr) return std::nullopt;
  // Copied because the text belongs to the map, which may be freed before the caller reads it.
  return std::string(text);
}

std::expected<Core, std::string> Core::create(const VSAPI* api, int flags) {
  // The flag is OR-ed in, so no value of `flags` can turn autoloading back on; the default 0
  // becomes ccfDisableAutoLoading alone.
  VSCore* core = api->createCore(flags | ccfDisableAutoLoading);
  if (core == nullptr) return std::unexpected(std::string("the host could not create a core"));
  return Core(api, core);
}

std::expected<Core, std::string> Core::with_autoloading(const VSAPI* api) {
  VSCore* core = api->createCore(0);
  if (core == nullptr) return std::unexpected(std::string("the host could not create a core"));
  return Core(api, core);
}

Map invoke(const Core& core, VSPlugin* plugin, const char* function, const Map& args) {
  const VSAPI* api = core.api();
  Map result(api, api->invoke(plugin, function, args.get()));
  // A null result becomes an empty map carrying an error, so callers can use error() without
  // checking for null first.
  if (result.get() == nullptr) {
    Map empty(api);
    api->mapSetError(empty.get(), "the host's invoke returned no map");
    return empty;
  }
  return result;
}

std::expected<VSPlugin*, std::string> load_plugin(const Core& core, const char* path,
                                                  const char* plugin_namespace) {
  const VSAPI* api = core.api();
  VSPlugin* std_plugin = api->getPluginByID("com.vapoursynth.std", core.get());
  if (std_plugin == nullptr) return std::unexpected(std::string("the core has no std plug-in"));
  Map args(api);
  // The length -1 makes the host measure the null-terminated path itself.
  api->mapSetData(args.get(), "path", path, -1, dtUtf8, maAppend);
  Map out = invoke(core, std_plugin, "LoadPlugin", args);
  if (auto error = out.error()) return std::unexpected(*error);
  VSPlugin* plugin = api->getPluginByNamespace(plugin_namespace, core.get());
  if (plugin == nullptr) {
    return std::unexpected(std::string(path) + " loaded, but no plug-in has the namespace " +
                           plugin_namespace);
  }
  return plugin;
}

void CoreTest::SetUp() {
  auto api = host_api();
  if (!api) LMX_MISSING(api.error());
  api_ = *api;
  auto core = Core::create(api_);
  ASSERT_TRUE(core) << core.error();
  // Core has no move assignment, so it is move-constructed in place; the emptied source then frees
  // nothing.
  core_.emplace(std::move(*core));
}

void HostTest::SetUp() {
  CoreTest::SetUp();
  // A return inside CoreTest::SetUp does not end this function, and without a core, core() would
  // dereference an empty optional.
  if (IsSkipped() || HasFatalFailure()) return;
  auto plugin = load_plugin(core(), plugin_path(), "lmx");
  ASSERT_TRUE(plugin) << plugin.error();
  plugin_ = *plugin;
}

}  // namespace lumivex::test
