/*
 * Builds the list of kernels the tests run over: a kernel's header, sample records, reference
 * checks and, where it comes in forms, those forms and the setting that picks one for a device.
 * The family functions make their samples through record() and refused(), which describe a sample
 * at once and keep its round trip and variations as closures for later, so building the list takes
 * no GPU client. variations_of() walks a record's table with FieldList to number the fields, then
 * with Change to set one by its number, so both visitors must count alike. kernel_registry() joins
 * the families.
 */
#include "lumivex-core/kernels/registry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "collab/fused/small_record.hpp"
#include "kernels/collab/collab_normalise.hpp"
#include "kernels/collab/collab_zero_accum.hpp"
#include "kernels/collab/fused/collab_fused.hpp"
#include "kernels/common/gpu_copy.hpp"
#include "kernels/common/gpu_pack_wire.hpp"
#include "kernels/common/gpu_unpack_wire.hpp"
#include "kernels/common/gpu_zero_buffers.hpp"
#include "kernels/motion/block_match_coarse.hpp"
#include "kernels/motion/block_match_fine.hpp"
#include "kernels/motion/chain_compose.hpp"
#include "kernels/motion/downscale.hpp"
#include "kernels/motion/extract_luma.hpp"
#include "kernels/motion/pair_zero.hpp"
#include "kernels/motion/regularise.hpp"
#include "kernels/motion/warp.hpp"
#include "kernels/nlmeans/nlm_accumulate.hpp"
#include "kernels/nlmeans/nlm_bilateral.hpp"
#include "kernels/nlmeans/nlm_distance.hpp"
#include "kernels/nlmeans/nlm_distance_pair.hpp"
#include "kernels/nlmeans/nlm_finish.hpp"
#include "kernels/nlmeans/nlm_fused_pair_window.hpp"
#include "kernels/nlmeans/nlm_fused_single_window.hpp"
#include "kernels/nlmeans/nlm_horizontal_sum.hpp"
#include "kernels/nlmeans/nlm_horizontal_sum_pair.hpp"
#include "kernels/nlmeans/nlm_vertical_weight.hpp"
#include "kernels/nlmeans/nlm_vweight_pair_accumulate.hpp"
#include "kernels/noise/nlm_noise_partial.hpp"
#include "kernels/noise/nlm_noise_reduce.hpp"
#include "kernels/noise/nlm_temporal_noise_matched.hpp"
#include "kernels/noise/nlm_temporal_noise_stats.hpp"
#include "kernels/noise/nlm_temporal_stats_zero.hpp"
#include "lumivex-core/analysis/noise/kernel_checks.hpp"
#include "lumivex-core/kernels/collab/reference_checks.hpp"
#include "lumivex-core/kernels/motion/reference_checks.hpp"
#include "lumivex-core/kernels/motion/regularise/reference_checks.hpp"
#include "lumivex-core/kernels/nlmeans/pair_window/reference_checks.hpp"
#include "lumivex-core/kernels/nlmeans/reference_checks.hpp"
#include "lumivex-core/kernels/nlmeans/separable/reference_checks.hpp"
#include "lumivex-core/kernels/round_trip.hpp"

namespace lumivex::test::kernels {
namespace {

namespace ck = core::kernels;
namespace cl = core::kernels::collab;
namespace cf = core::kernels::collab::fused;
namespace mo = core::kernels::motion;
namespace nm = core::kernels::nlmeans;
namespace no = core::kernels::noise;

// How a record enters the list beyond its description.
struct Options {
  // One bit for a buffer binding, by its place in the record's table; a set bit says that binding
  // may share its buffer with another. Zero, the default, declares no sharing.
  uint32_t alias_mask = 0;
  bool for_spirv = true;
  // Cleared for the windows written out at radius 8, which are compiled to SPIR-V alone because of
  // the time they take. A kernel that clears this should have a smaller record of the same form
  // that leaves it set, as the windows do.
  bool for_cuda = true;
};

// The compile-time fields a record's table names, in its order: the walk
// hands each one over as the record's own member, which `Change` below sets.
class FieldList {
 public:
  // A field's value is widened to 64 bits whatever its member's type, so one list can hold them
  // all. `flag` keeps a bool apart from a number that happens to be 0 or 1, since the two are
  // varied differently.
  struct Field {
    std::string name;
    uint64_t value = 0;
    bool flag = false;
  };
  // The name of the record is no field, so it takes no index. The unused bool keeps the signature
  // open to walks that ask for their arguments to be listed.
  void record(std::string_view, bool = false) {}
  // `V&` binds to the member itself, so a walk must pass a member and not a literal or a computed
  // value to work with this visitor. The optional arguments are accepted and ignored: a field
  // without a constant is listed like one that has a constant.
  template <class V>
  void field(std::string_view name, V& value, std::optional<ck::Define> = {},
             std::optional<double> = {}) {
    fields_.push_back({std::string(name), static_cast<uint64_t>(value), false});
  }
  // Flags share one numbering with the plain fields, in the order the walk meets them.
  // Change::flag has to advance its counter for the same reason.
  void flag(std::string_view name, bool& value, std::optional<ck::Define> = {}) {
    fields_.push_back({std::string(name), value ? 1u : 0u, true});
  }
  // A derived value arrives as a plain double with no member behind it, so there is nothing to
  // change. It must stay out of the list, because Change does not count it either.
  void derived(ck::Define, double, std::string_view = {}) {}
  // Buffers and scalars are run-time arguments, not compile-time fields. The parameter packs
  // accept whatever the table says about them, so a new optional argument there needs no change
  // here.
  template <class... A>
  void buffer(const A&...) {}
  template <class... A>
  void scalar(const A&...) {}
  // Of a list that outlives the reference only (as RecordTable::fields).
  const std::vector<Field>& fields() const& { return fields_; }
  // A const& member function can also be called on a temporary, and its result would then refer to
  // a destroyed vector. Deleting the const&& overload turns that call into a compile error, which
  // is why callers name the list before they loop over it.
  const std::vector<Field>& fields() const&& = delete;

 private:
  // Kept in walk order; an element's position is the index that Change takes.
  std::vector<Field> fields_;
};

// Sets field `index` of the walk to `value`, where its member holds it.
class Change {
 public:
  // One Change is good for one walk: at_ runs on from call to call and is not reset. A second walk
  // with the same object would carry on counting past the end of the first and not find the field.
  Change(size_t index, uint64_t value) : index_(index), value_(value) {}
  void record(std::string_view, bool = false) {}
  template <class V>
  void field(std::string_view, V& value, std::optional<ck::Define> = {},
             std::optional<double> = {}) {
    // The counter advances on each field, matched or not. For index 2 the first two calls compare
    // 0 and 1 and return, the third compares 2 and goes on to the assignment, and later ones
    // return again.
    if (at_++ != index_) return;
    value = static_cast<V>(value_);
    // Reading the member back shows whether the cast lost anything. A uint32_t field given
    // 4294967296 would hold 0, the comparison would fail, and variations_of drops the change
    // instead of labelling it with a number the record does not hold.
    fits_ = static_cast<uint64_t>(value) == value_;
  }
  void flag(std::string_view, bool& value, std::optional<ck::Define> = {}) {
    // The counter advances here as it does in field(), or the indices after a flag would be off by
    // one. There is no test of fit, since a flag's only candidates are 0 and 1.
    if (at_++ == index_) value = value_ != 0;
  }
  // Leaves at_ alone, to match FieldList, which lists no derived value. Counting it here would
  // make a later index set the field before the one meant.
  void derived(ck::Define, double, std::string_view = {}) {}
  template <class... A>
  void buffer(const A&...) {}
  template <class... A>
  void scalar(const A&...) {}
  bool fits() const { return fits_; }

