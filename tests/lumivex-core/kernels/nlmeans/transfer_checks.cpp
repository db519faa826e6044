// Wire unpack and pack, the accumulator clear and the float copy against
// their CPU references, on tiny frames, as the kernel registry runs them on
// every device.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kernels/common/gpu_copy.hpp"
#include "kernels/common/gpu_pack_wire.hpp"
#include "kernels/common/gpu_unpack_wire.hpp"
#include "kernels/common/gpu_zero_buffers.hpp"
#include "lumivex-core/kernels/nlmeans/reference.hpp"
#include "lumivex-core/kernels/nlmeans/reference_checks.hpp"
#include "support/device.hpp"

namespace lumivex::test::kernels::nlmeans {
namespace {

namespace k = core::kernels;

// Unpacked samples are never negative, so an element left unwritten or written by mistake stands
// out against this value.
constexpr float kSentinel = -7.0f;

// Gives 255, 1023 and 4095 for 8, 10 and 12 bits, all exact as floats.
float max_of(uint32_t bits) { return static_cast<float>((1u << bits) - 1u); }
// Samples per 32-bit word: four 8-bit fields, or two 16-bit fields for the 10- and 12-bit formats.
uint32_t spw_of(uint32_t bits) { return bits == 8 ? 4 : 2; }

struct WireCase {
  uint32_t width, height, channels, bits;
};

std::string name_of(const WireCase& c) {
  return std::to_string(c.width) + "x" + std::to_string(c.height) + ", " +
         std::to_string(c.channels) + " channels, " + std::to_string(c.bits) + " bits";
}

// Upload -> unpack into slot 1 of a three-slot ring -> copy the slot out ->
// pack: the slot matches the reference, the other slots keep their values,
// the words match the reference and decode to the uploaded samples (planar
// for one and two channels, interleaved per pixel for three).
void unpack_copy_pack(gpu::GpuClient& client, const WireCase& c) {
  const uint32_t pixels = c.width * c.height;
  const uint32_t max = (1u << c.bits) - 1u;
  // Stored planar, one whole channel after another: the sample of a lane and pixel is at lane *
  // pixels + pixel. The final loop relies on this layout.
  std::vector<uint32_t> samples(size_t{pixels} * c.channels);
  // A fixed multiplicative pattern scatters the values yet repeats on each run; the remainder
  // keeps them within 0 to max.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = (i * 2654435761u + 11u) % (max + 1);
  // The largest sample, a zero, and a nonzero last sample (the one a spare
  // lane's clamped index lands on, so a spare lane taking it would show).
  samples.front() = max;
  samples[samples.size() / 2] = 0;
  samples.back() = max - 1;
  const std::vector<uint32_t> words = wire_words(samples, c.bits);

  const auto unpack = k::GpuUnpackWireInfo::for_frame(pixels, c.channels, spw_of(c.bits)).value();
  const uint32_t elements = unpack.elements;
  auto src = upload(client, words);
  // Three slots let the test see a write that strays before or after the middle one.
  auto ring = upload(client, std::vector<float>(3 * elements, kSentinel));
  LMX_ASSERT_OK(launch(client, unpack,
                       {.src = src.whole(),
                        .dst = ring.whole(),
                        .max_value = max_of(c.bits),
                        .dst_offset = elements}));

  const std::vector<float> slot =
      unpack_reference(words, pixels, c.channels, c.bits, max_of(c.bits));
  // The expected ring is sentinels with the reference slot in the middle, so one comparison covers
  // both the unpacked values and the untouched neighbours.
  std::vector<float> want_ring(3 * elements, kSentinel);
  std::copy(slot.begin(), slot.end(), want_ring.begin() + elements);
  const std::vector<float> got_ring = read_back<float>(client, ring);
  // float(s) / max is one correctly rounded division on the CPU; the device
  // may round it differently by an ulp, which packing absorbs.
  expect_near_floats(got_ring, want_ring, 0.0f, 2.5e-7f, "ring after unpack");
  // The tolerance above would let a near miss through; max / max has to be exactly 1.
  EXPECT_EQ(got_ring[elements], 1.0f) << "the largest sample unpacks to 1.0";

  auto frame = upload(client, std::vector<float>(elements, kSentinel));
  // Moves slot 1 to the start of a buffer of its own, because the pack arguments have no source
  // offset.
  LMX_ASSERT_OK(
      launch(client, k::GpuCopyInfo::for_length(elements),
             {.src = ring.whole(), .dst = frame.whole(), .src_offset = elements, .dst_offset = 0}));
  const auto pack = k::GpuPackWireInfo::for_frame(pixels, c.channels, spw_of(c.bits)).value();
  // The nonzero fill shows words that were never written and padding fields that were not cleared.
  auto wire = upload(client, std::vector<uint32_t>(pack.words, 0xdeadbeefu));
  LMX_ASSERT_OK(launch(client, pack,
                       {.src = frame.whole(), .dst = wire.whole(), .max_value = max_of(c.bits)}));
  const std::vector<uint32_t> got = read_back<uint32_t>(client, wire);
  // The expected words come from the CPU slot while the device packed its own, so a rounding
  // difference in unpacking must vanish when packing rounds to whole samples.
  EXPECT_EQ(got, pack_reference(slot, pixels, c.channels, c.bits, max_of(c.bits)));

  // Maps a wire position back to its planar sample. In a 3x3 frame, t = 10 is pixel 1 of lane 1
  // with two channels, but pixel 3 of lane 1 with three, found at samples[1 * 9 + 3]. With one
  // channel the lane is 0 and the pixel is t.
  for (uint32_t t = 0; t < pixels * c.channels; ++t) {
    const uint32_t pixel = c.channels == 2 ? t % pixels : t / c.channels;
    const uint32_t lane = c.channels == 2 ? t / pixels : t % c.channels;
    ASSERT_EQ(wire_sample(got, t, c.bits), samples[size_t{lane} * pixels + pixel])
        << "read-back sample " << t;
  }
  // Fields past the last sample are zero.
  const uint32_t spw = spw_of(c.bits);
  // Nine 8-bit samples in three words, for example, leave fields 9 to 11 to check.
  for (uint32_t t = pixels * c.channels; t < pack.words * spw; ++t) {
    EXPECT_EQ(wire_sample(got, t, c.bits), 0u) << "padding field " << t;
  }
}

void unpack_copy_pack_gives_back_every_sample(gpu::GpuClient& client) {
  // The sizes include odd pixel counts, which leave words partly filled, and a one-pixel-wide
  // frame. A fatal assertion leaves only the helper, so the remaining cases still run, and the
  // trace names the failing one.
  for (const WireCase& c :
       {WireCase{3, 3, 1, 8}, WireCase{3, 3, 2, 8}, WireCase{3, 3, 3, 10}, WireCase{20, 5, 1, 10},
        WireCase{20, 5, 2, 12}, WireCase{20, 5, 3, 8}, WireCase{1, 7, 1, 12}, WireCase{1, 7, 2, 10},
        WireCase{1, 7, 3, 12}, WireCase{33, 9, 3, 8}}) {
    SCOPED_TRACE(name_of(c));
    unpack_copy_pack(client, c);
  }
}

// Records whose step is one workgroup although the run is longer, as on frames
// larger than 65535 workgroups: each thread loops over several elements and
// the results equal those of a full grid.
void one_workgroup_covers_a_longer_run(gpu::GpuClient& client) {
  constexpr uint32_t kStep = 256;
  // 33 * 9 * 3 = 891 samples at two per word need 446 words, well over the 256 threads launched.
  const uint32_t pixels = 33 * 9, channels = 3, bits = 10;
  std::vector<uint32_t> samples(size_t{pixels} * channels);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = (i * 7919u + 3u) % 1024u;
  const std::vector<uint32_t> words = wire_words(samples, bits);

  auto unpack = k::GpuUnpackWireInfo::for_frame(pixels, channels, spw_of(bits)).value();
  // Overrides only the thread count that for_frame chose; the lengths stay, so the threads have to
  // cover the rest by looping.
  unpack.total_threads = kStep;
  auto src = upload(client, words);
  auto slot = upload(client, std::vector<float>(unpack.elements, kSentinel));
  LMX_ASSERT_OK(launch(
      client, unpack,
      {.src = src.whole(), .dst = slot.whole(), .max_value = max_of(bits), .dst_offset = 0}));
  const std::vector<float> want = unpack_reference(words, pixels, channels, bits, max_of(bits));
  expect_near_floats(read_back<float>(client, slot), want, 0.0f, 2.5e-7f, "slot");

  auto pack = k::GpuPackWireInfo::for_frame(pixels, channels, spw_of(bits)).value();
  pack.total_threads = kStep;
  // Makes sure that the case still tests the loop: with 256 words or fewer, a single pass per
  // thread would do.
  ASSERT_GT(pack.words, kStep);
  auto wire = upload(client, std::vector<uint32_t>(pack.words, 0xdeadbeefu));
  LMX_ASSERT_OK(
      launch(client, pack, {.src = slot.whole(), .dst = wire.whole(), .max_value = max_of(bits)}));
  // The expected words start from the CPU values, although the device packs the slot it unpacked
  // itself, as in the round trip above.
  EXPECT_EQ(read_back<uint32_t>(client, wire),
            pack_reference(want, pixels, channels, bits, max_of(bits)));

  // Each element holds its own index, so a skipped or misplaced one shows. 1000 elements over 256
  // threads take four rounds, the last with only 232 elements. The values are copied, not
  // computed, so the comparison is exact.
  std::vector<float> run(1000);
  for (size_t i = 0; i < run.size(); ++i) run[i] = static_cast<float>(i);
  auto from = upload(client, run);
  auto to = upload(client, std::vector<float>(1000, kSentinel));
  LMX_ASSERT_OK(launch(client, k::GpuCopyInfo{.length = 1000, .total_threads = kStep},
                       {.src = from.whole(), .dst = to.whole(), .src_offset = 0, .dst_offset = 0}));
  expect_same_floats(read_back<float>(client, to), run, "copy");

  auto accum = upload(client, std::vector<float>(1000, 5.0f));
  // The weight buffers are shorter than accum in the same launch: 300 elements end in the second
  // round while 1000 run into the fourth, so each length needs its own bound.
  auto weight_sum = upload(client, std::vector<float>(300, 5.0f));
  auto max_weight = upload(client, std::vector<float>(300, 5.0f));
  LMX_ASSERT_OK(launch(
      client, k::GpuZeroBuffersInfo{.accum_len = 1000, .weight_len = 300, .total_threads = kStep},
      {.accum = accum.whole(),
       .weight_sum = weight_sum.whole(),
       .max_weight = max_weight.whole()}));
  expect_same_floats(read_back<float>(client, accum), std::vector<float>(1000, 0.0f), "accum");
  expect_same_floats(read_back<float>(client, weight_sum), std::vector<float>(300, 0.0f),
                     "weight_sum");
  expect_same_floats(read_back<float>(client, max_weight), std::vector<float>(300, 0.0f),
                     "max_weight");
}

// Out-of-range and non-finite values: clamped, NaN packed as 0, each sample
// masked to its field so an oversized max_value cannot spill into the next
// sample.
void pack_clamps_rounds_and_masks_each_sample(gpu::GpuClient& client) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Mixes values inside the range, at its ends and beyond it with both infinities and NaN of
  // either sign. Ordinary samples sit next to the odd ones, so a spill into a neighbouring field
  // changes a known value.
  const std::vector<float> frame = {0.5f, 1.0f, 1.5f, -0.25f, nan,   inf,
                                    -inf, 0.0f, -nan, 0.25f,  0.75f, 1.0f};
  const uint32_t pixels = static_cast<uint32_t>(frame.size());
  struct Case {
    uint32_t bits;
    float max_value;
  };
  // The last two cases use a max_value too large for the field: 1000 does not fit in 8 bits, nor
  // 70000 in the 16-bit field that holds a 12-bit sample.
  for (const Case& c : {Case{8, 255.0f}, Case{10, 1023.0f}, Case{12, 4095.0f}, Case{8, 1000.0f},
                        Case{12, 70000.0f}}) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits, max " + std::to_string(c.max_value));
    const auto pack = k::GpuPackWireInfo::for_frame(pixels, 1, spw_of(c.bits)).value();
    auto src = upload(client, frame);
    // Starting from all ones shows a pack that only sets bits and leaves old ones standing.
    auto wire = upload(client, std::vector<uint32_t>(pack.words, 0xffffffffu));
    LMX_ASSERT_OK(
        launch(client, pack, {.src = src.whole(), .dst = wire.whole(), .max_value = c.max_value}));
    const std::vector<uint32_t> got = read_back<uint32_t>(client, wire);
    EXPECT_EQ(got, pack_reference(frame, pixels, 1, c.bits, c.max_value));
    // Fixed numbers for one case, so the expected result does not rest on pack_reference alone.
    // 0.5 * 255 = 127.5 becomes 128.
    if (c.bits == 8 && c.max_value == 255.0f) {
      EXPECT_EQ(wire_sample(got, 0, 8), 128u) << "0.5 rounds half up";
      EXPECT_EQ(wire_sample(got, 4, 8), 0u) << "NaN packs to 0";
      EXPECT_EQ(wire_sample(got, 5, 8), 255u) << "+inf clamps to max";
    }
  }
}

