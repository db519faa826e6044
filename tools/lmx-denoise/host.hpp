// The VapourSynth core as a library: loaded from its file, one core with the
// lumivex plug-in (and any other plug-in file asked for), a source node over a
// clip in memory, filter calls by namespace with typed arguments, and frames
// read back one at a time or several in flight, as a script's output would
// request them.
//
// Owns: Host (the core and every node it made). Depends on: the host's API v4
// header and clip.hpp. Thread safety: one thread uses a Host; the host's own
// threads only reach the state of a frames() call in progress.
#pragma once

#include <VapourSynth4.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "clip.hpp"

namespace lmx_denoise {

// One argument of a filter call. A node is lent: the call takes its own
// reference.
struct Arg {
  std::string key;
  std::variant<int64_t, double, std::string, VSNode*> value;
};

class Host {
 public:
  // Loads the core library, creates a core and loads the plug-in.
  static std::expected<std::unique_ptr<Host>, std::string> open(const std::string& core_library,
                                                                const std::string& plugin_path);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Loads another plug-in file into the core, as std.LoadPlugin does.
  std::expected<void, std::string> load_plugin(const std::string& path);

  // A node serving the clip's frames (the clip must outlive the node).
  std::expected<VSNode*, std::string> source(const Clip& clip);

  // <space>.<function>(args): the node of its "clip" result.
  std::expected<VSNode*, std::string> invoke(const std::string& space, const std::string& function,
                                             const std::vector<Arg>& args);

  // The argument string lmx.<function> registered ("clip:vnode;strength:float:opt;...").
  std::expected<std::string, std::string> arguments(const std::string& function) const;

  // lmx.<function>(clip, key=value...): each value is read as the type the
  // function registered for its key.
  std::expected<VSNode*, std::string> call(const std::string& function, VSNode* clip,
                                           const std::vector<std::string>& key_values);

  // Frees a node this host made before the host ends (its filter instance
  // with it, once the core holds no other reference).
  void release(VSNode* node);

  // Frame n of the node as planes without stride padding.
  std::expected<Frame, std::string> frame(VSNode* node, int n);

  // Frames first .. first + count - 1 of the node, in order, requested with
  // up to `in_flight` requests outstanding (in request order), as a script's
  // output requests them. The first error stops the requests.
  std::expected<std::vector<Frame>, std::string> frames(VSNode* node, int first, int count,
                                                        int in_flight);

  const VSVideoInfo& info(VSNode* node) const { return *api_->getVideoInfo(node); }
  std::string version() const;
  // Worker threads of the core.
  int threads() const;

 private:
  Host(const VSAPI* api, VSCore* core, VSPlugin* plugin)
      : api_(api), core_(core), plugin_(plugin) {}

  const VSAPI* api_;
  VSCore* core_;
  VSPlugin* plugin_;
  std::vector<VSNode*> nodes_;
};

}  // namespace lmx_denoise
