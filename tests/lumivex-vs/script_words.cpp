/*
 * Searches messages for engine names, and turns the replacement a message suggests into a live
 * filter call. A replacement that starts with "clip = " changes the source clip through the resize
 * plug-in and leaves the remaining arguments alone; one of another form edits the argument list,
 * with the plug-in's registered signature deciding how bare numbers are passed. Ownership of the
 * source node moves along the path: the resize step takes it over whether it succeeds or fails.
 */
#include "lumivex-vs/script_words.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>

namespace lumivex::test {
namespace {

// The registered type ("int", "float", "data") of each argument of a
// function, which decides how a number the message writes is passed.
std::map<std::string, std::string> registered_types(const VSAPI* api, VSPlugin* plugin,
                                                    const char* function) {
  std::map<std::string, std::string> out;
  std::istringstream args(
      api->getPluginFunctionArguments(api->getPluginFunctionByName(function, plugin)));
  for (std::string entry; std::getline(args, entry, ';');) {
    const size_t colon = entry.find(':');
    if (colon == std::string::npos) continue;
    // With "sigma:float:opt" the type ends at the second colon. With "clip:vnode" there is none,
    // next is npos, and the huge count makes substr stop at the end of the entry.
    const size_t next = entry.find(':', colon + 1);
    out[entry.substr(0, colon)] = entry.substr(colon + 1, next - colon - 1);
  }
  return out;
}

// "10/255" -> 0.0392..., "15" -> 15, "1.5" -> 1.5.
double number(const std::string& text) {
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return std::stod(text);
  return std::stod(text.substr(0, slash)) / std::stod(text.substr(slash + 1));
}

// "name=value, name=value" as a script writes them.
std::vector<std::pair<std::string, std::string>> assignments(const std::string& text) {
  // The quoted alternative comes first, so a comma inside quotes does not split a value. The
  // quotes stay in the value, and callers tell text from numbers by them.
  static const std::regex one(R"re(\s*([a-z_]+)=("[^"]*"|[^,]+))re");
  std::vector<std::pair<std::string, std::string>> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), one); it != std::sregex_iterator();
       ++it) {
    out.emplace_back((*it)[1], (*it)[2]);
  }
  return out;
}

// The format a resize line names, as vs.YUV420P8 spells it.
int format_id(const VSAPI* api, VSCore* core, const std::string& name) {
  static const std::regex yuv(R"(vs\.YUV(420|422|444)P(8|10|12|16))");
  std::smatch m;
  // 0 stands for a name outside this pattern.
  if (!std::regex_match(name, m, yuv)) return 0;
  const std::string ss = m[1];
  // Subsampling is given as log2 factors: 420 becomes 1 and 1, 422 becomes 1 and 0, 444 becomes 0
  // and 0.
  const int ss_w = ss == "444" ? 0 : 1;
  const int ss_h = ss == "420" ? 1 : 0;
  return static_cast<int>(
      api->queryVideoFormatID(cfYUV, stInteger, std::stoi(m[2]), ss_w, ss_h, core));
}

// The clip after "clip = core.resize.Bicubic(clip, ...)", or the host's error.
std::expected<VSNode*, std::string> resized(const Core& core, VSNode* clip,
                                            const std::string& line) {
  static const std::regex call(R"(clip = core\.resize\.Bicubic\(clip, (.*)\))");
  std::smatch m;
  if (!std::regex_match(line, m, call)) {
    // The clip belongs to this function from the call on, so this early return has to free it;
    // further down the map owns it.
    core.api()->freeNode(clip);
    return std::unexpected("not a resize line: " + line);
  }
  const VSAPI* api = core.api();
  Map in(api);
  api->mapConsumeNode(in.get(), "clip", clip, maAppend);
  for (const auto& [key, value] : assignments(m[1])) {
    if (value.starts_with('"')) {
      const std::string text = value.substr(1, value.size() - 2);
      api->mapSetData(in.get(), key.c_str(), text.data(), static_cast<int>(text.size()), dtUtf8,
                      maAppend);
    } else if (value.starts_with("vs.")) {
      api->mapSetInt(in.get(), key.c_str(), format_id(api, core.get(), value), maAppend);
    } else {
      api->mapSetInt(in.get(), key.c_str(), std::stoll(value), maAppend);
    }
  }
  VSPlugin* resize = api->getPluginByNamespace("resize", core.get());
  if (resize == nullptr) return std::unexpected(std::string("the core has no resize plug-in"));
  Map out = invoke(core, resize, "Bicubic", in);
  if (auto error = out.error()) return std::unexpected("resize: " + *error);
  int err = 0;
  // mapGetNode hands out a reference of its own, so the node outlives the result map.
  VSNode* node = api->mapGetNode(out.get(), "clip", 0, &err);
  if (err != 0 || node == nullptr) return std::unexpected(std::string("resize gave no clip"));
  return node;
}

}  // namespace

std::vector<std::string> engine_words_in(std::string_view text) {
  // The word boundary keeps a prefix inside a longer identifier from matching: "my_gpu_copy"
  // yields nothing, "gpu_copy" yields itself.
  static const std::regex words(R"((::|--[a-z][a-z-]*|\b(?:gpu|nlm|nl4d|collab)_[a-z0-9_]+))");
  std::vector<std::string> out;
  // The iterators point into this copy, which must live as long as the loop.
  const std::string s(text);
  for (auto it = std::sregex_iterator(s.begin(), s.end(), words); it != std::sregex_iterator();
       ++it) {
    out.push_back(it->str());
  }
  return out;
}

std::expected<VSNode*, std::string> paste_and_call(const Core& core, VSPlugin* plugin,
                                                   const char* function, const ClipSpec& clip,
                                                   const Args& args,
                                                   const Replacement& replacement) {
  VSNode* source = make_clip(core, clip);
  if (source == nullptr) return std::unexpected(std::string("the test could not make its clip"));
  Args pasted;
  for (const Arg& a : args) {
    if (std::ranges::find(replacement.remove, a.key) == replacement.remove.end()) {
      pasted.push_back(a);
    }
  }
  if (replacement.text.starts_with("clip = ")) {
    auto node = resized(core, source, replacement.text);
    // Nothing to free here: resized has already taken the source.
    if (!node) return node;
    source = *node;
  } else {
    const auto types = registered_types(core.api(), plugin, function);
    for (const auto& [key, value] : assignments(replacement.text)) {
      // Erasing before appending keeps one value per name, so when the text assigns a name twice
      // the last one wins.
      std::erase_if(pasted, [&](const Arg& a) { return a.key == key; });
      if (value.starts_with('"')) {
        pasted.push_back({key, value.substr(1, value.size() - 2)});
      } else if (types.contains(key) && types.at(key) == "int") {
        pasted.push_back({key, int64_t{std::stoll(value)}});
      } else {
        // "sigma=15" for a float argument must go in as 15.0, not as an integer. Fractions such as
        // 10/255 are worked out here too.
        pasted.push_back({key, number(value)});
      }
    }
  }
  return call_filter(core, plugin, function, source, pasted);
}

}  // namespace lumivex::test