// A 10- or 12-bit field is read whole: values above max unpack above 1.0.
void unpack_reads_whole_sixteen_bit_fields(gpu::GpuClient& client) {
  // 1024 is one above the 10-bit maximum and 65535 fills the field. Masking to 10 bits would turn
  // 1024 into 0, which the check on got[1] catches. The odd count leaves half of the last word
  // unused.
  const std::vector<uint32_t> samples = {1023, 1024, 65535, 0, 512};
  const std::vector<uint32_t> words = wire_words(samples, 10);
  const auto unpack = k::GpuUnpackWireInfo::for_frame(5, 1, 2).value();
  auto src = upload(client, words);
  auto dst = upload(client, std::vector<float>(5, kSentinel));
  LMX_ASSERT_OK(
      launch(client, unpack,
             {.src = src.whole(), .dst = dst.whole(), .max_value = 1023.0f, .dst_offset = 0}));
  const std::vector<float> got = read_back<float>(client, dst);
  expect_near_floats(got, unpack_reference(words, 5, 1, 10, 1023.0f), 0.0f, 2.5e-7f, "slot");
  EXPECT_EQ(got[0], 1.0f);
  EXPECT_GT(got[1], 1.0f);
  EXPECT_EQ(got[3], 0.0f);
}

// Every accumulator element below its length becomes +0.0; elements past the
// lengths keep their values.
void zeroes_exactly_the_given_lengths(gpu::GpuClient& client) {
  struct Case {
    uint32_t pixels, lanes;
  };
  for (const Case& c : {Case{100, 4}, Case{9, 1}, Case{100, 2}, Case{7, 4}}) {
    SCOPED_TRACE(std::to_string(c.pixels) + " pixels of " + std::to_string(c.lanes) + " lanes");
    const auto info = k::GpuZeroBuffersInfo::for_frame(c.pixels, c.lanes).value();
    // Extra elements behind each length, which the clear must leave alone.
    constexpr uint32_t kExtra = 37;
    auto accum = upload(client, std::vector<float>(info.accum_len + kExtra, 5.0f));
    // The two weight buffers have equal lengths, so their fills differ to tell their tails apart.
    auto weight_sum = upload(client, std::vector<float>(info.weight_len + kExtra, -5.0f));
    auto max_weight = upload(client, std::vector<float>(info.weight_len + kExtra, 6.0f));
    LMX_ASSERT_OK(launch(client, info,
                         {.accum = accum.whole(),
                          .weight_sum = weight_sum.whole(),
                          .max_weight = max_weight.whole()}));
    // Builds the expected buffer: zeros up to len, then the buffer's own fill value in the tail.
    auto want = [&](uint32_t len, float keep) {
      std::vector<float> v(len + kExtra, keep);
      std::fill(v.begin(), v.begin() + len, 0.0f);
      return v;
    };
    expect_same_floats(read_back<float>(client, accum), want(info.accum_len, 5.0f), "accum");
    expect_same_floats(read_back<float>(client, weight_sum), want(info.weight_len, -5.0f),
                       "weight_sum");
    expect_same_floats(read_back<float>(client, max_weight), want(info.weight_len, 6.0f),
                       "max_weight");
  }
}

