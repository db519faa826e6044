// A kernel's argument record described once, as a table of its fields in
// their order: each compile-time field (its value, how the record's text
// shows it, the constant it becomes in the generated source), each constant
// the description derives from them, each buffer (its name in the body,
// element type, access, shape, the member of the launch arguments that binds
// it, the extent its view must hold and whether it may alias another) and
// each run-time scalar (its name and the member it comes from, whose type is
// the scalar's). From that one table come the description's constants,
// buffers and scalars (and so the kernel's key), the launch's bindings and
// scalar values, the view checks, the aliasing the kernel is compiled with
// and the record's text, so no list is kept in step with another by hand.
//
// A record's table is a walk: a generic function that names each field in
// order to a visitor (`walk(t, info)`). The visitors here write the
// description (SpecWriter), the text (TextWriter), the launch's values
// (Binder: on the stack, since launches are frequent), the view checks
// (ViewChecker) and the aliasing (AliasMasker), or collect the table as data
// (RecordTable: for tests and diagnostics). A compile-time field is visited
// as the record's own member, so a visitor may also change it (the kernel
// registry's tests change each one to see that it enters the key).
//
// Owns: the visitors, RecordTable, ConstType, Define, FieldRole, Extent,
// Binding, Scalar and the helpers that run a walk. Depends on: the GPU
// runtime's kernel descriptions, launch_shape.hpp (FieldText) and
// view_checks.hpp. Thread safety: values; a visitor belongs to the thread that
// runs its walk.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "kernels/common/launch_shape.hpp"
#include "kernels/common/view_checks.hpp"
#include "lumivex/gpu/client.hpp"
#include "lumivex/gpu/kernel.hpp"

namespace lumivex::core::kernels {

// How a compile-time value is spelled in the generated text (the spelling
// enters the key): an unsigned constant, a signed one, a boolean or a float.
enum class ConstType : uint8_t { Uint, Int, Bool, Float };

// The constant a compile-time value becomes.
struct Define {
  std::string_view name;
  ConstType type = ConstType::Uint;
};
constexpr Define as_uint(std::string_view name) { return {.name = name, .type = ConstType::Uint}; }
constexpr Define as_int(std::string_view name) { return {.name = name, .type = ConstType::Int}; }
constexpr Define as_bool(std::string_view name) { return {.name = name, .type = ConstType::Bool}; }
constexpr Define as_float(std::string_view name) {
  return {.name = name, .type = ConstType::Float};
}

// The constant `define` with `value`, in its spelling.
gpu::ConstValue define_value(Define define, double value);

// What a field is.
enum class FieldRole : uint8_t {
  CompileTime,  // a field of the record, fixed per compiled kernel
  Derived,      // a constant the description derives from the fields
  Buffer,       // a storage buffer the launch binds
  Scalar,       // a run-time scalar the launch passes
};

// What a bound view must hold, for the launch's check: at least `elements`
// elements of `bytes` bytes.
struct Extent {
  uint64_t elements = 0;
  uint64_t bytes = 4;
};

// Whether a buffer's view may overlap another's in one launch: a kernel
// whose launch can bind the same bytes twice (a placeholder bound for two
// unused buffers, two fields of one buffer) is compiled with those bindings
// marked as aliasing (alias_mask below), and only those.
enum class Binding : uint8_t { Own, MayAlias };

namespace detail {
// Not constexpr: reaching it while compiling a Scalar's constant stops the
// build.
inline void constant_does_not_fit_the_scalar() {}
}  // namespace detail

// A run-time scalar of a launch's arguments (a uint, an int or a float). It
// has no default: arguments filled by name that leave one out do not compile,
// whatever the warnings, where a plain member would pass 0 unseen. It takes a
// value of its own type, or a constant of another arithmetic type that it
// holds exactly (`.slot = 0`); a variable of another type is refused, as a
// narrowing conversion into a plain member would be.
template <class T>
class Scalar {
 public:
  constexpr Scalar(T value) : value_(value) {}
  template <class U>
  requires(std::is_arithmetic_v<U> && !std::is_same_v<U, T>) consteval Scalar(U constant)
      : value_(static_cast<T>(constant)) {
    if constexpr (std::is_floating_point_v<T> && std::is_floating_point_v<U>) {
      if (!(constant >= std::numeric_limits<T>::lowest() &&
            constant <= std::numeric_limits<T>::max())) {
        detail::constant_does_not_fit_the_scalar();
      }
    } else if (static_cast<U>(value_) != constant || (value_ < T{}) != (constant < U{})) {
      detail::constant_does_not_fit_the_scalar();
    }
  }
  constexpr T value() const { return value_; }
  constexpr operator T() const { return value_; }

