#include "host_args.hpp"

#include <cstdint>
#include <optional>
#include <utility>

namespace lumivex::vs {
namespace {

// Reads one argument at index 0; an unset key is absent. The host has matched
// the arguments against the registered string, so a present key always has
// the registered type.
class ArgReader {
 public:
  ArgReader(const VSAPI* api, const VSMap* in) : api_(api), in_(in) {}

  std::optional<double> real(const char* key) const {
    int err = 0;
    const double v = api_->mapGetFloat(in_, key, 0, &err);
    if (err != 0) return std::nullopt;
    return v;
  }
  std::optional<int64_t> integer(const char* key) const {
    int err = 0;
    const int64_t v = api_->mapGetInt(in_, key, 0, &err);
    if (err != 0) return std::nullopt;
    return v;
  }
  std::optional<HostBytes> bytes(const char* key) const {
    int err = 0;
    const char* data = api_->mapGetData(in_, key, 0, &err);
    if (err != 0 || data == nullptr) return std::nullopt;
    const int size = api_->mapGetDataSize(in_, key, 0, &err);
    if (err != 0 || size < 0) return std::nullopt;
    return HostBytes(data, static_cast<size_t>(size));
  }

 private:
  const VSAPI* api_;
  const VSMap* in_;
};

// The arguments both filters take.
void read_shared_args(const ArgReader& a, HostArgs& h) {
  h.preset = a.bytes("preset");
  h.channel_mode = a.bytes("channel_mode");
  h.luma_strength = a.real("luma_strength");
  h.chroma_strength = a.real("chroma_strength");
  h.device = a.bytes("device");
  h.accelerators = a.bytes("accelerators");
  h.temporal_radius = a.integer("temporal_radius");
  h.sigma = a.real("sigma");
  h.sigma_scale = a.real("sigma_scale");
}

HostArgs read_nlmeans_args(const ArgReader& a) {
  HostArgs h;
  read_shared_args(a, h);
  h.strength = a.real("strength");
  h.variant = a.bytes("variant");
  h.prefilter = a.bytes("prefilter");
  h.search_radius = a.integer("search_radius");
  h.patch_radius = a.integer("patch_radius");
  h.motion_compensation = a.integer("motion_compensation");
  return h;
}

HostArgs read_nl4d_args(const ArgReader& a) {
  HostArgs h;
  read_shared_args(a, h);
  h.luma_lambda_ht = a.real("luma_lambda_ht");
  h.chroma_lambda_ht = a.real("chroma_lambda_ht");
  h.lambda_ht = a.real("lambda_ht");
  h.lambda_ht_scale = a.real("lambda_ht_scale");
  h.spatial_radius = a.integer("spatial_radius");
  h.refine = a.integer("refine");
  h.noise_map = a.integer("noise_map");
  h.flat_boost = a.real("flat_boost");
  h.chroma_flat_boost = a.real("chroma_flat_boost");
  h.shadow_soften = a.real("shadow_soften");
  h.flat_texture_cut = a.real("flat_texture_cut");
  h.pooled_threshold = a.integer("pooled_threshold");
  return h;
}

}  // namespace

HostArgs read_host_args(const VSAPI* api, const VSMap* in, FilterKind kind) {
  const ArgReader reader(api, in);
  switch (kind) {
    case FilterKind::NlMeans:
      return read_nlmeans_args(reader);
    case FilterKind::Nl4d:
      return read_nl4d_args(reader);
  }
  std::unreachable();
}

}  // namespace lumivex::vs