// A slot copied within one ring (across its wrap point, slot 4 to slot 0) and
// between two rings: only the destination run changes.
void copies_one_run_between_offsets(gpu::GpuClient& client) {
  for (uint32_t slot_len : {36u, 300u, 1u}) {
    SCOPED_TRACE("slot of " + std::to_string(slot_len) + " floats");
    constexpr uint32_t kSlots = 5;
    std::vector<float> ring(kSlots * slot_len);
    // Each value is distinct and exact in a float, so a wrong element reveals the index it came
    // from.
    for (size_t i = 0; i < ring.size(); ++i) ring[i] = static_cast<float>(i) * 0.25f;
    const auto info = k::GpuCopyInfo::for_length(slot_len);

    auto same = upload(client, ring);
    // Source and destination are the same buffer, but the runs do not overlap: with 36 floats per
    // slot, elements 144 to 179 go to 0 to 35.
    LMX_ASSERT_OK(launch(
        client, info,
        {.src = same.whole(), .dst = same.whole(), .src_offset = 4 * slot_len, .dst_offset = 0}));
    std::vector<float> want = ring;
    std::copy(ring.begin() + 4 * slot_len, ring.end(), want.begin());
    expect_same_floats(read_back<float>(client, same), want, "within one ring");

    auto source = upload(client, ring);
    auto target = upload(client, std::vector<float>(kSlots * slot_len, kSentinel));
    // Both offsets are nonzero and differ, so ignoring or swapping them gives a different result.
    // The sentinel target also shows writes outside slot 3.
    LMX_ASSERT_OK(launch(client, info,
                         {.src = source.whole(),
                          .dst = target.whole(),
                          .src_offset = 2 * slot_len,
                          .dst_offset = 3 * slot_len}));
    want.assign(kSlots * slot_len, kSentinel);
    std::copy(ring.begin() + 2 * slot_len, ring.begin() + 3 * slot_len,
              want.begin() + 3 * slot_len);
    expect_same_floats(read_back<float>(client, target), want, "between rings");
  }
}

}  // namespace

// The one-workgroup check is listed here once, though it also runs the unpack, pack and clear
// kernels.
std::vector<ReferenceCheck> copy_checks() {
  return {{"CopiesOneRunBetweenOffsets", copies_one_run_between_offsets},
          {"OneWorkgroupCoversALongerRun", one_workgroup_covers_a_longer_run}};
}

std::vector<ReferenceCheck> zero_buffers_checks() {
  return {{"ZeroesExactlyTheGivenLengths", zeroes_exactly_the_given_lengths}};
}

// The round trip is listed with unpacking but also depends on the copy and pack kernels, so a
// failure here can come from either of those.
std::vector<ReferenceCheck> unpack_wire_checks() {
  return {{"UnpackCopyPackGivesBackEverySample", unpack_copy_pack_gives_back_every_sample},
          {"UnpackReadsWholeSixteenBitFields", unpack_reads_whole_sixteen_bit_fields}};
}

std::vector<ReferenceCheck> pack_wire_checks() {
  return {{"PackClampsRoundsAndMasksEachSample", pack_clamps_rounds_and_masks_each_sample}};
}

}  // namespace lumivex::test::kernels::nlmeans