 private:
  size_t index_;
  uint64_t value_;
  // Number of fields and flags met so far in the walk.
  size_t at_ = 0;
  // Starts true so that a change of a flag, which does not touch it, counts as fitting.
  bool fits_ = true;
};

// The record of `info` with each compile-time field of its table changed in
// turn: a flag flipped, a number one up, one down, doubled and halved.
template <class Info, class... Form>
std::vector<Variation> variations_of(const Info& info, Form... form) {
  // The visitors take their fields by non-const reference, which the members of a const record
  // would not give, so the first walk is made over a copy. FieldList does not alter it.
  Info probe = info;
  FieldList list;
  // The first walk only collects. Its list fixes the indices, and a new walk is made for each
  // value tried, so a table whose set of fields depended on the values of other fields would break
  // the match between the two.
  ck::kWalk<Info>(list, probe);
  std::vector<Variation> out;
  for (size_t i = 0; i < list.fields().size(); ++i) {
    const FieldList::Field& f = list.fields()[i];
    std::vector<uint64_t> values;
    if (f.flag) {
      // A flag has one other value, so it gives one variation.
      values = {f.value == 0 ? 1u : 0u};
    } else {
      // The candidates may repeat or equal the present value, and the loop after them sorts that
      // out. From 8 come 9, 7, 16 and 4; from 2 come 3, 1, 4 and 1 again, which leaves 3, 1 and 4;
      // from 1 come 2 and 0, each twice; from 0 only 1 is left.
      std::vector<uint64_t> candidates{f.value + 1};
      // Zero has no number below it: the subtraction is unsigned and would wrap to the largest
      // 64-bit value.
      if (f.value > 0) candidates.push_back(f.value - 1);
      candidates.push_back(2 * f.value);
      candidates.push_back(f.value / 2);
      for (uint64_t v : candidates) {
        // Leaves out the present value, which would be no change at all, and repeats, which would
        // give two variations with the same label. The search is linear, over four numbers at
        // most.
        if (v != f.value && std::ranges::find(values, v) == values.end()) values.push_back(v);
      }
    }
    for (uint64_t v : values) {
      // Each variation starts again from `info`, so it differs from the original in one field
      // alone. Reusing `changed` would pile one change on another, and a difference in the result
      // could no longer be laid to the field in the label.
      Info changed = info;
      Change change(i, v);
      ck::kWalk<Info>(change, changed);
      // The member's type could not hold the number, so the record now holds some other value and
      // the label below would be untrue.
      if (!change.fits()) continue;
      // The label reads like "width 33 -> 34", with flags shown as 0 and 1. The description is
      // stored without a look at whether the kernel accepts the changed record, since a change may
      // well break one of its rules. It is made in the same form as the original, so that a
      // difference comes from the field and not from the form.
      out.push_back({f.name + " " + std::to_string(f.value) + " -> " + std::to_string(v),
                     kernel_spec(changed, form...), debug_text(changed)});
    }
  }
  return out;
}

// The device form a record's form names: the fused windows' forms name the
// window's and the body's shape, a window form alone the tile shape.
std::optional<ck::DeviceForm> device_form_of() { return std::nullopt; }
// An overload for each type of form lets record() pass on its parameter pack without knowing which
// kind it holds, or whether it holds one. A kernel with a new type of form needs its own overload
// here.
std::optional<ck::DeviceForm> device_form_of(ck::DeviceForm form) { return form; }
// The window's part of the form is dropped: a looped and an unrolled window of the same shape of
// body count as the same device form.
std::optional<ck::DeviceForm> device_form_of(nm::FusedForm form) { return form.device; }
// A window form given by itself stands for the Direct shape, so these records count for that form
// when the runner asks whether a device can build it.
std::optional<ck::DeviceForm> device_form_of(nm::WindowForm) { return ck::DeviceForm::Direct; }

// The record of `info` (in `form`, for a kernel with forms): its description,
// its text, its round trip and its variations. A record that is refused has
// no round trip.
template <class Info, class... Form>
KernelRecord record(std::string label, const Info& info, Options options, Form... form) {
  // The description, the text and the table are made at once, for refused records too, so
  // debug_text and record_table must cope with values that kernel_spec turns down, such as an
  // empty frame or a step of 0.
  KernelRecord r;
  r.label = std::move(label);
  // An empty pack gives no form. The runner in references_test.cpp reads that as Direct, so a
  // kernel in forms may leave the form out on its direct records, as the motion and noise kernels
  // do here.
  r.form = device_form_of(form...);
  // Holds either the description or the refusal. A refusal is not an error at this point:
  // refused() relies on getting the record back with it inside.
  r.spec = kernel_spec(info, form...);
  r.text = debug_text(info);
  r.alias_mask = options.alias_mask;
  r.for_spirv = options.for_spirv;
  r.for_cuda = options.for_cuda;
  // The table is given a name first because fields() hands out a reference into it, which must
  // stay valid while the loop runs.
  const auto table = record_table(info);
  for (const auto& f : table.fields()) {
    // A buffer without an extent has no length for a launch to check its view against. Its name is
    // noted, so that leaving out an extent shows in the record instead of passing unseen.
    if (f.role == ck::FieldRole::Buffer && !f.extent) r.unchecked.emplace_back(f.name);
  }
  if (r.spec) {
    // The closure outlives this call and both of its sources, so it holds copies of the record and
    // of the description. The table is built again from the copied record when the closure runs.
    r.round_trip = [info, spec = *r.spec](gpu::GpuClient& client) {
      expect_round_trip(client, record_table(info), spec);
    };
  }
  // Put off until asked for, since it describes the record anew for each changed value, up to four
  // times a field. The closure copies the record and the form, as `info` refers to the caller's
  // object.
  r.variations = [info, form...] { return variations_of(info, form...); };
  return r;
}

// The short way in, for samples with no special options. A call that passes an Options matches
// this template too, with the Options as a form, but the one above is more specialised and is
// chosen. The forwarding call below depends on that.
template <class Info, class... Form>
KernelRecord record(std::string label, const Info& info, Form... form) {
  return record(std::move(label), info, Options{}, form...);
}

// A record the kernel must refuse, with words its refusal names: it still
// has a text and a table.
template <class Info, class... Form>
KernelRecord refused(std::string label, const Info& info, std::string words, Form... form) {
  // Goes through record(), so a refused sample has a label, a text, a table and variations like
  // the others, and merely lacks a round trip. The words are stored and not compared here; they
  // are a fragment of the message, often with the offending value in it, so that a refusal for
  // some other reason does not pass for the right one.
  KernelRecord r = record(std::move(label), info, Options{}, form...);
  r.refusal = std::move(words);
  return r;
}

std::string lanes_text(uint64_t n) { return std::to_string(n) + " lanes"; }
// Lanes and channels differ at four lanes, where a pixel has three channels; one lane holds one
// channel and two hold two. Fields about stored lanes therefore take n itself, and fields about
// picture channels go through here.
uint32_t channels_of(uint64_t n) { return n == 4 ? 3 : static_cast<uint32_t>(n); }

// A collaborative record of a 33 x 17 frame with radius 1, following the
// motion field of 8 x 8 blocks, pooled.
cf::CollabFusedInfo collab_fused_small() {
  // The numbers hang together and must be changed together. Blocks every 8 pixels cover 33 x 17
  // pixels with 5 x 3 blocks, counting the partial ones; a motion field takes two words a block, 2
  // * 5 * 3 = 30, and a confidence field one, 15. stored_ch must equal n, and the refs and map
  // sizes come from the helpers because the kernel refuses values that do not follow the frame.
  return {.n = 2,
          .warp_uniform = false,
          .radius = 1,
          .grid_frames = cf::grid_frames_for(1),
          .refine = 3,
          .mv_stride = 2 * 5 * 3,
          .conf_stride = 5 * 3,
          .blk_step = 8,
          .blksize = 8,
          .blocks_x = 5,
          .blocks_y = 3,
          .width = 33,
          .height = 17,
          .channels = 2,
          .k_max = 8,
          .stored_ch = 2,
          .spatial_radius = 9,
          .refs_x = cf::refs_x_for(33),
          .map_cols = cf::map_cells_for(33),
          .map_rows = cf::map_cells_for(17),
          .pooled = true,
          .layout = cl::AccumLayout::Pair};
}

// A collaborative record of a 13 x 9 frame with radius 1 and 2 x 2 motion
// blocks of 16 every 8 pixels, unpooled: the base of the refused records.
cf::CollabFusedInfo collab_fused_13x9() { return collab::fused::small_collab_fused(13, 9); }

// collab_fused as a CUDA stream builds it (counted searches; the wide
// accumulators, which the largest radii need) with the largest radii on a
// 1080p frame.
cf::CollabFusedInfo collab_fused_largest(uint64_t n, bool pooled) {
  // Blocks of 16 every 4 pixels, whole ones only, give (1920 - 16) / 4 + 1 = 477 columns and (1080
  // - 16) / 4 + 1 = 267 rows. The motion field takes two words for each of those blocks and the
  // confidence field one. The spatial radius of 16 is the top of the range the kernel accepts. At
  // four lanes `channels` is 3 while stored_ch stays 4.
  return {.n = n,
          .warp_uniform = true,
          .radius = 8,
          .grid_frames = cf::grid_frames_for(8),
          .refine = 4,
          .mv_stride = 477 * 267 * 2,
          .conf_stride = 477 * 267,
          .blk_step = 4,
          .blksize = 16,
          .blocks_x = 477,
          .blocks_y = 267,
          .width = 1920,
          .height = 1080,
          .channels = channels_of(n),
          .k_max = 8,
          .stored_ch = static_cast<uint32_t>(n),
          .spatial_radius = 16,
          .refs_x = cf::refs_x_for(1920),
          .map_cols = cf::map_cells_for(1920),
          .map_rows = cf::map_cells_for(1080),
          .pooled = pooled,
          .layout = cl::AccumLayout::Wide};
}

// The header's path also names the tests: references_test.cpp takes what lies between the last
// slash and the four characters of ".hpp", here gpu_copy, and adds the check's name. An entry
// therefore needs a path of that shape. The lengths count floats, so the 4K slot is 3840 * 2160 *
// 4 = 33177600 of them.
KernelEntry common_copy() {
  return {
      .header = "kernels/common/gpu_copy.hpp",
      .records = {record("gpu_copy 4-lane 4K slot", ck::GpuCopyInfo::for_length(3840 * 2160 * 4)),
                  record("gpu_copy 1000 floats", ck::GpuCopyInfo::for_length(1000))},
      .references = nlmeans::copy_checks()};
}

// for_frame works out consistent lengths from pixels and lanes. The refused record has its fields
// written out instead, with 10 accumulator elements against 20 weights, a pair of lengths picked
// to break the rule that the accumulator is not the shorter one.
KernelEntry common_zero_buffers() {
  return {
      .header = "kernels/common/gpu_zero_buffers.hpp",
      .records =
          {record("gpu_zero_buffers 4 lanes 1080p",
                  ck::GpuZeroBuffersInfo::for_frame(1920 * 1080, 4).value()),
           record("gpu_zero_buffers 4 lanes", ck::GpuZeroBuffersInfo::for_frame(300, 4).value()),
           record("gpu_zero_buffers 1 lane", ck::GpuZeroBuffersInfo::for_frame(9, 1).value()),
           refused("gpu_zero_buffers accum shorter than the weights",
                   ck::GpuZeroBuffersInfo{.accum_len = 10, .weight_len = 20, .total_threads = 256},
                   "accum_len=10 is shorter than weight_len=20")},
      .references = nlmeans::zero_buffers_checks()};
}

// The two directions share their layout of samples and differ in the type of record, the header
// and the checks, so one function builds either entry. Wherever a record is made, `pack` picks the
// type.
KernelEntry common_wire(bool pack) {
  KernelEntry e{
      .header = pack ? "kernels/common/gpu_pack_wire.hpp" : "kernels/common/gpu_unpack_wire.hpp",
      .records = {},
      .references = pack ? nlmeans::pack_wire_checks() : nlmeans::unpack_wire_checks()};
  const std::string name = pack ? "gpu_pack_wire " : "gpu_unpack_wire ";
  // Three channel counts by two packings give six records at 1080p, and the label carries both
  // numbers.
  for (uint32_t channels : {1u, 2u, 3u}) {
    for (uint32_t spw : {4u, 2u}) {
      const std::string what =
          std::to_string(channels) + " channels, " + std::to_string(spw) + " samples per word";
      constexpr uint32_t kPixels = 1920 * 1080;
      // The two record types are unrelated, but record() turns both into a KernelRecord, which is
      // what lets them stand as the two arms of one conditional expression.
      e.records.push_back(
          pack ? record(name + what, ck::GpuPackWireInfo::for_frame(kPixels, channels, spw).value())
               : record(name + what,
                        ck::GpuUnpackWireInfo::for_frame(kPixels, channels, spw).value()));
    }
  }
  // A small frame beside the 1080p ones. Packing takes two channels at four samples a word here,
  // and unpacking three channels at two.
  e.records.push_back(
      pack ? record(name + "split planes, 300 pixels",
                    ck::GpuPackWireInfo::for_frame(300, 2, 4).value())
           : record(name + "300 pixels", ck::GpuUnpackWireInfo::for_frame(300, 3, 2).value()));
  // Records whose words would read or write past the frame.
  if (pack) {
    // The refused records start from a good one and have a single field spoilt, so the refusal can
    // be traced to that field. With 9 pixels in 2 channels, `outer` has to be 9.
    auto outer = ck::GpuPackWireInfo::for_frame(9, 2, 4).value();
    outer.outer = 2;
    e.records.push_back(
        refused(name + "splitting samples past the frame", outer, "outer=2 must be 9"));
    // Nine samples at four a word fill two words and start a third, so ceil(9 / 4) = 3 is right,
    // and 4 is one word too many.
    auto words = ck::GpuPackWireInfo::for_frame(9, 1, 4).value();
    words.words = 4;
    e.records.push_back(
        refused(name + "words past the samples", words, "words=4 must be ceil(9 / 4)"));
  } else {
    // The expected words stop at "must be", so they pin the field and the value at fault and not
    // the number the kernel asks for.
    auto elements = ck::GpuUnpackWireInfo::for_frame(9, 3, 4).value();
    elements.elements = 40;
    e.records.push_back(refused(name + "floats past the slot", elements, "elements=40 must be"));
    // for_frame gives a record even for three samples a word, as value() is taken from it here.
    // The refusal comes later, when the kernel is described.
    e.records.push_back(refused(name + "3 samples per word",
                                ck::GpuUnpackWireInfo::for_frame(9, 1, 3).value(),
                                "samples_per_word=3 must be 2 or 4"));
  }
  return e;
}

std::vector<KernelEntry> noise_entries() {
  constexpr uint32_t kW = 1920, kH = 1080;
  // Shared by the three noise kernels that are built in forms. The runner compares what the checks
  // keep in each form with the first one the device builds, so Direct, listed first, is the
  // yardstick.
  const std::vector<ck::DeviceForm> forms = {ck::DeviceForm::Direct, ck::DeviceForm::FewerReads};
  // `chosen_by` points at the KernelForms member that says which form a given device gets. The
  // runner reads it for the device at hand and asks that the form be among those it checked; the
  // three kernels below share the one setting.
  KernelEntry partial{.header = "kernels/noise/nlm_noise_partial.hpp",
                      .records = {},
                      .references = analysis::noise::noise_partial_checks(),
                      .forms = forms,
                      .chosen_by = &ck::KernelForms::noise};
  KernelEntry matched{.header = "kernels/noise/nlm_temporal_noise_matched.hpp",
                      .records = {},
                      .references = analysis::noise::temporal_noise_matched_checks(),
                      .forms = forms,
                      .chosen_by = &ck::KernelForms::noise};
  KernelEntry stats{.header = "kernels/noise/nlm_temporal_noise_stats.hpp",
                    .records = {},
                    .references = analysis::noise::temporal_noise_stats_checks(),
                    .forms = forms,
                    .chosen_by = &ck::KernelForms::noise};
  // For each lane count every kernel gets its records in both forms. That matters beyond compiling
  // them: the runner decides whether a device builds a form by the limits of the records listed in
  // it, and a form with no record would count as one that builds.
  for (uint64_t n : {1u, 2u, 4u}) {
    // The two differ at four lanes alone, where c is 3 and s is 4. The partial kernel takes
    // channels, while the temporal ones take stored lanes, which must equal n.
    const auto c = channels_of(n);
    const auto s = static_cast<uint32_t>(n);
    partial.records.push_back(
        record("nlm_noise_partial " + lanes_text(n),
               no::NlmNoisePartialInfo{
                   .n = n, .width = kW, .height = kH, .channels = c, .block_x = 32, .block_y = 8}));
    matched.records.push_back(record(
        "nlm_temporal_noise_matched " + lanes_text(n),
        no::NlmTemporalNoiseMatchedInfo{
            .n = n, .width = kW, .height = kH, .stored_ch = s, .radius = no::kMaxMatchedRadius}));
    // The luma fields switch a compile-time part of the kernel, so both settings are listed for
    // each lane count.
    for (bool luma : {false, true}) {
      stats.records.push_back(
          record("nlm_temporal_noise_stats " + lanes_text(n) + (luma ? ", luma fields" : ""),
                 no::NlmTemporalNoiseStatsInfo{.n = n,
                                               .width = kW,
                                               .height = kH,
                                               .stored_ch = s,
                                               .block = 16,
                                               .luma_fields = luma}));
    }
    // The CPU adapter's forms, eight lanes a block.
    const std::string fewer = " fewer reads, " + lanes_text(n);
    // The same record as the direct one above, with the form added. Keeping the values equal means
    // that the two differ in the form and nothing else.
    partial.records.push_back(
        record("nlm_noise_partial" + fewer,
               no::NlmNoisePartialInfo{
                   .n = n, .width = kW, .height = kH, .channels = c, .block_x = 32, .block_y = 8},
               ck::DeviceForm::FewerReads));
    matched.records.push_back(record(
        "nlm_temporal_noise_matched" + fewer,
        no::NlmTemporalNoiseMatchedInfo{
            .n = n, .width = kW, .height = kH, .stored_ch = s, .radius = no::kMaxMatchedRadius},
        ck::DeviceForm::FewerReads));
    // The luma loop is repeated for the second form, which makes four statistics records for a
    // lane count.
    for (bool luma : {false, true}) {
      stats.records.push_back(record(
          "nlm_temporal_noise_stats" + fewer + (luma ? ", luma fields" : ""),
          no::NlmTemporalNoiseStatsInfo{
              .n = n, .width = kW, .height = kH, .stored_ch = s, .block = 16, .luma_fields = luma},
          ck::DeviceForm::FewerReads));
    }
  }
  // A frame that the blocks do not divide: 33 = 2 * 16 + 1 and 17 = 2 * 8 + 1, so one column and
  // one row are left over for a partial block.
  partial.records.push_back(
      record("nlm_noise_partial 33x17",
             no::NlmNoisePartialInfo{
                 .n = 4, .width = 33, .height = 17, .channels = 3, .block_x = 16, .block_y = 8}));
  // The same leftover column and row in the other form. Blocks 16 wide are allowed there, as 16 is
  // a multiple of 8.
  partial.records.push_back(
      record("nlm_noise_partial fewer reads 33x17",
             no::NlmNoisePartialInfo{
                 .n = 4, .width = 33, .height = 17, .channels = 3, .block_x = 16, .block_y = 8},
             ck::DeviceForm::FewerReads));
  // The fewer-reads form gives each lane columns eight apart.
  partial.records.push_back(refused(
      "nlm_noise_partial fewer reads, blocks 12 wide",
      no::NlmNoisePartialInfo{
          .n = 1, .width = 64, .height = 48, .channels = 1, .block_x = 12, .block_y = 8},
      "block_x=12 must be a multiple of 8 in the fewer-reads form", ck::DeviceForm::FewerReads));
  // Three is a valid channel count in itself and fails only against the two lanes, so this covers
  // the second half of the rule that the message states.
  partial.records.push_back(
      refused("nlm_noise_partial three channels in two lanes",
              no::NlmNoisePartialInfo{
                  .n = 2, .width = 64, .height = 48, .channels = 3, .block_x = 32, .block_y = 8},
              "channels=3 must be 1 to 3 and at most n=2"));
  // The records are laid out for the matches' 16 x 16 blocks only, and sum
  // every lane of the ring.
  for (bool luma : {false, true}) {
    // Listed with the luma fields on and off, so the rule on the block is shown not to hang on
    // that flag.
    stats.records.push_back(refused(
        std::string("nlm_temporal_noise_stats blocks of 8") + (luma ? ", luma fields" : ""),
        no::NlmTemporalNoiseStatsInfo{
            .n = 1, .width = 64, .height = 48, .stored_ch = 1, .block = 8, .luma_fields = luma},
        "block=8 must be 16"));
  }
  // The block is the accepted 16 here, which leaves the lane count as the one thing wrong.
  stats.records.push_back(refused(
      "nlm_temporal_noise_stats one lane of two summed",
      no::NlmTemporalNoiseStatsInfo{
          .n = 2, .width = 64, .height = 48, .stored_ch = 1, .block = 16, .luma_fields = true},
      "stored_ch=1 must equal the vector width n=2"));
  // One past the largest radius accepted. stored_ch equals n, so the radius is the only rule
  // broken.
  matched.records.push_back(
      refused("nlm_temporal_noise_matched radius 9",
              no::NlmTemporalNoiseMatchedInfo{
                  .n = 4, .width = 64, .height = 48, .stored_ch = 4, .radius = 9},
              "radius=9 must be at most 8"));
  // The radius of 8 is the largest allowed, so the refusal is for the lanes and not for the
  // radius.
  matched.records.push_back(
      refused("nlm_temporal_noise_matched one lane of two summed",
              no::NlmTemporalNoiseMatchedInfo{
                  .n = 2, .width = 64, .height = 48, .stored_ch = 1, .radius = 8},
              "stored_ch=1 must equal the vector width n=2"));
  // An odd frame size with a radius below the maximum that the 1080p records use.
  matched.records.push_back(
      record("nlm_temporal_noise_matched 33x17 radius 3",
             no::NlmTemporalNoiseMatchedInfo{
                 .n = 2, .width = 33, .height = 17, .stored_ch = 2, .radius = 3}));
  // A window of one set of eight shifts and two registers a row, and of two.
  for (uint32_t radius : {0u, 3u}) {
    // The label carries the radius, since the two records are otherwise the same.
    matched.records.push_back(
        record("nlm_temporal_noise_matched fewer reads 33x17 radius " + std::to_string(radius),
               no::NlmTemporalNoiseMatchedInfo{
                   .n = 2, .width = 33, .height = 17, .stored_ch = 2, .radius = radius},
               ck::DeviceForm::FewerReads));
  }
  // The entries filled in the loops above are moved in last, when nothing more is added to them;
  // the two kernels without lanes or forms are written in place. In the length for 1080p, 120 x 68
  // is the frame in blocks of 16: 1920 / 16 = 120, and 1080 / 16 = 67.5 counts as 68. These two
  // entries set no forms, so their records carry none.
  return {
      std::move(partial),
      std::move(matched),
      std::move(stats),
      {.header = "kernels/noise/nlm_noise_reduce.hpp",
       .records = {record("nlm_noise_reduce 256", no::NlmNoiseReduceInfo{.block = 256}),
                   record("nlm_noise_reduce 64", no::NlmNoiseReduceInfo{.block = 64})},
       .references = analysis::noise::noise_reduce_checks()},
      {.header = "kernels/noise/nlm_temporal_stats_zero.hpp",
       .records = {record("nlm_temporal_stats_zero 1080p",
                          no::NlmTemporalStatsZeroInfo::for_length(120 * 68 * 45)),
                   record("nlm_temporal_stats_zero 77",
                          no::NlmTemporalStatsZeroInfo::for_length(77))},
       .references = analysis::noise::temporal_stats_zero_checks()},
  };
}

std::vector<KernelEntry> motion_entries() {
  constexpr uint32_t kW = 1920, kH = 1080;
  using ck::DeviceForm;
  // Luma extraction and warping come in one form, so their entries leave out `forms` and
  // `chosen_by`.
  KernelEntry luma{.header = "kernels/motion/extract_luma.hpp",
                   .records = {},
                   .references = motion::extract_luma_checks()};
  KernelEntry warp{
      .header = "kernels/motion/warp.hpp", .records = {}, .references = motion::warp_checks()};
  for (uint64_t n : {1u, 2u, 4u}) {
    luma.records.push_back(record("nlm_mc_extract_luma " + lanes_text(n),
                                  mo::NlmMcExtractLumaInfo{.n = n, .width = kW, .height = kH}));
    // Blocks every 8 pixels give 1920 / 8 = 240 columns and 1080 / 8 = 135 rows. The inner counts
    // are one less than the grid in each direction, 239 and 134, and so keep within the limit that
    // a refused record below oversteps.
    warp.records.push_back(
        record("nlm_mc_warp " + lanes_text(n), mo::NlmMcWarpInfo{.n = n,
                                                                 .step = 8,
                                                                 .blocks_x = 240,
                                                                 .blocks_y = 135,
                                                                 .width = kW,
                                                                 .height = kH,
                                                                 .inner_x = 239,
                                                                 .inner_y = 134}));
  }
  // The frame is a valid 8 x 8, so the lane count is the only cause of the refusal.
  luma.records.push_back(refused("nlm_mc_extract_luma 3 lanes",
                                 mo::NlmMcExtractLumaInfo{.n = 3, .width = 8, .height = 8},
                                 "n=3 must be 1, 2 or 4 lanes"));
  // A frame with one side zero is enough to count as empty; the height is kept at 8 to show it.
  luma.records.push_back(refused("nlm_mc_extract_luma no column",
                                 mo::NlmMcExtractLumaInfo{.n = 1, .width = 0, .height = 8},
                                 "a frame of 0x8 pixels is empty"));
  // The step is the distance between blocks, and a grid that has a block must have one.
  warp.records.push_back(refused(
      "nlm_mc_warp blocks without a step",
      mo::NlmMcWarpInfo{.n = 1, .step = 0, .blocks_x = 1, .blocks_y = 1, .width = 8, .height = 8},
      "the block grid needs a step"));
  // Two rows of blocks and three inner rows: inner_y = 3 is past blocks_y = 2, while inner_x = 1
  // is within its two columns.
  warp.records.push_back(refused("nlm_mc_warp inner rows past the grid",
                                 mo::NlmMcWarpInfo{.n = 1,
                                                   .step = 8,
                                                   .blocks_x = 2,
                                                   .blocks_y = 2,
                                                   .width = 16,
                                                   .height = 16,
                                                   .inner_x = 1,
                                                   .inner_y = 3},
                                 "the inner blocks"));
  // The smallest frame the list warps, with a single block and a step of 1. The inner counts are
  // left at their defaults.
  warp.records.push_back(record(
      "nlm_mc_warp 1x1",
      mo::NlmMcWarpInfo{.n = 1, .step = 1, .blocks_x = 1, .blocks_y = 1, .width = 1, .height = 1}));
  KernelEntry compose{.header = "kernels/motion/chain_compose.hpp",
                      .records = {},
                      .references = motion::chain_compose_checks()};
  // Both directions at 16 steps. A field takes two words a block, 2 * 240 * 135 = 64800, and
  // dir_len is 64832, so 32 words of each direction go unused. A pair slot holds two directions, 2
  // * 64832 = 129664. Changing the grid means changing both lengths, or the slot may no longer
  // hold its fields.
  for (bool forward : {true, false}) {
    compose.records.push_back(
        record(std::string("nlm_mc_chain_compose 16 steps ") + (forward ? "forward" : "back"),
               mo::NlmMcChainComposeInfo{.forward = forward,
                                         .steps = 16,
                                         .pair_ring_slots = 16,
                                         .dir_len = 64832,
                                         .slot_len = 129664,
                                         .step = 8,
                                         .width = kW,
                                         .height = kH,
                                         .blocks_x = 240,
                                         .blocks_y = 135}));
  }
  // A chain of no steps is accepted and not refused. The lengths are the least for one block: two
  // words for a direction and four for the slot.
  compose.records.push_back(
      record("nlm_mc_chain_compose 0 steps", mo::NlmMcChainComposeInfo{.forward = true,
                                                                       .steps = 0,
                                                                       .pair_ring_slots = 1,
                                                                       .dir_len = 2,
                                                                       .slot_len = 4,
                                                                       .step = 1,
                                                                       .width = 1,
                                                                       .height = 1,
                                                                       .blocks_x = 1,
                                                                       .blocks_y = 1}));
  // A pair slot just long enough for the two fields of a 2 x 1 grid, and
  // either length one word short.
  const mo::NlmMcChainComposeInfo two_fields{.forward = true,
                                             .steps = 1,
                                             .pair_ring_slots = 2,
                                             .dir_len = 4,
                                             .slot_len = 8,
                                             .step = 8,
                                             .width = 16,
                                             .height = 8,
                                             .blocks_x = 2,
                                             .blocks_y = 1};
  // The exact fit: two blocks of two words make a field of 4, and a slot of 8 holds both. It shows
  // that the limit itself is accepted, which gives the two refusals after it their meaning.
  compose.records.push_back(record("nlm_mc_chain_compose a slot of two fields", two_fields));
  auto short_direction = two_fields;
  // Three words cannot hold a field of four, though the slot of 8 is still long enough for two.
  short_direction.dir_len = 3;
  compose.records.push_back(refused("nlm_mc_chain_compose a direction one word short",
                                    short_direction, "cannot hold two fields of 4 words"));
  auto short_slot = two_fields;
  // Here a direction is long enough and the slot is one word short of 2 * 4 = 8. Both refusals
  // share their words, so the label is what tells them apart.
  short_slot.slot_len = 7;
  compose.records.push_back(refused("nlm_mc_chain_compose a slot one word short", short_slot,
                                    "cannot hold two fields of 4 words"));
  // The coarse level is the 1080p frame halved, 960 x 540 with level_scale 2. The fine grid is
  // counted in full-size pixels: every 16 of them gives 1920 / 16 = 120 columns, and 1080 / 16 =
  // 67.5 rounds up to 68 rows.
  const mo::NlmMcBlockMatchCoarseInfo coarse_largest{.level_width = 960,
                                                     .level_height = 540,
                                                     .blksize = 16,
                                                     .step = 8,
                                                     .search_radius = 8,
                                                     .level_scale = 2,
                                                     .fine_blocks_x = 120,
                                                     .fine_blocks_y = 68,
                                                     .fine_step = 16};
  // A step of 1 puts a block at each pixel column, so blocks_x equals the width. Block 32 and
  // radius 8 are the largest the kernel takes, as the refused records below show.
  const mo::NlmMcBlockMatchFineInfo fine_largest{.write_confidence = true,
                                                 .width = kW,
                                                 .height = kH,
                                                 .blksize = 32,
                                                 .step = 1,
                                                 .search_radius = 8,
                                                 .blocks_x = kW};
  // Used by the three motion kernels built in forms: the coarse match, the fine match and the
  // regulariser.
  const std::vector<DeviceForm> forms = {DeviceForm::Direct, DeviceForm::FewerReads};
  // The grid follows from the step and not from the block: 1920 / 16 = 120 columns, and 1080 / 16
  // = 67.5 makes 68 rows, so neighbouring blocks of 32 overlap by half.
  const mo::Nl4dMvRegulariseInfo regularise_largest{
      .width = 1920, .height = 1080, .blksize = 32, .step = 16, .blocks_x = 120, .blocks_y = 68};
  // Built as a named entry because its records are added in steps; the coarse match, with a fixed
  // handful, is written straight into the list returned below.
  KernelEntry fine{.header = "kernels/motion/block_match_fine.hpp",
                   .records = {},
                   .references = motion::block_match_fine_checks(),
                   .forms = forms,
                   .chosen_by = &ck::KernelForms::motion};
  // Confidence is a compile-time switch, so both settings are described at the largest values.
  for (bool confidence : {true, false}) {
    auto info = fine_largest;
    info.write_confidence = confidence;
    fine.records.push_back(record(std::string("nlm_mc_block_match_fine block 32 radius 8") +
                                      (confidence ? " with confidence" : ""),
                                  info));
  }
  // The largest record again in the second form. It also gives the runner a record by whose limits
  // it can tell whether a device builds that form.
  fine.records.push_back(record("nlm_mc_block_match_fine block 32 radius 8, fewer reads",
                                fine_largest, DeviceForm::FewerReads));
  // Both windows, around the seed and around no motion, in both forms.
  auto fine_still = fine_largest;
  // A copy with one field set, so that fine_largest can go on serving as the base of the refused
  // records below.
  fine_still.still_window = true;
  fine.records.push_back(
      record("nlm_mc_block_match_fine block 32 radius 8 with the still window", fine_still));
  fine.records.push_back(
      record("nlm_mc_block_match_fine block 32 radius 8 with the still window, fewer reads",
             fine_still, DeviceForm::FewerReads));
  // The other end of the range: one pixel, one block, and a radius of 0, which leaves the seed as
  // the only position.
  fine.records.push_back(record("nlm_mc_block_match_fine block 16 radius 0",
                                mo::NlmMcBlockMatchFineInfo{.write_confidence = true,
                                                            .width = 1,
                                                            .height = 1,
                                                            .blksize = 16,
                                                            .step = 8,
                                                            .search_radius = 0,
                                                            .blocks_x = 1}));
  // The shared arrays hold blocks up to 32 and radii up to 8.
  auto fine_block_33 = fine_largest;
  // One past the largest block; the radius stays at 8, which is allowed.
  fine_block_33.blksize = 33;
  fine.records.push_back(
      refused("nlm_mc_block_match_fine block 33", fine_block_33, "blksize=33 must be in 1..=32"));
  auto fine_radius_9 = fine_largest;
  // One past the largest radius, with the block at its allowed 32.
  fine_radius_9.search_radius = 9;
  fine.records.push_back(
      refused("nlm_mc_block_match_fine radius 9", fine_radius_9, "search_radius=9 exceeds 8"));
  // A frame that the step does not divide: 33 / 8 is a little over 4, so the grid has 5 columns.
  fine.records.push_back(
      record("nlm_mc_block_match_fine 33x17", mo::NlmMcBlockMatchFineInfo{.write_confidence = true,
                                                                          .width = 33,
                                                                          .height = 17,
                                                                          .blksize = 16,
                                                                          .step = 8,
                                                                          .search_radius = 2,
                                                                          .blocks_x = 5}));
  // The 1 x 1 downscale is accepted, so a side of 1 halves to 1 and not to 0. The two refused
  // levels break the halving by being 4 wide from 5, and by having a column where the source has
  // none. The pair-zero length for 1080p is two words a block, 2 * 240 * 135 = 64800, and one
  // block takes 2. The coarse match also lists a 1 x 1 level with the small block 2 and radius 1,
  // against its largest record in both forms.
  return {
      std::move(luma),
      std::move(warp),
      {.header = "kernels/motion/downscale.hpp",
       .records = {record(
                       "nlm_mc_downscale 1080p",
                       mo::NlmMcDownscaleInfo{
                           .src_width = kW, .src_height = kH, .dst_width = 960, .dst_height = 540}),
                   record("nlm_mc_downscale 1x1",
                          mo::NlmMcDownscaleInfo{
                              .src_width = 1, .src_height = 1, .dst_width = 1, .dst_height = 1}),
                   refused("nlm_mc_downscale a level of more than half",
                           mo::NlmMcDownscaleInfo{
                               .src_width = 5, .src_height = 5, .dst_width = 4, .dst_height = 2},
                           "a 4x2 level is not a halving of 5x5"),
                   refused("nlm_mc_downscale no source column",
                           mo::NlmMcDownscaleInfo{
                               .src_width = 0, .src_height = 5, .dst_width = 1, .dst_height = 2},
                           "a 1x2 level is not a halving of 0x5")},
       .references = motion::downscale_checks()},
      {.header = "kernels/motion/pair_zero.hpp",
       .records = {record("nlm_mc_pair_zero 1080p grid",
                          mo::NlmMcPairZeroInfo::for_length(2 * 240 * 135)),
                   record("nlm_mc_pair_zero one block", mo::NlmMcPairZeroInfo::for_length(2))},
       .references = motion::pair_zero_checks()},
      std::move(compose),
      {.header = "kernels/motion/block_match_coarse.hpp",
       .records = {record("nlm_mc_block_match_coarse block 16 radius 8", coarse_largest),
                   record("nlm_mc_block_match_coarse block 2 radius 1",
                          mo::NlmMcBlockMatchCoarseInfo{.level_width = 1,
                                                        .level_height = 1,
                                                        .blksize = 2,
                                                        .step = 1,
                                                        .search_radius = 1,
                                                        .level_scale = 4,
                                                        .fine_blocks_x = 1,
                                                        .fine_blocks_y = 1,
                                                        .fine_step = 1}),
                   record("nlm_mc_block_match_coarse block 16 radius 8, fewer reads",
                          coarse_largest, DeviceForm::FewerReads),
                   refused("nlm_mc_block_match_coarse blocks without a step",
                           mo::NlmMcBlockMatchCoarseInfo{.level_width = 32,
                                                         .level_height = 32,
                                                         .blksize = 4,
                                                         .step = 0,
                                                         .search_radius = 2,
                                                         .level_scale = 2,
                                                         .fine_blocks_x = 8,
                                                         .fine_blocks_y = 8,
                                                         .fine_step = 8},
                           "the block step must be 1 or more")},
       .references = motion::block_match_coarse_checks(),
       .forms = forms,
       .chosen_by = &ck::KernelForms::motion},
      std::move(fine),
      {.header = "kernels/motion/regularise.hpp",
       .records = {record("nl4d_mv_regularise 1080p, blocks of 32", regularise_largest),
                   record("nl4d_mv_regularise 1080p, blocks of 32, fewer reads", regularise_largest,
                          DeviceForm::FewerReads),
                   record("nl4d_mv_regularise one block of 4",
                          mo::Nl4dMvRegulariseInfo{.width = 8,
                                                   .height = 8,
                                                   .blksize = 4,
                                                   .step = 4,
                                                   .blocks_x = 2,
                                                   .blocks_y = 2})},
       .references = motion::regularise::regularise_checks(),
       .forms = forms,
       .chosen_by = &ck::KernelForms::motion},
  };
}

// Describes the two roads through this family, the fused windows and the separable passes, with
// the bilateral, accumulate and finish kernels. The accepted records go up to the largest values
// and down to the smallest; most refused ones are gathered after them and added to the same
// entries, so the entries are moved out only at the very end.
std::vector<KernelEntry> nlmeans_entries() {
  constexpr uint32_t kW = 1920, kH = 1080;
  // The separable road at 8K with the largest patch radius a stream
  // accepts, and a motion grid of 8-pixel blocks over it.
  constexpr uint32_t k8W = 7680, k8H = 4320, kP = 16;
  using nm::WindowForm;
  KernelEntry bilateral{.header = "kernels/nlmeans/nlm_bilateral.hpp",
                        .records = {},
                        .references = nlmeans::bilateral_checks()};
  KernelEntry accumulate{.header = "kernels/nlmeans/nlm_accumulate.hpp",
                         .records = {},
                         .references = nlmeans::accumulate_checks()};
  KernelEntry finish{.header = "kernels/nlmeans/nlm_finish.hpp",
                     .records = {},
                     .references = nlmeans::finish_checks()};
  // The single window is built in two shapes of the body and, within each, with the window as a
  // loop or written out. `forms` names the shapes alone, because the runner works by device form;
  // the loop or unrolled choice is up to the records and the checks.
  KernelEntry single{.header = "kernels/nlmeans/nlm_fused_single_window.hpp",
                     .records = {},
                     .references = nlmeans::fused_single_window_checks(),
                     .forms = {ck::DeviceForm::Direct, ck::DeviceForm::FewerReads},
                     .chosen_by = &ck::KernelForms::windows};
  KernelEntry distance{.header = "kernels/nlmeans/nlm_distance.hpp",
                       .records = {},
                       .references = nlmeans::separable::distance_checks()};
  KernelEntry distance_pair{.header = "kernels/nlmeans/nlm_distance_pair.hpp",
                            .records = {},
                            .references = nlmeans::separable::distance_pair_checks()};
  KernelEntry vweight{.header = "kernels/nlmeans/nlm_vweight_pair_accumulate.hpp",
                      .records = {},
                      .references = nlmeans::separable::vweight_pair_accumulate_checks()};
  // One turn adds the records of a lane count to seven entries. The sum and weight passes outside
  // this loop take no lane count, and the pair window has its own samples further down.
  for (uint64_t n : {1u, 2u, 4u}) {
    const uint32_t c = channels_of(n);
    const std::string lanes = lanes_text(n);
    // 22 is the largest radius the kernel accepts; the refused records below try 23 and 0.
    bilateral.records.push_back(
        record("nlm_bilateral radius 22, " + lanes, nm::NlmBilateralInfo{.n = n,
                                                                         .width = kW,
                                                                         .height = kH,
                                                                         .channels = c,
                                                                         .radius = 22,
                                                                         .block_x = 32,
                                                                         .block_y = 8}));
    // The smallest accepted radius on a single pixel, where a window reaches past the frame on all
    // sides.
    bilateral.records.push_back(
        record("nlm_bilateral radius 1, " + lanes, nm::NlmBilateralInfo{.n = n,
                                                                        .width = 1,
                                                                        .height = 1,
                                                                        .channels = c,
                                                                        .radius = 1,
                                                                        .block_x = 32,
                                                                        .block_y = 8}));
    // Named because it is used three times: for the plain record, for the one with aliasing, and
    // to work out that record's alias mask. The mask comes from the record's table, so it follows
    // the bindings if their order changes.
    const nm::NlmAccumulateInfo accumulate_info{.n = n, .width = kW, .height = kH};
    accumulate.records.push_back(record("nlm_accumulate " + lanes, accumulate_info));
    // The single road binds one weight plane as both weight bindings.
    accumulate.records.push_back(record("nlm_accumulate one weight plane, " + lanes,
                                        accumulate_info,
                                        Options{.alias_mask = nm::alias_mask(accumulate_info)}));
    // Three channels in four lanes is the widest case here, and one channel in one lane the
    // narrowest.
    finish.records.push_back(
        record("nlm_finish " + lanes,
               nm::NlmFinishInfo{.n = n, .width = kW, .height = kH, .channels = c}));
    // The loop form at the maxima for every lane count. The window written
    // out takes glslang seconds at its largest, so only four lanes compile
    // there, and only to SPIR-V: CUDA never builds that form (NVRTC would
    // take 16 s); for CUDA it compiles at a small radius, which keeps its
    // text valid there too.
    const nm::NlmFusedSingleWindowInfo largest{.n = n,
                                               .width = kW,
                                               .height = kH,
                                               .channels = c,
                                               .patch_radius = 8,
                                               .search_radius = 8,
                                               .block_x = 32,
                                               .block_y = 8};
    // The guide variant differs from `largest` in this one flag, so any difference between the two
    // descriptions is due to the reference.
    auto largest_ref = largest;
    largest_ref.use_reference = true;
    single.records.push_back(
        record("nlm_fused_single_window loop P 8 S 8, " + lanes, largest, WindowForm::Loop));
    single.records.push_back(record("nlm_fused_single_window_ref loop P 8 S 8, " + lanes,
                                    largest_ref, WindowForm::Loop));
    // The limit to four lanes and SPIR-V keeps the compile time down. The lane counts left out
    // here are still covered in the written-out form by the small record that follows, which
    // leaves CUDA switched on.
    if (n == 4) {
      single.records.push_back(record("nlm_fused_single_window_ref unrolled P 8 S 8, " + lanes,
                                      largest_ref, Options{.for_cuda = false},
                                      WindowForm::Unrolled));
    }
    // Patch radius 2 and search radius 1 make a window of 3 x 3 shifts, against 17 x 17 at radius
    // 8, so writing it out stays cheap to compile for both targets.
    const nm::NlmFusedSingleWindowInfo small{.n = n,
                                             .width = kW,
                                             .height = kH,
                                             .channels = c,
                                             .patch_radius = 2,
                                             .search_radius = 1,
                                             .block_x = 32,
                                             .block_y = 8};
    single.records.push_back(
        record("nlm_fused_single_window unrolled P 2 S 1, " + lanes, small, WindowForm::Unrolled));
    // The lanes shape (the CPU adapter's) at the maxima, its loop compiled for
    // CUDA too, and written out at a small radius.
    const nm::FusedForm lanes_loop(WindowForm::Loop, ck::DeviceForm::FewerReads);
    // The FewerReads shape with the window as a loop. Its block of 32 columns meets the rule that
    // the block be a multiple of 8 wide.
    single.records.push_back(
        record("nlm_fused_single_window lanes loop P 8 S 8, " + lanes, largest, lanes_loop));
    single.records.push_back(record("nlm_fused_single_window_ref lanes loop P 8 S 8, " + lanes,
                                    largest_ref, lanes_loop));
    // Written out in the FewerReads shape at the small radius only, for the same reason of compile
    // time as in the direct shape.
    single.records.push_back(
        record("nlm_fused_single_window lanes unrolled P 2 S 1, " + lanes, small,
               nm::FusedForm(WindowForm::Unrolled, ck::DeviceForm::FewerReads)));
    // With both radii at 0 the patch is one pixel and the window one shift. Both forms of the
    // window are described there, since a loop of one turn and a body written out once are the
    // edge cases of each.
    for (WindowForm form : {WindowForm::Loop, WindowForm::Unrolled}) {
      single.records.push_back(
          record("nlm_fused_single_window " + std::string(to_text(form)) + " P 0 S 0, " + lanes,
                 nm::NlmFusedSingleWindowInfo{.n = n,
                                              .width = 1,
                                              .height = 1,
                                              .channels = c,
                                              .patch_radius = 0,
                                              .search_radius = 0,
                                              .block_x = 32,
                                              .block_y = 8},
                 form));
    }
    // The distance passes take no radius, so the frame size and the lane count are what set their
    // extremes.
    distance.records.push_back(
        record("nlm_distance 8K, " + lanes,
               nm::NlmDistanceInfo{.n = n, .width = k8W, .height = k8H, .channels = c}));
    // One pixel, the other extreme of the frame size.
    distance.records.push_back(
        record("nlm_distance 1x1, " + lanes,
               nm::NlmDistanceInfo{.n = n, .width = 1, .height = 1, .channels = c}));
    // The reference variant is listed at the large size alone, since the flag and not the frame is
    // what it adds.
    distance.records.push_back(
        record("nlm_distance_ref 8K, " + lanes,
               nm::NlmDistanceInfo{
                   .n = n, .width = k8W, .height = k8H, .channels = c, .use_reference = true}));
    distance_pair.records.push_back(
        record("nlm_distance_pair 8K, " + lanes,
               nm::NlmDistancePairInfo{.n = n, .width = k8W, .height = k8H, .channels = c}));
    // The same pair of records as for the single distance, without the 1 x 1 frame.
    distance_pair.records.push_back(
        record("nlm_distance_pair_ref 8K, " + lanes,
               nm::NlmDistancePairInfo{
                   .n = n, .width = k8W, .height = k8H, .channels = c, .use_reference = true}));
    // The motion grid over the 8K frame has 7680 / 8 = 960 by 4320 / 8 = 540 blocks. Both counts
    // are derived from the frame here, so they follow if the frame's constants change.
    vweight.records.push_back(record("nlm_vweight_pair_accumulate P 16 with confidence, " + lanes,
                                     nm::NlmVweightPairAccumulateInfo{.n = n,
                                                                      .use_confidence = true,
                                                                      .width = k8W,
                                                                      .height = k8H,
                                                                      .patch_radius = kP,
                                                                      .block_x = 32,
                                                                      .block_y = 8,
                                                                      .step = 8,
                                                                      .blocks_x = k8W / 8,
                                                                      .blocks_y = k8H / 8}));
    // Confidence is off, and the grid is cut to a single block with a step of 1. The mask declares
    // that bindings may share a buffer, as they do when one placeholder stands in for unused ones.
    // It is taken from a default record, so it counts on the table marking the same bindings
    // whatever the record's values.
    vweight.records.push_back(
        record("nlm_vweight_pair_accumulate P 0 shared placeholder, " + lanes,
               nm::NlmVweightPairAccumulateInfo{.n = n,
                                                .use_confidence = false,
                                                .width = 1,
                                                .height = 1,
                                                .patch_radius = 0,
                                                .block_x = 32,
                                                .block_y = 8,
                                                .step = 1,
                                                .blocks_x = 1,
                                                .blocks_y = 1},
               Options{.alias_mask = nm::alias_mask(nm::NlmVweightPairAccumulateInfo{})}));
  }
  // These three passes work on planes of one value a pixel and have no lane count, so they are
  // listed outside the loop above.
  KernelEntry hsum{.header = "kernels/nlmeans/nlm_horizontal_sum.hpp",
                   .records = {},
                   .references = nlmeans::separable::horizontal_sum_checks()};
  KernelEntry hsum_pair{.header = "kernels/nlmeans/nlm_horizontal_sum_pair.hpp",
                        .records = {},
                        .references = nlmeans::separable::horizontal_sum_pair_checks()};
  KernelEntry vertical{.header = "kernels/nlmeans/nlm_vertical_weight.hpp",
                       .records = {},
                       .references = nlmeans::separable::vertical_weight_checks()};
  // Radius 0 sums a single pixel, 2 * 0 + 1 = 1, and radius 16 sums 33 of them. The frame stays at
  // 8K for both, so the radius is the one thing that differs.
  for (uint32_t p : {0u, kP}) {
    const std::string radius = "P " + std::to_string(p);
    hsum.records.push_back(
        record("nlm_horizontal_sum " + radius,
               nm::NlmHorizontalSumInfo{
                   .width = k8W, .height = k8H, .patch_radius = p, .block_x = 32, .block_y = 8}));
    hsum_pair.records.push_back(
        record("nlm_horizontal_sum_pair " + radius,
               nm::NlmHorizontalSumPairInfo{
                   .width = k8W, .height = k8H, .patch_radius = p, .block_x = 32, .block_y = 8}));
    vertical.records.push_back(
        record("nlm_vertical_weight " + radius,
               nm::NlmVerticalWeightInfo{
                   .width = k8W, .height = k8H, .patch_radius = p, .block_x = 32, .block_y = 8}));
  }
  // The pair windows at their largest compile-time values (four lanes,
  // patch and search radius 8, confidence on, an 8K frame) and their
  // smallest. The written-out window at radius 8 takes glslang seconds and
  // NVRTC many more, and CUDA never builds that form, so it compiles to
  // SPIR-V only, and once (the guide form); for CUDA it compiles at a small
  // radius.
  const nm::NlmFusedPairAccumulateWindowInfo pair_largest{.n = 4,
                                                          .use_confidence = true,
                                                          .width = k8W,
                                                          .height = k8H,
                                                          .channels = 3,
                                                          .patch_radius = 8,
                                                          .search_radius = 8,
                                                          .block_x = 32,
                                                          .block_y = 8,
                                                          .step = 16,
                                                          .blocks_x = 480,
                                                          .blocks_y = 270};
  // Small enough for the written-out window: 3 x 3 shifts and patches of 5 x 5. It uses two lanes,
  // with confidence on, so the grid is still part of the description.
  const nm::NlmFusedPairAccumulateWindowInfo pair_small{.n = 2,
                                                        .use_confidence = true,
                                                        .width = 640,
                                                        .height = 360,
                                                        .channels = 2,
                                                        .patch_radius = 2,
                                                        .search_radius = 1,
                                                        .block_x = 32,
                                                        .block_y = 8,
                                                        .step = 16,
                                                        .blocks_x = 40,
                                                        .blocks_y = 22};
  // The block and grid fields are left at their defaults. Confidence is off, so the grid plays no
  // part.
  const nm::NlmFusedPairAccumulateWindowInfo pair_smallest{.n = 1,
                                                           .use_confidence = false,
                                                           .width = 1,
                                                           .height = 1,
                                                           .channels = 1,
                                                           .patch_radius = 0,
                                                           .search_radius = 0};
  // The guide variants are copies with one flag set, made from the largest and the smallest
  // record, so a later change to either base reaches its variant as well.
  auto pair_ref_largest = pair_largest;
  pair_ref_largest.use_reference = true;
  auto pair_ref_smallest = pair_smallest;
  pair_ref_smallest.use_reference = true;
  // Uses the same setting as the single window to choose the form, so a device gets the same shape
  // for both kernels.
  KernelEntry pair{.header = "kernels/nlmeans/nlm_fused_pair_window.hpp",
                   .records = {},
                   .references = nlmeans::pair_window::pair_window_checks(),
                   .forms = {ck::DeviceForm::Direct, ck::DeviceForm::FewerReads},
                   .chosen_by = &ck::KernelForms::windows};
  pair.records.push_back(
      record("nlm_fused_pair_accumulate_window loop, largest", pair_largest, WindowForm::Loop));
  pair.records.push_back(record("nlm_fused_pair_accumulate_window_ref loop, largest",
                                pair_ref_largest, WindowForm::Loop));
  // The one place where the pair window is written out at radius 8. It takes the reference variant
  // and clears for_cuda, and the small record after it covers the written-out form for CUDA.
  pair.records.push_back(record("nlm_fused_pair_accumulate_window_ref unrolled, largest",
                                pair_ref_largest, Options{.for_cuda = false},
                                WindowForm::Unrolled));
  pair.records.push_back(
      record("nlm_fused_pair_accumulate_window unrolled, small", pair_small, WindowForm::Unrolled));
  // The same small record as the one before, in the loop form and with the bindings for confidence
  // allowed to share a buffer. The mask is worked out from the record's own table and not written
  // as a number.
  pair.records.push_back(record("nlm_fused_pair_accumulate_window loop, small, shared confidence",
                                pair_small, Options{.alias_mask = nm::alias_mask(pair_small)},
                                WindowForm::Loop));
  // The lanes shape at the largest values and written out at a small radius,
  // and with one placeholder for both confidence fields.
  const nm::FusedForm pair_lanes(WindowForm::Loop, ck::DeviceForm::FewerReads);
  // The largest record once more, in the FewerReads shape, so the two shapes are described from
  // equal values.
  pair.records.push_back(
      record("nlm_fused_pair_accumulate_window lanes loop, largest", pair_largest, pair_lanes));
  pair.records.push_back(record("nlm_fused_pair_accumulate_window_ref lanes loop, largest",
                                pair_ref_largest, pair_lanes));
  // The form object is written out here because pair_lanes stands for the loop.
  pair.records.push_back(record("nlm_fused_pair_accumulate_window lanes unrolled, small",
                                pair_small,
                                nm::FusedForm(WindowForm::Unrolled, ck::DeviceForm::FewerReads)));
  // Sharing is listed in this shape too, as the alias mask affects how the kernel's arguments are
  // declared and the two shapes have different bodies.
  pair.records.push_back(
      record("nlm_fused_pair_accumulate_window lanes loop, small, shared confidence", pair_small,
             Options{.alias_mask = nm::alias_mask(pair_small)}, pair_lanes));
  // A stream's split launches: the inner groups in either form and either
  // shape, the edge groups in the loop, at the largest values.
  for (const nm::PairGroups groups : {nm::PairGroups::Inner, nm::PairGroups::Edge}) {
    // Works on a copy, so `groups` keeps its default in pair_largest, which stands for a launch
    // that is not split.
    auto split = pair_largest;
    split.groups = groups;
    const std::string g = groups == nm::PairGroups::Inner ? "inner" : "edge";
    pair.records.push_back(
        record("nlm_fused_pair_accumulate_window loop, largest, " + g, split, WindowForm::Loop));
    // The same split record in the FewerReads shape. Both parts are described in the loop form,
    // which is the one the edge groups use.
    pair.records.push_back(
        record("nlm_fused_pair_accumulate_window lanes loop, largest, " + g, split, pair_lanes));
  }
  auto pair_small_inner = pair_small;
  // The inner part written out takes the small radius; the written-out window at the largest
  // values is described just once, above.
  pair_small_inner.groups = nm::PairGroups::Inner;
  pair.records.push_back(record("nlm_fused_pair_accumulate_window unrolled, small, inner",
                                pair_small_inner, WindowForm::Unrolled));
  // Two window forms by two variants give four records at radius 0 on one pixel.
  for (WindowForm form : {WindowForm::Loop, WindowForm::Unrolled}) {
    const std::string f(to_text(form));
    pair.records.push_back(
        record("nlm_fused_pair_accumulate_window " + f + ", smallest", pair_smallest, form));
    pair.records.push_back(record("nlm_fused_pair_accumulate_window_ref " + f + ", smallest",
                                  pair_ref_smallest, form));
  }
  auto pair_ref_small = pair_ref_smallest;
  // Turns confidence on while the step and the block counts stay at their defaults. The record is
  // listed as accepted, so those defaults must give a usable grid; the refused records below show
  // what happens with a step of 0.
  pair_ref_small.use_confidence = true;
  pair.records.push_back(record(
      "nlm_fused_pair_accumulate_window_ref loop, smallest, shared confidence", pair_ref_small,
      Options{.alias_mask = nm::alias_mask(pair_ref_small)}, WindowForm::Loop));
  // Records whose kernels would read outside their buffers, tiles or the
  // limits their bodies are written for.
  finish.records.push_back(refused(
      "nlm_finish 3 lanes", nm::NlmFinishInfo{.n = 3, .width = 8, .height = 8, .channels = 3},
      "n=3 must be 1, 2 or 4 lanes"));
  // Three channels would pass with four lanes, so it is the comparison with n that refuses this
  // one.
  finish.records.push_back(
      refused("nlm_finish three channels in two lanes",
              nm::NlmFinishInfo{.n = 2, .width = 8, .height = 8, .channels = 3},
              "channels=3 must be 1 to 3 and at most n=2"));
  // A width of 0 with a valid height; the message prints both sides as 0x8.
  finish.records.push_back(refused(
      "nlm_finish no column", nm::NlmFinishInfo{.n = 1, .width = 0, .height = 8, .channels = 1},
      "a frame of 0x8 pixels is empty"));
  // The values just outside 1..=22 on either side. The expected words are built from the radius,
  // so each record has to be refused over its own value.
  for (uint32_t radius : {0u, 23u}) {
    bilateral.records.push_back(refused("nlm_bilateral radius " + std::to_string(radius),
                                        nm::NlmBilateralInfo{.n = 1,
                                                             .width = 8,
                                                             .height = 8,
                                                             .channels = 1,
                                                             .radius = radius,
                                                             .block_x = 32,
                                                             .block_y = 8},
                                        "radius=" + std::to_string(radius) + " must be in 1..=22"));
  }
  // The lanes shape gives each group of eight lanes eight columns of the block.
  single.records.push_back(refused("nlm_fused_single_window lanes, 12 columns",
                                   nm::NlmFusedSingleWindowInfo{.n = 1,
                                                                .width = 8,
                                                                .height = 8,
                                                                .channels = 1,
                                                                .patch_radius = 2,
                                                                .search_radius = 2,
                                                                .block_x = 12,
                                                                .block_y = 8},
                                   "block_x=12 must be a multiple of 8 for the fewer-reads form",
                                   nm::FusedForm(WindowForm::Loop, ck::DeviceForm::FewerReads)));
  // One radius is too large at a time and the other stays at 2, so the refusal must name the right
  // field. The pair type is written once, and the second element is built from it.
  for (const auto& [patch, search] : {std::pair<uint32_t, uint32_t>{9, 2}, {2, 9}}) {
    single.records.push_back(refused(
        "nlm_fused_single_window P " + std::to_string(patch) + " S " + std::to_string(search),
        nm::NlmFusedSingleWindowInfo{.n = 1,
                                     .width = 8,
                                     .height = 8,
                                     .channels = 1,
                                     .patch_radius = patch,
                                     .search_radius = search,
                                     .block_x = 32,
                                     .block_y = 8},
        patch == 9 ? "patch_radius=9" : "search_radius=9"));
  }
  // Channels equal the lanes here, so the lane count alone is at fault.
  distance.records.push_back(refused(
      "nlm_distance 3 lanes", nm::NlmDistanceInfo{.n = 3, .width = 8, .height = 8, .channels = 3},
      "n=3 must be 1, 2 or 4 lanes"));
  // Uses the reference variant, which shows that the test for an empty frame holds with that flag
  // set too.
  distance.records.push_back(refused(
      "nlm_distance_ref no column",
      nm::NlmDistanceInfo{.n = 1, .width = 0, .height = 8, .channels = 1, .use_reference = true},
      "a frame of 0x8 pixels is empty"));
  // Two channels do not fit in one lane: the same rule as for the finish kernel, at its smallest
  // case.
  distance_pair.records.push_back(
      refused("nlm_distance_pair two channels in one lane",
              nm::NlmDistancePairInfo{.n = 1, .width = 8, .height = 8, .channels = 2},
              "channels=2 must be 1 to 3 and at most n=1"));
  // block_y is a usable 8, but a block of 0 x 8 still holds no thread.
  hsum.records.push_back(
      refused("nlm_horizontal_sum a block without a column",
              nm::NlmHorizontalSumInfo{
                  .width = 8, .height = 8, .patch_radius = 2, .block_x = 0, .block_y = 8},
              "the block must hold at least one thread"));
  // The empty side is the height this time, so the message reads 8x0.
  vertical.records.push_back(
      refused("nlm_vertical_weight no row",
              nm::NlmVerticalWeightInfo{
                  .width = 8, .height = 0, .patch_radius = 2, .block_x = 32, .block_y = 8},
              "a frame of 8x0 pixels is empty"));
  // The step is a valid 8 and blocks_y is 1, so the missing column of blocks is what breaks the
  // rule. Confidence has to be on for the grid to matter.
  vweight.records.push_back(refused("nlm_vweight_pair_accumulate confidence without a block",
                                    nm::NlmVweightPairAccumulateInfo{.n = 1,
                                                                     .use_confidence = true,
                                                                     .width = 8,
                                                                     .height = 8,
                                                                     .patch_radius = 2,
                                                                     .block_x = 32,
                                                                     .block_y = 8,
                                                                     .step = 8,
                                                                     .blocks_x = 0,
                                                                     .blocks_y = 1},
                                    "a confidence grid needs a step and at least one block"));
  // The grid itself is sound, one block with a step of 8, and inner_x = 1 is within it. Only the
  // count of inner rows, 0, falls outside.
  vweight.records.push_back(refused("nlm_vweight_pair_accumulate no inner row",
                                    nm::NlmVweightPairAccumulateInfo{.n = 1,
                                                                     .use_confidence = true,
                                                                     .width = 8,
                                                                     .height = 8,
                                                                     .patch_radius = 2,
                                                                     .block_x = 32,
                                                                     .block_y = 8,
                                                                     .step = 8,
                                                                     .blocks_x = 1,
                                                                     .blocks_y = 1,
                                                                     .inner_x = 1,
                                                                     .inner_y = 0},
                                    "inner rows"));
  // The pair window's confidence grid is read with use_confidence only.
  const nm::NlmFusedPairAccumulateWindowInfo pair_luma{.n = 1,
                                                       .use_confidence = false,
                                                       .width = 48,
                                                       .height = 32,
                                                       .channels = 1,
                                                       .patch_radius = 2,
                                                       .search_radius = 3};
  // Accepted although the step is 0, because confidence is off and the grid is not read. It is the
  // counterpart of the refusal that follows.
  auto pair_no_step = pair_luma;
  pair_no_step.step = 0;
  pair.records.push_back(record("nlm_fused_pair_accumulate_window no confidence grid, no step",
                                pair_no_step, WindowForm::Loop));
  // Copied from the accepted record with one flag turned on, so the refusal is due to confidence
  // meeting a step of 0 and to nothing else.
  auto pair_confidence_no_step = pair_no_step;
  pair_confidence_no_step.use_confidence = true;
  pair.records.push_back(refused("nlm_fused_pair_accumulate_window confidence without a step",
                                 pair_confidence_no_step, "use_confidence"));
  // With a step of 8, a frame of 48 x 32 has 6 x 4 blocks. inner_x = 7 is one past the columns,
  // and inner_y = 4 equals the rows, which is still allowed.
  auto pair_inner_past_the_grid = pair_luma;
  pair_inner_past_the_grid.use_confidence = true;
  pair_inner_past_the_grid.step = 8;
  pair_inner_past_the_grid.blocks_x = 6;
  pair_inner_past_the_grid.blocks_y = 4;
  pair_inner_past_the_grid.inner_x = 7;
  pair_inner_past_the_grid.inner_y = 4;
  pair.records.push_back(refused("nlm_fused_pair_accumulate_window inner columns past the grid",
                                 pair_inner_past_the_grid, "inner_x in 1 to blocks_x"));
  // The three records that follow each spoil one field of pair_luma, whose own patch and search
  // radii, 2 and 3, are within the limits. They name no window form, as the refusal does not
  // depend on one.
  auto pair_patch_9 = pair_luma;
  pair_patch_9.patch_radius = 9;
  pair.records.push_back(
      refused("nlm_fused_pair_accumulate_window P 9", pair_patch_9, "patch_radius=9"));
  auto pair_search_9 = pair_luma;
  pair_search_9.search_radius = 9;
  pair.records.push_back(
      refused("nlm_fused_pair_accumulate_window S 9", pair_search_9, "search_radius=9"));
  auto pair_3_lanes = pair_luma;
  pair_3_lanes.n = 3;
  pair.records.push_back(refused("nlm_fused_pair_accumulate_window 3 lanes", pair_3_lanes, "n=3"));
  // The entries are complete only here, since refused records were still being added to most of
  // them; a push after this move would be lost.
  return {std::move(bilateral), std::move(accumulate),    std::move(finish), std::move(single),
          std::move(distance),  std::move(distance_pair), std::move(hsum),   std::move(hsum_pair),
          std::move(vertical),  std::move(vweight),       std::move(pair)};
}

// Covers the kernels that work on the collaborative filter's accumulators: clearing them, filling
// them and normalising them. The layout of those accumulators, Pair, Packed or Wide, runs through
// all three, so a new layout needs records in each.
std::vector<KernelEntry> collab_entries() {
  KernelEntry normalise{.header = "kernels/collab/collab_normalise.hpp",
                        .records = {},
                        .references = collab::normalise_checks()};
  for (uint64_t n : {4u, 2u, 1u}) {
    for (const auto layout :
         {cl::AccumLayout::Pair, cl::AccumLayout::Packed, cl::AccumLayout::Wide}) {
      // Three lane counts by three layouts give nine records. The Pair layout is left out of the
      // label and the other two are named. Channels and stored lanes differ at four lanes, 3
      // against 4.
      normalise.records.push_back(
          record("collab_normalise " + lanes_text(n) +
                     (layout == cl::AccumLayout::Pair ? "" : ", " + std::string(to_text(layout))),
                 cl::CollabNormaliseInfo{.n = n,
                                         .width = 1920,
                                         .height = 1080,
                                         .channels = channels_of(n),
                                         .stored_ch = static_cast<uint32_t>(n),
                                         .layout = layout}));
    }
  }
  // The only collaborative kernel built in forms. The records below without a form count as Direct
  // for the runner, and those with FewerReads give it the limits of the second form.
  KernelEntry fused{.header = "kernels/collab/fused/collab_fused.hpp",
                    .records = {},
                    .references = collab::fused::collab_fused_checks(),
                    .forms = {ck::DeviceForm::Direct, ck::DeviceForm::FewerReads},
                    .chosen_by = &ck::KernelForms::collab};
  fused.records.push_back(record("collab_fused 33x17 radius 1 pooled", collab_fused_small()));
  // Covers each lane count at least once, with pooling on and off at four lanes; at one and two
  // lanes a single setting is listed.
  for (const auto& [n, pooled] :
       {std::pair<uint64_t, bool>{1, false}, {2, true}, {4, false}, {4, true}}) {
    fused.records.push_back(
        record("collab_fused " + lanes_text(n) + (pooled ? ", pooled" : "") + ", largest radii",
               collab_fused_largest(n, pooled)));
  }
  // An unchanged copy of the small record, so it differs from the first one in the form alone.
  auto fewer_reads = collab_fused_small();
  fused.records.push_back(
      record("collab_fused 33x17 fewer reads", fewer_reads, ck::DeviceForm::FewerReads));
  auto packed = collab_fused_small();
  // The same change of layout is described in both forms, as the layout decides how both bodies
  // write their sums.
  packed.layout = cl::AccumLayout::Packed;
  fused.records.push_back(record("collab_fused 33x17 packed", packed));
  fused.records.push_back(
      record("collab_fused 33x17 fewer reads, packed", packed, ck::DeviceForm::FewerReads));
  auto wide = collab_fused_small();
  // Wide is listed here in the FewerReads form only; the records with the largest radii above
  // already cover it in the direct form.
  wide.layout = cl::AccumLayout::Wide;
  fused.records.push_back(
      record("collab_fused 33x17 fewer reads, wide", wide, ck::DeviceForm::FewerReads));
  // A grid record without a block step is refused; its text and table still
  // come out, with no division by the missing step.
  auto no_step = collab_fused_small();
  no_step.blk_step = 0;
  fused.records.push_back(
      refused("collab_fused grid without a block step", no_step, "the motion blocks need a step"));
  // Records that break the kernel's invariants.
  const cf::CollabFusedInfo base = collab_fused_13x9();
  using Change = std::function<void(cf::CollabFusedInfo&)>;
  // Pairs the words a refusal must contain with the change that provokes it. The values lie next
  // to a limit where there is one: 8200 past 8199, 7 below 8, and 17 past 16. The motion stride of
  // 7 is one short as well, since the base has 2 x 2 blocks and a field takes two words a block, 8
  // in all.
  const std::pair<std::string, Change> breaks[] = {
      {"stored_ch=2 must equal n=1", [](auto& i) { i.stored_ch = 2; }},
      {"width=8200 must lie in 8 .. 8199",
       [](auto& i) {
         // The fields that follow the width are worked out again, so the record is consistent
         // apart from being too wide. Without that, the refusal could name refs_x or map_cols
         // instead.
         i.width = 8200;
         i.refs_x = cf::refs_x_for(8200);
         i.map_cols = cf::map_cells_for(8200);
       }},
      {"height=7 must lie in 8 .. 8199", [](auto& i) { i.height = 7; }},
      {"refs_x=4 does not follow the frame", [](auto& i) { i.refs_x = 4; }},
      {"map_rows=4 does not follow the frame", [](auto& i) { i.map_rows = 4; }},
      {"k_max=4 must be 8", [](auto& i) { i.k_max = 4; }},
      {"grid_frames=3 must be 1, 2 or 4", [](auto& i) { i.grid_frames = 3; }},
      {"spatial_radius=17 must lie in 1 .. 16", [](auto& i) { i.spatial_radius = 17; }},
      {"cannot hold 4 blocks per field", [](auto& i) { i.mv_stride = 7; }},
      {"overlap a patch more than 4 times", [](auto& i) { i.blk_step = 2; }},
      {"the grid form needs radius >= 1", [](auto& i) { i.radius = 0; }},
  };
  for (const auto& [words, change] : breaks) {
    // A fresh copy for each case, so the changes do not add up and `base` stays valid for the two
    // records after the loop.
    cf::CollabFusedInfo info = base;
    change(info);
    // The same words serve as the end of the label and as the expected text, so a failing case
    // shows which rule it was meant to break.
    fused.records.push_back(refused("collab_fused refused: " + words, info, words));
  }
  // Without the grid form the motion geometry is not used, and not checked.
  cf::CollabFusedInfo spatial = base;
  // A radius of 0 has to go with grid_frames = 1 to leave the grid form; the list above shows a
  // radius of 0 being refused while the grid form is kept. The step of 0 would be refused with a
  // grid and passes here.
  spatial.radius = 0;
  spatial.grid_frames = 1;
  spatial.blk_step = 0;
  fused.records.push_back(record("collab_fused spatial, no motion blocks", spatial));
  // The register windows keep the branching searches' order only.
  cf::CollabFusedInfo counted = base;
  // Counted searches are fine in the direct form, as collab_fused_largest uses them there. It is
  // the combination with FewerReads that is refused.
  counted.warp_uniform = true;
  fused.records.push_back(refused("collab_fused counted searches, fewer reads", counted,
                                  "needs warp_uniform clear", ck::DeviceForm::FewerReads));
  // The lengths come from for_frame, which takes pixels, lanes and a layout, so each layout gets
  // its own size for the same frame. CheckedSize(561) is the 33 x 17 frame, 33 * 17 pixels.
  return {
      {.header = "kernels/collab/collab_zero_accum.hpp",
       .records =
           {record(
                "collab_zero_accum 4 lanes, capped grid",
                cl::CollabZeroAccumInfo::for_frame(1920 * 1080, 4, cl::AccumLayout::Pair).value()),
            record("collab_zero_accum 1 lane",
                   cl::CollabZeroAccumInfo::for_frame(9, 1, cl::AccumLayout::Pair).value()),
            record("collab_zero_accum 2 lanes 33x17",
                   cl::CollabZeroAccumInfo::for_frame(CheckedSize(561), 2, cl::AccumLayout::Pair)
                       .value()),
            record("collab_zero_accum 4 lanes packed, capped grid",
                   cl::CollabZeroAccumInfo::for_frame(1920 * 1080, 4, cl::AccumLayout::Packed)
                       .value()),
            record("collab_zero_accum 1 lane packed",
                   cl::CollabZeroAccumInfo::for_frame(1920 * 1080, 1, cl::AccumLayout::Packed)
                       .value()),
            record("collab_zero_accum 2 lanes packed 33x17",
                   cl::CollabZeroAccumInfo::for_frame(CheckedSize(561), 2, cl::AccumLayout::Packed)
                       .value()),
            record(
                "collab_zero_accum 4 lanes wide, capped grid",
                cl::CollabZeroAccumInfo::for_frame(1920 * 1080, 4, cl::AccumLayout::Wide).value()),
            record("collab_zero_accum 1 lane wide",
                   cl::CollabZeroAccumInfo::for_frame(9, 1, cl::AccumLayout::Wide).value())},
       .references = collab::zero_accum_checks()},
      std::move(normalise),
      std::move(fused),
  };
}

}  // namespace

// Builds the whole list anew at each call and hands it over, so a caller may keep or change its
// copy freely. A caller that loops over it several times does better to store it, as describing
// all the samples again is work.
std::vector<KernelEntry> kernel_registry() {
  std::vector<KernelEntry> all;
  all.push_back(common_copy());
  all.push_back(common_zero_buffers());
  all.push_back(common_wire(false));
  all.push_back(common_wire(true));
  // The families are plain functions of the same type, so they can be looped over by address; the
  // common kernels come as single entries and are added one at a time above. A new family needs
  // its function added to this list, or its kernels go untested.
  for (auto* family : {&noise_entries, &motion_entries, &nlmeans_entries, &collab_entries}) {
    // The vector that family() returns lives until its loop ends, and nobody else holds it, so its
    // entries can be moved out instead of copied with their records and closures.
    for (KernelEntry& e : family()) all.push_back(std::move(e));
  }
  return all;
}

}  // namespace lumivex::test::kernels
