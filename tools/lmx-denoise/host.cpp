#include "host.hpp"

#include <dlfcn.h>

#include <charconv>
#include <cstring>
#include <map>

namespace lmx_denoise {
namespace {

struct MemorySource {
  const Clip* clip;
  VSVideoFormat format;
};

const VSFrame* VS_CC source_frame(int n, int reason, void* data, void**, VSFrameContext*,
                                  VSCore* core, const VSAPI* api) noexcept {
  if (reason != arInitial) return nullptr;
  const auto* src = static_cast<const MemorySource*>(data);
  const Clip& clip = *src->clip;
  VSFrame* frame =
      api->newVideoFrame(&src->format, clip.format.width, clip.format.height, nullptr, core);
  const Frame& planes = clip.frames[static_cast<size_t>(n)];
  for (int p = 0; p < src->format.numPlanes; ++p) {
    const size_t row =
        static_cast<size_t>(api->getFrameWidth(frame, p)) * src->format.bytesPerSample;
    uint8_t* dst = api->getWritePtr(frame, p);
    for (int y = 0; y < api->getFrameHeight(frame, p); ++y) {
      std::memcpy(dst + y * api->getStride(frame, p),
                  planes[static_cast<size_t>(p)].data() + y * row, row);
    }
  }
  VSMap* props = api->getFramePropertiesRW(frame);
  api->mapSetInt(props, "_DurationNum", clip.format.fps_den, maReplace);
  api->mapSetInt(props, "_DurationDen", clip.format.fps_num, maReplace);
  return frame;
}

void VS_CC source_free(void* data, VSCore*, const VSAPI*) noexcept {
  delete static_cast<MemorySource*>(data);
}

// name -> type ("int", "float", "data", ...) from a registered argument string.
std::map<std::string, std::string> argument_types(const char* args) {
  std::map<std::string, std::string> types;
  std::string_view rest(args);
  while (!rest.empty()) {
    const size_t end = rest.find(';');
    const std::string_view entry = rest.substr(0, end);
    const size_t colon = entry.find(':');
    if (colon != std::string_view::npos) {
      const std::string_view type = entry.substr(colon + 1, entry.find(':', colon + 1) - colon - 1);
      types[std::string(entry.substr(0, colon))] = std::string(type);
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return types;
}

}  // namespace

std::expected<std::unique_ptr<Host>, std::string> Host::open(const std::string& core_library,
                                                             const std::string& plugin_path) {
  // Kept loaded for the life of the process: the core's threads run its code.
  void* lib = dlopen(core_library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return std::unexpected("cannot load " + core_library + ": " + dlerror());
  auto get_api = reinterpret_cast<VSGetVapourSynthAPI>(dlsym(lib, "getVapourSynthAPI"));
  if (get_api == nullptr) return std::unexpected(core_library + " has no getVapourSynthAPI");
  const VSAPI* api = get_api(VS_MAKE_VERSION(4, 0));
  if (api == nullptr) return std::unexpected(core_library + " does not offer API version 4.0");
  VSCore* core = api->createCore(ccfDisableAutoLoading);
  if (core == nullptr) return std::unexpected(std::string("the host could not create a core"));
  std::unique_ptr<Host> host(new Host(api, core, nullptr));
  VSPlugin* std_plugin = api->getPluginByID("com.vapoursynth.std", core);
  VSMap* args = api->createMap();
  api->mapSetData(args, "path", plugin_path.c_str(), -1, dtUtf8, maAppend);
  VSMap* out = api->invoke(std_plugin, "LoadPlugin", args);
  api->freeMap(args);
  const char* error = api->mapGetError(out);
  std::string message = error ? error : "";
  api->freeMap(out);
  if (!message.empty()) return std::unexpected(message);
  host->plugin_ = api->getPluginByNamespace("lmx", core);
  if (host->plugin_ == nullptr) return std::unexpected(plugin_path + " has no namespace lmx");
  return host;
}

Host::~Host() {
  for (VSNode* node : nodes_) api_->freeNode(node);
  api_->freeCore(core_);
}

std::string Host::version() const {
  VSCoreInfo info;
  api_->getCoreInfo(core_, &info);
  return info.versionString;
}

std::expected<VSNode*, std::string> Host::source(const Clip& clip) {
  const ClipFormat& f = clip.format;
  auto src = std::make_unique<MemorySource>();
  src->clip = &clip;
  if (!api_->queryVideoFormat(&src->format, f.gray ? cfGray : cfYUV, stInteger, f.bits,
                              f.gray ? 0 : f.ss_w, f.gray ? 0 : f.ss_h, core_)) {
    return std::unexpected(std::string("the host has no format for the clip"));
  }
  VSVideoInfo vi{};
  vi.format = src->format;
  vi.fpsNum = f.fps_num;
  vi.fpsDen = f.fps_den;
  vi.width = f.width;
  vi.height = f.height;
  vi.numFrames = static_cast<int>(clip.frames.size());
  VSNode* node = api_->createVideoFilter2("MemorySource", &vi, source_frame, source_free,
                                          fmParallel, nullptr, 0, src.release(), core_);
  if (node == nullptr) return std::unexpected(std::string("the host refused the source clip"));
  return node;
}

std::expected<VSNode*, std::string> Host::call(const std::string& function, VSNode* clip,
                                               const std::vector<std::string>& key_values) {
  VSPluginFunction* fn = api_->getPluginFunctionByName(function.c_str(), plugin_);
  if (fn == nullptr) {
    api_->freeNode(clip);
    return std::unexpected("lmx has no function " + function);
  }
  const auto types = argument_types(api_->getPluginFunctionArguments(fn));
  VSMap* in = api_->createMap();
  api_->mapConsumeNode(in, "clip", clip, maAppend);
  for (const std::string& kv : key_values) {
    const size_t eq = kv.find('=');
    const std::string key = kv.substr(0, eq);
    const auto type = types.find(key);
    if (eq == std::string::npos || type == types.end() || key == "clip") {
      api_->freeMap(in);
      return std::unexpected("'" + kv + "' is not key=value with a key of lmx." + function);
    }
    const std::string value = kv.substr(eq + 1);
    const char* first = value.data();
    const char* last = value.data() + value.size();
    if (type->second == "int") {
      int64_t v = 0;
      auto [end, ec] = std::from_chars(first, last, v);
      if (ec != std::errc() || end != last) {
        api_->freeMap(in);
        return std::unexpected(key + " needs an integer, got '" + value + "'");
      }
      api_->mapSetInt(in, key.c_str(), v, maAppend);
    } else if (type->second == "float") {
      char* end = nullptr;
      const double v = std::strtod(value.c_str(), &end);
      if (value.empty() || end != value.c_str() + value.size()) {
        api_->freeMap(in);
        return std::unexpected(key + " needs a number, got '" + value + "'");
      }
      api_->mapSetFloat(in, key.c_str(), v, maAppend);
    } else {
      api_->mapSetData(in, key.c_str(), value.data(), static_cast<int>(value.size()), dtUtf8,
                       maAppend);
    }
  }
  VSMap* out = api_->invoke(plugin_, function.c_str(), in);
  api_->freeMap(in);
  if (const char* error = api_->mapGetError(out)) {
    std::string message = error;
    api_->freeMap(out);
    return std::unexpected(message);
  }
  int err = 0;
  VSNode* node = api_->mapGetNode(out, "clip", 0, &err);
  api_->freeMap(out);
  if (node == nullptr) return std::unexpected(std::string("lmx." + function + " returned no clip"));
  nodes_.push_back(node);
  return node;
}

std::expected<Frame, std::string> Host::frame(VSNode* node, int n) {
  char error[1024] = {};
  const VSFrame* f = api_->getFrame(n, node, error, sizeof error);
  if (f == nullptr) return std::unexpected(std::string(error));
  const VSVideoFormat* format = api_->getVideoFrameFormat(f);
  Frame out;
  for (int p = 0; p < format->numPlanes; ++p) {
    const size_t row = static_cast<size_t>(api_->getFrameWidth(f, p)) * format->bytesPerSample;
    const int height = api_->getFrameHeight(f, p);
    std::vector<uint8_t> plane(row * static_cast<size_t>(height));
    const uint8_t* src = api_->getReadPtr(f, p);
    for (int y = 0; y < height; ++y) {
      std::memcpy(plane.data() + y * row, src + y * api_->getStride(f, p), row);
    }
    out.push_back(std::move(plane));
  }
  api_->freeFrame(f);
  return out;
}

}  // namespace lmx_denoise
