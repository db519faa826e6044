// A copy job survives its trip to the helper whole, and anything that is not
// one whole job is refused rather than half read.
#include "cache/copy_job.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string>

namespace lumivex::gpu::cache {
namespace {

// Views the text by its size rather than up to a terminator, so a NUL inside the job reaches the
// decoder like any other byte.
std::optional<CopyJob> decoded(const std::string& text) {
  return decode_copy_job(std::as_bytes(std::span(text.data(), text.size())));
}

TEST(CopyJob, RoundTripsAndRefusesWhatIsNotOneWholeJob) {
  // The values carry what would break a format split on separators: a space in the path, a newline
  // in the device name, and a NUL with more text after it in the source. The NUL is appended as a
  // char because a literal converted to a string would end there.
  const CopyJob job{.dir = "/tmp/cache dir/45bad0479c120f8b",
                    .plain_key = {.high = 0x0123456789abcdefull, .low = 42},
                    .copy_key = {.high = 7, .low = 0xfedcba9876543210ull},
                    .device = "lavapipe\nwith a new line",
                    .compiler = "shaderc O=performance",
                    .kernel = "collab_fused",
                    .source = std::string("#version 450\n\nvoid main() {}\n") + '\0' + "tail"};
  const std::string wire = encode_copy_job(job);
  const auto back = decoded(wire);
  // Stops here on a refusal, since the lines below dereference the result.
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->dir, job.dir);
  EXPECT_EQ(back->plain_key, job.plain_key);
  EXPECT_EQ(back->copy_key, job.copy_key);
  EXPECT_EQ(back->device, job.device);
  EXPECT_EQ(back->compiler, job.compiler);
  EXPECT_EQ(back->kernel, job.kernel);
  EXPECT_EQ(back->source, job.source);

  const std::string key_hex = job.plain_key.hex();
  const struct {
    const char* name;
    std::string text;
  } bad[] = {
      {"empty", ""},
      {"cut short", wire.substr(0, wire.size() - 3)},
      {"a byte more", wire + "x"},
      // An older build's job (or a newer one's) is not guessed at.
      {"another format", "lumivex-copy-job/1\n" + wire.substr(wire.find('\n') + 1)},
      {"a key that is not hex",
       [&] {
         std::string t = wire;
         // Swaps one digit and keeps the length, so only the digit check can refuse it. The
         // replace throws if the encoded job doesn't contain the key's hex text.
         t.replace(t.find(key_hex), 1, "g");
         return t;
       }()},
      {"a length past the end", "lumivex-copy-job/2\n999999\n/x"},
      {"no directory",
       [&] {
         // Encoded normally, so the empty directory is the sole reason to refuse it.
         CopyJob nowhere = job;
         nowhere.dir.clear();
         return encode_copy_job(nowhere);
       }()},
  };
  for (const auto& b : bad) EXPECT_FALSE(decoded(b.text).has_value()) << b.name;
}

}  // namespace
}  // namespace lumivex::gpu::cache