 private:
  T value_;
};

// The extents of the usual views: a plane of width x height floats, and one
// frame of width x height pixel vectors of n float lanes (a ring read at a
// run-time slot holds at least one).
constexpr Extent plane_extent(uint64_t width, uint64_t height) {
  return {.elements = width * height, .bytes = 4};
}
constexpr Extent frame_extent(uint64_t width, uint64_t height, uint64_t n) {
  return {.elements = width * height, .bytes = 4 * n};
}

// The largest record: buffers and scalars a launch binds and passes.
inline constexpr size_t kMaxRecordBuffers = 16;
inline constexpr size_t kMaxRecordScalars = 16;

// Visitors. Each takes every call of a walk; what it does not need it
// ignores.

// Writes the description: the constants in the table's order, ahead of any
// the description had (those of a form's include), then the buffers and the
// scalars.
class SpecWriter {
 public:
  explicit SpecWriter(gpu::KernelSpec& spec) : spec_(spec) {}
  void record(std::string_view, bool = false) {}
  template <class V>
  void field(std::string_view, const V& value, std::optional<Define> define = {},
             std::optional<double> value_of_define = {}) {
    if (define) put(define_value(*define, value_of_define.value_or(static_cast<double>(value))));
  }
  void flag(std::string_view, bool value, std::optional<Define> define = {}) {
    if (define) put(define_value(*define, value ? 1.0 : 0.0));
  }
  void derived(Define define, double value, std::string_view = {}) {
    put(define_value(define, value));
  }
  template <class Args>
  void buffer(std::string_view name, gpu::ElemType elem, gpu::Access access,
              gpu::BufferView Args::*, std::string_view, std::optional<Extent> = {},
              Binding = Binding::Own) {
    spec_.buffers.push_back({std::string(name), elem, access});
  }
  template <class Args, class T>
  void scalar(std::string_view name, Scalar<T> Args::*, std::string_view) {
    spec_.scalars.push_back({std::string(name), scalar_type<T>()});
  }

  template <class T>
  static constexpr gpu::ScalarType scalar_type() {
    if constexpr (std::is_same_v<T, float>) {
      return gpu::ScalarType::Float;
    } else if constexpr (std::is_same_v<T, int32_t>) {
      return gpu::ScalarType::Int;
    } else {
      static_assert(std::is_same_v<T, uint32_t>, "a scalar is a uint, an int or a float");
      return gpu::ScalarType::Uint;
    }
  }

 private:
  void put(gpu::ConstValue c) { spec_.consts.insert(spec_.consts.begin() + at_++, std::move(c)); }

  gpu::KernelSpec& spec_;
  size_t at_ = 0;
};

// Writes the record's text: "Record { field: value, ... }" with the
// compile-time fields in order and, for a record that lists them, the
// buffers ("own buffer") and scalars ("run-time") after.
class TextWriter {
 public:
  void record(std::string_view name, bool lists_arguments = false) {
    text_.emplace(name);
    lists_arguments_ = lists_arguments;
  }
  template <class V>
  void field(std::string_view name, const V& value, std::optional<Define> = {},
             std::optional<double> = {}) {
    text_->field(name, static_cast<uint64_t>(value));
  }
  void flag(std::string_view name, bool value, std::optional<Define> = {}) {
    text_->flag(name, value);
  }
  void derived(Define, double, std::string_view = {}) {}
  template <class Args>
  void buffer(std::string_view name, gpu::ElemType, gpu::Access, gpu::BufferView Args::*,
              std::string_view, std::optional<Extent> = {}, Binding = Binding::Own) {
    if (lists_arguments_) buffers_.push_back(name);
  }
  template <class Args, class T>
  void scalar(std::string_view name, Scalar<T> Args::*, std::string_view) {
    if (lists_arguments_) scalars_.push_back(name);
  }
  std::string done() {
    for (std::string_view b : buffers_) text_->text(b, "own buffer");
    for (std::string_view s : scalars_) text_->text(s, "run-time");
    return text_->done();
  }

