/*
 * Runs a VapourSynth core inside this process, so plug-in functions can be called on clips held in
 * memory. Opening loads the core library, creates a core and loads the plug-in; a clip then
 * becomes a source node, calls turn nodes into new nodes, and frames are pulled from a node singly
 * or several at a time. The host keeps each node it hands out in a list and frees what is left
 * there before the core. Failures come back as text in std::expected. Asynchronous frames arrive
 * through a callback that shares a mutex-guarded record with the waiting caller.
 */
#include "host.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

namespace lmx_denoise {
namespace {

struct MemorySource {
  // Borrowed, not copied: the clip must outlive every use of the node made from it.
  const Clip* clip;
  VSVideoFormat format;
};

const VSFrame* VS_CC source_frame(int n, int reason, void* data, void**, VSFrameContext*,
                                  VSCore* core, const VSAPI* api) noexcept {
  // The source has no input nodes to wait for, so the first activation already produces the frame.
  if (reason != arInitial) return nullptr;
  const auto* src = static_cast<const MemorySource*>(data);
  const Clip& clip = *src->clip;
  VSFrame* frame =
      api->newVideoFrame(&src->format, clip.format.width, clip.format.height, nullptr, core);
  const Frame& planes = clip.frames[static_cast<size_t>(n)];
  for (int p = 0; p < src->format.numPlanes; ++p) {
    // Bytes of real samples in a row. The host's stride may be larger, so rows are copied one at a
    // time from the tightly packed source.
    const size_t row =
        static_cast<size_t>(api->getFrameWidth(frame, p)) * src->format.bytesPerSample;
    uint8_t* dst = api->getWritePtr(frame, p);
    for (int y = 0; y < api->getFrameHeight(frame, p); ++y) {
      std::memcpy(dst + y * api->getStride(frame, p),
                  planes[static_cast<size_t>(p)].data() + y * row, row);
    }
  }
  VSMap* props = api->getFramePropertiesRW(frame);
  // A frame's duration is the inverse of the rate, hence the swapped terms: 25/1 frames per second
  // becomes 1/25 of a second.
  api->mapSetInt(props, "_DurationNum", clip.format.fps_den, maReplace);
  api->mapSetInt(props, "_DurationDen", clip.format.fps_num, maReplace);
  return frame;
}

void VS_CC source_free(void* data, VSCore*, const VSAPI*) noexcept {
  delete static_cast<MemorySource*>(data);
}

// name -> type ("int", "float", "data", ...) from a registered argument string.
std::map<std::string, std::string> argument_types(const char* args) {
  // For "a:int:opt;b:float;" the result is a -> int and b -> float; anything after the second
  // colon is dropped. Without a second colon the length passed to substr is huge and is clamped to
  // the end of the entry.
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

// The frame's planes without stride padding.
Frame copy_planes(const VSAPI* api, const VSFrame* f) {
  const VSVideoFormat* format = api->getVideoFrameFormat(f);
  Frame out;
  for (int p = 0; p < format->numPlanes; ++p) {
    const size_t row = static_cast<size_t>(api->getFrameWidth(f, p)) * format->bytesPerSample;
    const int height = api->getFrameHeight(f, p);
    std::vector<uint8_t> plane(row * static_cast<size_t>(height));
    const uint8_t* src = api->getReadPtr(f, p);
    for (int y = 0; y < height; ++y) {
      std::memcpy(plane.data() + y * row, src + y * api->getStride(f, p), row);
    }
    out.push_back(std::move(plane));
  }
  return out;
}

// std.LoadPlugin(path) into the core; the host's error text on failure.
std::expected<void, std::string> load_plugin_file(const VSAPI* api, VSCore* core,
                                                  const std::string& path) {
  VSPlugin* std_plugin = api->getPluginByID("com.vapoursynth.std", core);
  VSMap* args = api->createMap();
  api->mapSetData(args, "path", path.c_str(), -1, dtUtf8, maAppend);
  VSMap* out = api->invoke(std_plugin, "LoadPlugin", args);
  api->freeMap(args);
  const char* error = api->mapGetError(out);
  // The error text belongs to the map, so it is copied before the map is freed.
  std::string message = error ? error : "";
  api->freeMap(out);
  if (!message.empty()) return std::unexpected(message);
  return {};
}

// What a frames() call shares with the host's threads that deliver frames.
struct Delivery {
  const VSAPI* api = nullptr;
  std::mutex mutex;
  std::condition_variable done;
  std::vector<std::optional<Frame>> frames;  // by offset from the first frame
  int first = 0;
  // Requests issued whose callback has not yet reported back; `frames` may not return while this
  // is above 0, because the callbacks hold a pointer to this record.
  int outstanding = 0;
  // The first failure only; once set, no further requests are issued.
  std::string error;
};

// Called by the host once for each request, with either a frame, which must be freed here, or an
// error. The planes are copied before the mutex is taken, so the waiting caller is not held up by
// the copy.
void VS_CC deliver(void* data, const VSFrame* f, int n, VSNode*, const char* error) noexcept {
  auto* d = static_cast<Delivery*>(data);
  std::optional<Frame> planes;
  if (f != nullptr) {
    planes = copy_planes(d->api, f);
    d->api->freeFrame(f);
  }
  std::lock_guard lock(d->mutex);
  if (planes) {
    // Frames may arrive in any order; the offset puts each in its place. With first = 100, frame
    // 103 goes to slot 3.
    d->frames[static_cast<size_t>(n - d->first)] = std::move(planes);
  } else if (d->error.empty()) {
    d->error = "frame " + std::to_string(n) + ": " + (error ? error : "no frame");
  }
  --d->outstanding;
  // Notifying under the mutex matters: the waiter cannot see the count at 0 and destroy the record
  // until the lock is released, and nothing here uses the record after that.
  d->done.notify_all();
}

// The core's log printed as a frame server prints it, from information up,
// so the demonstration shows what a script's user reads (a first compile, a
// kernel cache that cannot be used).
void VS_CC print_log_message(int type, const char* text, void* /*user*/) {
  if (type < mtInformation) return;
  const char* kind = type == mtInformation ? "Information"
                     : type == mtWarning   ? "Warning"
                                           : "Critical";
  std::fprintf(stderr, "%s: %s\n", kind, text);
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
  // Without auto-loading, plug-ins installed on the machine stay out, so the plug-in under
  // `plugin_path` is not mixed with another copy found there.
  VSCore* core = api->createCore(ccfDisableAutoLoading);
  if (core == nullptr) return std::unexpected(std::string("the host could not create a core"));
  // Registered before the plug-in is loaded, so messages logged during loading are printed too.
  api->addLogHandler(print_log_message, nullptr, nullptr, core);
  // From here the Host owns the core, and the early returns below free it through the destructor.
  std::unique_ptr<Host> host(new Host(api, core, nullptr));
  if (auto loaded = load_plugin_file(api, core, plugin_path); !loaded) {
    return std::unexpected(loaded.error());
  }
  host->plugin_ = api->getPluginByNamespace("lmx", core);
  if (host->plugin_ == nullptr) return std::unexpected(plugin_path + " has no namespace lmx");
  return host;
}

Host::~Host() {
  // Nodes belong to the core, so their references go first.
  for (VSNode* node : nodes_) api_->freeNode(node);
  api_->freeCore(core_);
}

std::expected<void, std::string> Host::load_plugin(const std::string& path) {
  return load_plugin_file(api_, core_, path);
}

int Host::threads() const {
  VSCoreInfo info;
  api_->getCoreInfo(core_, &info);
  return info.numThreads;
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
  // A gray format has no chroma and must be queried with zero subsampling, although ClipFormat
  // defaults to shifts of 1.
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
  // fmParallel lets the host call source_frame from several threads at once, which works because
  // it only reads the clip. release() hands the MemorySource to the host, and source_free deletes
  // it later.
  VSNode* node = api_->createVideoFilter2("MemorySource", &vi, source_frame, source_free,
                                          fmParallel, nullptr, 0, src.release(), core_);
  if (node == nullptr) return std::unexpected(std::string("the host refused the source clip"));
  // The list holds the reference that the destructor or `release` gives back.
  nodes_.push_back(node);
  return node;
}

std::expected<VSNode*, std::string> Host::invoke(const std::string& space,
                                                 const std::string& function,
                                                 const std::vector<Arg>& args) {
  VSPlugin* plugin = api_->getPluginByNamespace(space.c_str(), core_);
  if (plugin == nullptr) return std::unexpected("the core has no namespace " + space);
  VSMap* in = api_->createMap();
  for (const Arg& arg : args) {
    const char* key = arg.key.c_str();
    if (const auto* i = std::get_if<int64_t>(&arg.value)) {
      api_->mapSetInt(in, key, *i, maAppend);
    } else if (const auto* f = std::get_if<double>(&arg.value)) {
      api_->mapSetFloat(in, key, *f, maAppend);
    } else if (const auto* text = std::get_if<std::string>(&arg.value)) {
      api_->mapSetData(in, key, text->data(), static_cast<int>(text->size()), dtUtf8, maAppend);
    } else {
      // The map takes its own reference, so the caller's node stays valid after the map is freed.
      api_->mapSetNode(in, key, std::get<VSNode*>(arg.value), maAppend);
    }
  }
  VSMap* out = api_->invoke(plugin, function.c_str(), in);
  api_->freeMap(in);
  if (const char* error = api_->mapGetError(out)) {
    std::string message = error;
    api_->freeMap(out);
    return std::unexpected(message);
  }
  int err = 0;
  // This is a new reference, independent of the map, so the map can be freed at once. Passing
  // `err` makes a missing clip return null instead of being a fatal error in the host.
  VSNode* node = api_->mapGetNode(out, "clip", 0, &err);
  api_->freeMap(out);
  if (node == nullptr) return std::unexpected(space + "." + function + " returned no clip");
  nodes_.push_back(node);
  return node;
}

std::expected<std::string, std::string> Host::arguments(const std::string& function) const {
  VSPluginFunction* fn = api_->getPluginFunctionByName(function.c_str(), plugin_);
  if (fn == nullptr) return std::unexpected("lmx has no function " + function);
  return std::string(api_->getPluginFunctionArguments(fn));
}

// Turns key=value text into typed arguments by looking up each key in the function's registered
// signature, then calls `invoke`. The first bad entry stops the call before anything is invoked.
std::expected<VSNode*, std::string> Host::call(const std::string& function, VSNode* clip,
                                               const std::vector<std::string>& key_values) {
  const auto registered = arguments(function);
  if (!registered) return std::unexpected(registered.error());
  const auto types = argument_types(registered->c_str());
  std::vector<Arg> args{{.key = "clip", .value = clip}};
  for (const std::string& kv : key_values) {
    // Only the first '=' separates, so "k=a=b" gives key k and value "a=b".
    const size_t eq = kv.find('=');
    const std::string key = kv.substr(0, eq);
    const auto type = types.find(key);
    // "clip" is refused because it is already set from the node parameter, and appending a second
    // value would turn it into an array.
    if (eq == std::string::npos || type == types.end() || key == "clip") {
      return std::unexpected("'" + kv + "' is not key=value with a key of lmx." + function);
    }
    const std::string value = kv.substr(eq + 1);
    const char* first = value.data();
    const char* last = value.data() + value.size();
    if (type->second == "int") {
      int64_t v = 0;
      auto [end, ec] = std::from_chars(first, last, v);
      // Checking `end` rejects trailing text such as "12x"; `ec` covers empty input and values
      // outside 64 bits.
      if (ec != std::errc() || end != last) {
        return std::unexpected(key + " needs an integer, got '" + value + "'");
      }
      args.push_back({.key = key, .value = v});
    } else if (type->second == "float") {
      char* end = nullptr;
      const double v = std::strtod(value.c_str(), &end);
      // The empty string needs its own test: strtod would stop at its start, which is also its
      // end, and look like a full parse.
      if (value.empty() || end != value.c_str() + value.size()) {
        return std::unexpected(key + " needs a number, got '" + value + "'");
      }
      args.push_back({.key = key, .value = v});
    } else {
      // Types other than int and float are sent as text, leaving the function to accept or refuse
      // them.
      args.push_back({.key = key, .value = value});
    }
  }
  return invoke("lmx", function, args);
}

void Host::release(VSNode* node) {
  const auto it = std::find(nodes_.begin(), nodes_.end(), node);
  // A node that is not in the list is ignored, so releasing one twice does not free it twice.
  if (it == nodes_.end()) return;
  nodes_.erase(it);
  api_->freeNode(node);
}

std::expected<Frame, std::string> Host::frame(VSNode* node, int n) {
  char error[1024] = {};
  // Blocks until the frame is ready; on failure the host writes its message into the buffer.
  const VSFrame* f = api_->getFrame(n, node, error, sizeof error);
  if (f == nullptr) return std::unexpected(std::string(error));
  Frame out = copy_planes(api_, f);
  api_->freeFrame(f);
  return out;
}

// Fetches `count` frames from `first` with a sliding window of requests. `in_flight` must be at
// least 1 when frames are wanted, since otherwise nothing is requested and the wait below never
// ends. One failed frame discards the whole result.
std::expected<std::vector<Frame>, std::string> Host::frames(VSNode* node, int first, int count,
                                                            int in_flight) {
  Delivery d;
  d.api = api_;
  d.frames.resize(static_cast<size_t>(count));
  d.first = first;
  std::unique_lock lock(d.mutex);
  int next = 0;
  int delivered = 0;
  while (delivered < count) {
    // Requests go out in frame order, as many ahead as allowed; a frame is
    // counted once every frame before it has arrived.
    while (next < count && next - delivered < in_flight && d.error.empty()) {
      // Counted before the request goes out, because the callback may run and decrement it before
      // getFrameAsync returns.
      ++d.outstanding;
      // `deliver` takes the same mutex, so holding it across the call would block deliveries, and
      // would deadlock if one ran on this thread.
      lock.unlock();
      api_->getFrameAsync(first + next, node, deliver, &d);
      lock.lock();
      ++next;
    }
    // Waits for the oldest missing frame. With in_flight = 3, having frames 1 and 2 but not 0
    // sends no new request; when 0 arrives, `delivered` jumps to 3 and three more may go out.
    d.done.wait(lock, [&] {
      return d.frames[static_cast<size_t>(delivered)].has_value() || !d.error.empty();
    });
    if (!d.error.empty()) break;
    while (delivered < count && d.frames[static_cast<size_t>(delivered)]) ++delivered;
  }
  // Every request still out must come back before `d` goes away.
  d.done.wait(lock, [&] { return d.outstanding == 0; });
  if (!d.error.empty()) return std::unexpected(d.error);
  std::vector<Frame> out;
  out.reserve(d.frames.size());
  // Reaching this point without an error means every slot was filled, so each optional can be
  // dereferenced.
  for (auto& f : d.frames) out.push_back(std::move(*f));
  return out;
}

}  // namespace lmx_denoise
