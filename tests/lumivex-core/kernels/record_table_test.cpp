// The visitors of a record's table, on a record made up for the test: each
// makes its product from the one walk, in the walk's order.
#include "kernels/common/record_table.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <variant>
#include <vector>

#include "kernels/common/kernel.hpp"

namespace lumivex::test::kernels {
namespace {

namespace k = core::kernels;

// The members stand in another order than kRecord lists them, a before b and u before f and i, so
// a visitor that followed the struct instead of the walk would give the wrong order and fail the
// tests below.
struct Args {
  gpu::BufferView a, b;
  k::Scalar<uint32_t> u;
  k::Scalar<float> f;
  k::Scalar<int32_t> i;
};

struct Info {
  uint32_t width = 0;
  bool on = false;
};

// The walk is generic in its visitor `t`, so the same entries feed the spec, the text, the binder,
// the view check and the collected table. Their order here is what the tests expect back.
constexpr auto kRecord = [](auto& t, const Info& info) {
  t.record("MadeUpInfo");
  t.field("width", info.width, k::as_uint("WIDTH"));
  // A derived value becomes a constant and a row of the collected table, but the record's text
  // leaves it out.
  t.derived(k::as_float("HALF"), 0.5, "a half");
  t.flag("on", info.on, k::as_int("ON"));
  // With no constant named, this field adds nothing to spec.consts, though it still shows in the
  // text and in the table.
  t.field("hidden", 7);
  // The extent asks for 10 * 16 = 160 bytes, the length the tests meet exactly and then miss by
  // one byte.
  t.buffer("b_in_body", gpu::ElemType::Vec4, gpu::Access::ReadOnly, &Args::b, "the b buffer",
           k::Extent{.elements = 10, .bytes = 16});
  // Without an extent this buffer's length is not checked, so views of 8 and of 4 bytes both pass
  // below.
  t.buffer("a_in_body", gpu::ElemType::Int, gpu::Access::WriteOnly, &Args::a, "the a buffer");
  t.scalar("f", &Args::f, "a float");
  t.scalar("i", &Args::i, "an int");
  t.scalar("u", &Args::u, "a uint");
};

TEST(RecordTable, EachVisitorFollowsTheWalk) {
  const Info info{.width = 33, .on = true};
  gpu::KernelSpec spec;
  // The form's constant is already in the spec before write_spec runs, to show that the table's
  // three go ahead of it instead of being appended.
  spec.consts = {{.name = "FORM", .value = uint32_t{2}}};
  k::write_spec(kRecord, info, spec);
  // The table's constants ahead of the form's, in the walk's order, each in
  // its spelling; a field without a constant makes none.
  ASSERT_EQ(spec.consts.size(), 4u);
  EXPECT_EQ(spec.consts[0].name, "WIDTH");
  EXPECT_EQ(std::get<uint32_t>(spec.consts[0].value), 33u);
  EXPECT_EQ(spec.consts[1].name, "HALF");
  EXPECT_EQ(std::get<float>(spec.consts[1].value), 0.5f);
  EXPECT_EQ(spec.consts[2].name, "ON");
  EXPECT_EQ(std::get<int64_t>(spec.consts[2].value), 1);
  EXPECT_EQ(spec.consts[3].name, "FORM");
  ASSERT_EQ(spec.buffers.size(), 2u);
  EXPECT_EQ(spec.buffers[0].name, "b_in_body");
  EXPECT_EQ(spec.buffers[0].elem, gpu::ElemType::Vec4);
  EXPECT_EQ(spec.buffers[1].access, gpu::Access::WriteOnly);
  ASSERT_EQ(spec.scalars.size(), 3u);
  EXPECT_EQ(spec.scalars[0].type, gpu::ScalarType::Float);
  EXPECT_EQ(spec.scalars[1].type, gpu::ScalarType::Int);
  EXPECT_EQ(spec.scalars[2].type, gpu::ScalarType::Uint);

  // The buffers and scalars are absent because record() was not asked to list the arguments; the
  // next test asks for them.
  EXPECT_EQ(k::record_text(kRecord, info), "MadeUpInfo { width: 33, on: true, hidden: 7 }");

  gpu::GpuBuffer a, b;
  // The two views differ in length, so the sizes alone tell which buffer was bound first.
  const Args args{.a = a.view(0, 8), .b = b.view(0, 160), .u = 5u, .f = 1.5f, .i = -2};
  const auto bound = k::bind(kRecord, info, args);
  ASSERT_EQ(bound.bindings().size(), 2u);
  EXPECT_EQ(bound.bindings()[0].size, 160u) << "b binds first";
  EXPECT_EQ(bound.bindings()[1].size, 8u);
  ASSERT_EQ(bound.scalars().size(), 3u);
  EXPECT_EQ(std::get<float>(bound.scalars()[0]), 1.5f);
  EXPECT_EQ(std::get<int32_t>(bound.scalars()[1]), -2);
  EXPECT_EQ(std::get<uint32_t>(bound.scalars()[2]), 5u);

  // The one extent: b must hold 10 elements of 16 bytes.
  EXPECT_TRUE(k::check_views(kRecord, info, "made_up", args));
  const Args short_b{.a = a.view(0, 8), .b = b.view(0, 159), .u = 5u, .f = 1.5f, .i = -2};
  const auto refused = k::check_views(kRecord, info, "made_up", short_b);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("buffer b_in_body binds 159 bytes"), std::string::npos)
      << refused.error().message();

