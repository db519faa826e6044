#include "host_args.hpp"

#include <cstdint>

namespace lumivex::vs {
namespace {

// Reads one argument at index 0; an unset key is absent. The host has matched
// the arguments against the registered string, so a present key always has
// the registered type.
class ArgReader {
 public:
  ArgReader(const VSAPI* api, const VSMap* in) : api_(api), in_(in) {}

  HostValue real(const char* key) const {
    int err = 0;
    const double v = api_->mapGetFloat(in_, key, 0, &err);
    if (err != 0) return {};
    return v;
  }
  HostValue integer(const char* key) const {
    int err = 0;
    const int64_t v = api_->mapGetInt(in_, key, 0, &err);
    if (err != 0) return {};
    return v;
  }
  HostValue bytes(const char* key) const {
    int err = 0;
    const char* data = api_->mapGetData(in_, key, 0, &err);
    if (err != 0 || data == nullptr) return {};
    const int size = api_->mapGetDataSize(in_, key, 0, &err);
    if (err != 0 || size < 0) return {};
    return HostBytes(data, static_cast<size_t>(size));
  }

 private:
  const VSAPI* api_;
  const VSMap* in_;
};

}  // namespace

HostArgs read_host_args(const VSAPI* api, const VSMap* in, FilterKind kind) {
  const ArgReader reader(api, in);
  HostArgs args;
  for (size_t i = 0; i < kArguments.size(); ++i) {
    const Argument& argument = kArguments[i];
    if (!argument.filters.has(kind)) continue;
    // Every name is a whole literal (arguments.cpp checks it): data() is
    // the NUL-terminated key.
    const char* key = argument.name.data();
    switch (host_type(argument.target)) {
      case HostType::Node:
        break;  // the create callback reads the clip itself
      case HostType::Float:
        args.values[i] = reader.real(key);
        break;
      case HostType::Int:
        args.values[i] = reader.integer(key);
        break;
      case HostType::Data:
        args.values[i] = reader.bytes(key);
        break;
    }
  }
  return args;
}

}  // namespace lumivex::vs