 private:
  std::optional<FieldText> text_;
  bool lists_arguments_ = false;
  std::vector<std::string_view> buffers_, scalars_;
};

// The launch's views in binding order and its scalar values in argument
// order, held on the stack.
template <class Args>
class Binder {
 public:
  explicit Binder(const Args& args) : args_(args) {}
  void record(std::string_view, bool = false) {}
  template <class V>
  void field(std::string_view, const V&, std::optional<Define> = {}, std::optional<double> = {}) {}
  void flag(std::string_view, bool, std::optional<Define> = {}) {}
  void derived(Define, double, std::string_view = {}) {}
  void buffer(std::string_view, gpu::ElemType, gpu::Access, gpu::BufferView Args::*view,
              std::string_view, std::optional<Extent> = {}, Binding = Binding::Own) {
    if (views_used_ == views_.size()) {
      overflowed_ = true;
      return;
    }
    views_[views_used_++] = args_.*view;
  }
  template <class T>
  void scalar(std::string_view, Scalar<T> Args::*member, std::string_view) {
    if (values_used_ == values_.size()) {
      overflowed_ = true;
      return;
    }
    values_[values_used_++] = (args_.*member).value();
  }
  std::span<const gpu::BufferView> bindings() const { return {views_.data(), views_used_}; }
  std::span<const gpu::ScalarValue> scalars() const { return {values_.data(), values_used_}; }
  // More buffers or scalars than a record may have (the record tests hold
  // every record below the limits).
  bool overflowed() const { return overflowed_; }

 private:
  const Args& args_;
  std::array<gpu::BufferView, kMaxRecordBuffers> views_{};
  std::array<gpu::ScalarValue, kMaxRecordScalars> values_{};
  size_t views_used_ = 0;
  size_t values_used_ = 0;
  bool overflowed_ = false;
};

// The launch's view checks: the first view shorter than its extent, named
// with the kernel and the buffer.
template <class Args>
class ViewChecker {
 public:
  ViewChecker(std::string_view kernel, const Args& args) : kernel_(kernel), args_(args) {}
  void record(std::string_view, bool = false) {}
  template <class V>
  void field(std::string_view, const V&, std::optional<Define> = {}, std::optional<double> = {}) {}
  void flag(std::string_view, bool, std::optional<Define> = {}) {}
  void derived(Define, double, std::string_view = {}) {}
  void buffer(std::string_view name, gpu::ElemType, gpu::Access, gpu::BufferView Args::*view,
              std::string_view, std::optional<Extent> extent = {}, Binding = Binding::Own) {
    if (!result_ || !extent) return;
    result_ = check_view_elements(kernel_, name, args_.*view, extent->elements, extent->bytes);
  }
  template <class T>
  void scalar(std::string_view, Scalar<T> Args::*, std::string_view) {}
  gpu::GpuResult<void> result() const { return result_; }

 private:
  std::string_view kernel_;
  const Args& args_;
  gpu::GpuResult<void> result_;
};

// The aliasing a kernel is compiled with when its launch binds overlapping
// views: bit i set for binding i marked Binding::MayAlias.
class AliasMasker {
 public:
  void record(std::string_view, bool = false) {}
  template <class V>
  void field(std::string_view, const V&, std::optional<Define> = {}, std::optional<double> = {}) {}
  void flag(std::string_view, bool, std::optional<Define> = {}) {}
  void derived(Define, double, std::string_view = {}) {}
  template <class Args>
  void buffer(std::string_view, gpu::ElemType, gpu::Access, gpu::BufferView Args::*,
              std::string_view, std::optional<Extent> = {}, Binding binding = Binding::Own) {
    if (binding == Binding::MayAlias) mask_ |= 1u << index_;
    ++index_;
  }
  template <class Args, class T>
  void scalar(std::string_view, Scalar<T> Args::*, std::string_view) {}
  uint32_t mask() const { return mask_; }

 private:
  uint32_t mask_ = 0;
  uint32_t index_ = 0;
};

// The table as data: every field with all the table says of it.
template <class Args>
class RecordTable {
 public:
  using ScalarMember =
      std::variant<Scalar<uint32_t> Args::*, Scalar<int32_t> Args::*, Scalar<float> Args::*>;