  const auto table = k::collect<Args>(kRecord, info);
  EXPECT_EQ(table.name(), "MadeUpInfo");
  // The rows are width, HALF, on, hidden, the two buffers and the three scalars, so row 3 is
  // hidden and row 4 is b_in_body.
  ASSERT_EQ(table.fields().size(), 9u);
  EXPECT_EQ(table.fields()[3].role, k::FieldRole::CompileTime);
  EXPECT_FALSE(table.fields()[3].define);
  EXPECT_EQ(table.fields()[4].view, &Args::b);
}

TEST(RecordTable, ARecordThatListsItsArgumentsNamesThemInItsText) {
  const auto walk = [](auto& t, const Info& info) {
    t.record("ListedInfo", true);
    t.field("width", info.width, k::as_uint("WIDTH"));
    t.scalar("u", &Args::u, "a uint");
    t.buffer("a", gpu::ElemType::Float, gpu::Access::ReadOnly, &Args::a, "a");
  };
  // The walk names u before a, yet the text puts the buffer ahead of the scalar.
  EXPECT_EQ(k::record_text(walk, Info{.width = 4, .on = false}),
            "ListedInfo { width: 4, a: own buffer, u: run-time }");
}

TEST(RecordTable, ABinderPastItsLimitsSaysSo) {
  const auto walk = [](auto& t, const Info&) {
    // The bound is inclusive, so the walk adds one buffer more than the binder has room for.
    for (size_t n = 0; n <= k::kMaxRecordBuffers; ++n) {
      t.buffer("a", gpu::ElemType::Float, gpu::Access::ReadOnly, &Args::a, "a");
    }
  };
  const Args args{.a = {}, .b = {}, .u = 0, .f = 0, .i = 0};
  EXPECT_TRUE(k::bind(walk, Info{}, args).overflowed());
  const auto fits = [](auto& t, const Info&) {
    t.buffer("a", gpu::ElemType::Float, gpu::Access::ReadOnly, &Args::a, "a");
  };
  EXPECT_FALSE(k::bind(fits, Info{}, args).overflowed());
}

// A launcher that counts what reaches it.
struct CountingLauncher {
  // The launcher reads no memory and reports success, so a refusal in the test below can come only
  // from the checks made before it.
  int launches = 0;
  size_t bindings = 0;
  gpu::GpuResult<void> launch(const gpu::KernelSpec&, gpu::LaunchGrid,
                              std::span<const gpu::BufferView> views,
                              std::span<const gpu::ScalarValue>) {
    ++launches;
    bindings = views.size();
    return {};
  }
};

// Only the length is set; that is enough for the extent check and for a launcher that merely
// counts views.
gpu::BufferView view_of(uint64_t bytes) {
  gpu::BufferView v;
  v.size = bytes;
  return v;
}

// The one bind-and-launch checks every view the table gives an extent before
// anything is queued, and names the kernel and the buffer.
TEST(RecordTable, ALaunchRefusesAViewShorterThanItsExtent) {
  gpu::KernelSpec spec;
  spec.name = "made_up_n_4";
  CountingLauncher launcher;
  Args args{.a = view_of(4), .b = view_of(10 * 16 - 1), .u = 0, .f = 0, .i = 0};
  auto refused = k::launch_record(launcher, spec, {.x = 1, .y = 1, .z = 1}, kRecord, Info{}, args);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), gpu::GpuFault::Kind::InvalidArgument);
  EXPECT_NE(refused.error().message().find("kernel made_up_n_4: buffer b_in_body binds 159 bytes"),
            std::string::npos)
      << refused.error().message();
  EXPECT_EQ(launcher.launches, 0);
  args.b = view_of(10 * 16);
  ASSERT_TRUE(k::launch_record(launcher, spec, {.x = 1, .y = 1, .z = 1}, kRecord, Info{}, args));
  EXPECT_EQ(launcher.launches, 1);
  EXPECT_EQ(launcher.bindings, 2u);
}

// The aliasing comes from the bindings the table marks, by their place.
TEST(RecordTable, TheAliasMaskMarksTheBindingsThatMayAlias) {
  const auto walk = [](auto& t, const Info&) {
    t.buffer("a", gpu::ElemType::Float, gpu::Access::ReadOnly, &Args::a, "a");
    t.buffer("b", gpu::ElemType::Float, gpu::Access::ReadOnly, &Args::b, "b", std::nullopt,
             k::Binding::MayAlias);
    t.scalar("u", &Args::u, "a uint");
    t.buffer("a2", gpu::ElemType::Float, gpu::Access::ReadOnly, &Args::a, "a again", std::nullopt,
             k::Binding::MayAlias);
  };
  // Bits count buffers, not table entries: a is binding 0, b is 1 and a2 is 2, as the scalar
  // between them takes no place. The mask is 2 + 4 = 6.
  EXPECT_EQ(k::alias_mask(walk, Info{}), (1u << 1) | (1u << 2));
  EXPECT_EQ(k::alias_mask(kRecord, Info{}), 0u);
}

}  // namespace
}  // namespace lumivex::test::kernels
