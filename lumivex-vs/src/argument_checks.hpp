// Every numeric argument a script gave, checked against its range before the
// engine sees it, so that a refusal names the argument as the script wrote
// it, its value as the script wrote it and what to write instead. The ranges
// are the engine's own rules (lumivex/core/parameter_rules.hpp), each named
// by its argument's row: their texts come whole and first, with the value as
// written, and the advice follows in the script's words, its range and
// nearest bound read from the rule, its default from the presets.
//
// Owns: check_arguments, check_count, the rows that give each argument its
// rule and the bound on the "hq" variant's strength.
// Depends on: raw_params.hpp, arguments.hpp (the names), presets.hpp, the
// engine's rules and options.
// Thread safety: pure functions.
#pragma once

#include <cstdint>

#include "arguments.hpp"
#include "lumivex/core/frame/layout.hpp"
#include "lumivex/core/planar/plane_options.hpp"
#include "lumivex/error.hpp"
#include "presets.hpp"
#include "raw_params.hpp"

namespace lumivex::vs {

// The smallest fixed noise level: a hundredth of a 12-bit code value, below
// any noise a clip carries (and far above where the filtering strength it
// gives underflows).
inline constexpr double kSmallestSigma = 0.000001;

// The largest multiplier of the measured noise that the "hq" variant's
// strengths take. On the photographs' noisy clips the best multiplier was 0.5
// to 1.5, 3 where the measurement reads low, and every larger one only blurred
// more (docs/benchmarks.md, "strength's two units"); the "fast" variant's
// 8-bit code values for visible noise start around 5. A larger value is the
// other unit.
inline constexpr double kLargestHqStrength = 4.0;

// An integer argument against its range for the filter: a negative value
// with "must not be negative", any other with the engine's range text, each
// followed by the range and the bound nearest to the value.
Result<void> check_count(Field<int64_t> field, int64_t value, FilterKind kind);

// The checks in argument order: strengths, noise level, radii, then the
// per-filter ones. `options` are those built from `raw` under `preset` for a
// clip of `layout`, whose depth says what a sigma in code values was meant
// to be.
Result<void> check_arguments(const RawParams& raw, FilterKind kind, const Preset& preset,
                             const core::PlaneOptions& options, const core::FrameLayout& layout);

}  // namespace lumivex::vs