  struct Field {
    FieldRole role = FieldRole::CompileTime;
    std::string_view name;                  // the record's field, or the body's buffer or scalar
    uint64_t value = 0;                     // a field's value as its text shows it
    bool flag = false;                      // shown as true or false
    std::optional<gpu::ConstValue> define;  // the constant it becomes, if any
    gpu::ElemType elem = gpu::ElemType::Float;
    gpu::Access access = gpu::Access::ReadOnly;
    gpu::BufferView Args::*view = nullptr;
    std::optional<Extent> extent;
    Binding binding = Binding::Own;
    ScalarMember scalar{};
    // What a buffer holds, in its shape; what a scalar or a derived value is.
    std::string_view shape;
  };

  void record(std::string_view name, bool lists_arguments = false) {
    name_ = name;
    lists_arguments_ = lists_arguments;
  }
  template <class V>
  void field(std::string_view name, const V& value, std::optional<Define> define = {},
             std::optional<double> value_of_define = {}) {
    Field f;
    f.name = name;
    f.value = static_cast<uint64_t>(value);
    if (define) {
      f.define = define_value(*define, value_of_define.value_or(static_cast<double>(value)));
    }
    fields_.push_back(f);
  }
  void flag(std::string_view name, bool value, std::optional<Define> define = {}) {
    Field f;
    f.name = name;
    f.value = value ? 1 : 0;
    f.flag = true;
    if (define) f.define = define_value(*define, value ? 1.0 : 0.0);
    fields_.push_back(f);
  }
  void derived(Define define, double value, std::string_view what = {}) {
    Field f;
    f.role = FieldRole::Derived;
    f.name = define.name;
    f.define = define_value(define, value);
    f.shape = what;
    fields_.push_back(f);
  }
  void buffer(std::string_view name, gpu::ElemType elem, gpu::Access access,
              gpu::BufferView Args::*view, std::string_view shape,
              std::optional<Extent> extent = {}, Binding binding = Binding::Own) {
    Field f;
    f.role = FieldRole::Buffer;
    f.name = name;
    f.elem = elem;
    f.access = access;
    f.view = view;
    f.shape = shape;
    f.extent = extent;
    f.binding = binding;
    fields_.push_back(f);
  }
  template <class T>
  void scalar(std::string_view name, Scalar<T> Args::*member, std::string_view what) {
    Field f;
    f.role = FieldRole::Scalar;
    f.name = name;
    f.scalar = member;
    f.shape = what;
    fields_.push_back(f);
  }

  std::string_view name() const { return name_; }
  bool lists_arguments() const { return lists_arguments_; }
  // A view of the table's own vector: only of a table that outlives it. A
  // loop over `record_table(info).fields()` would walk a table already
  // destroyed (the range's temporary lives on, the table it views does not),
  // so a temporary table has no fields to give.
  std::span<const Field> fields() const& { return fields_; }
  std::span<const Field> fields() const&& = delete;

  static gpu::ScalarType scalar_type(const Field& f) {
    switch (f.scalar.index()) {
      case 0:
        return gpu::ScalarType::Uint;
      case 1:
        return gpu::ScalarType::Int;
      default:
        return gpu::ScalarType::Float;
    }
  }

 private:
  std::string_view name_;
  bool lists_arguments_ = false;
  std::vector<Field> fields_;
};

// Running a walk `walk(t, info)` with each visitor.
template <class Walk, class Info>
void write_spec(const Walk& walk, const Info& info, gpu::KernelSpec& spec) {
  SpecWriter w(spec);
  walk(w, info);
}
template <class Walk, class Info>
std::string record_text(const Walk& walk, const Info& info) {
  TextWriter w;
  walk(w, info);
  return w.done();
}
template <class Args, class Walk, class Info>
Binder<Args> bind(const Walk& walk, const Info& info, const Args& args) {
  Binder<Args> b(args);
  walk(b, info);
  return b;
}
template <class Args, class Walk, class Info>
gpu::GpuResult<void> check_views(const Walk& walk, const Info& info, std::string_view kernel,
                                 const Args& args) {
  ViewChecker<Args> c(kernel, args);
  walk(c, info);
  return c.result();
}
template <class Walk, class Info>
uint32_t alias_mask(const Walk& walk, const Info& info) {
  AliasMasker m;
  walk(m, info);
  return m.mask();
}
template <class Args, class Walk, class Info>
RecordTable<Args> collect(const Walk& walk, const Info& info) {
  RecordTable<Args> t;
  walk(t, info);
  return t;
}

}  // namespace lumivex::core::kernels
