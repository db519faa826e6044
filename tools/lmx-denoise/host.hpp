// The VapourSynth core as a library: loaded from its file, one core with the
// lumivex plug-in, a source node over a clip in memory, a filter call with
// arguments written as key=value, and frames read back.
//
// Owns: Host (the core and every node it made). Depends on: the host's API v4
// header and clip.hpp. Thread safety: one thread uses a Host.
#pragma once

#include <VapourSynth4.h>

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "clip.hpp"

namespace lmx_denoise {

class Host {
 public:
  // Loads the core library, creates a core and loads the plug-in.
  static std::expected<std::unique_ptr<Host>, std::string> open(const std::string& core_library,
                                                                const std::string& plugin_path);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // A node serving the clip's frames (the clip must outlive the node).
  std::expected<VSNode*, std::string> source(const Clip& clip);

  // lmx.<function>(clip, key=value...): each value is read as the type the
  // function registered for its key. The clip node is consumed.
  std::expected<VSNode*, std::string> call(const std::string& function, VSNode* clip,
                                           const std::vector<std::string>& key_values);

  // Frame n of the node as planes without stride padding.
  std::expected<Frame, std::string> frame(VSNode* node, int n);

  const VSVideoInfo& info(VSNode* node) const { return *api_->getVideoInfo(node); }
  std::string version() const;

 private:
  Host(const VSAPI* api, VSCore* core, VSPlugin* plugin)
      : api_(api), core_(core), plugin_(plugin) {}

  const VSAPI* api_;
  VSCore* core_;
  VSPlugin* plugin_;
  std::vector<VSNode*> nodes_;
};

}  // namespace lmx_denoise
