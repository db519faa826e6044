// The NL4D stream parameters' rules as a table: each rule in its order with
// its exact text, on a record that passes every other. params_test.cpp runs
// it; the plug-in's argument checks (tests/lumivex-vs/filters/
// argument_rules_test.cpp) read it too, so that a rule of an NL4D argument
// that the stream's validation applies and no row here tests fails there by
// name.
//
// Owns: ParamsCase, valid_nl4d_params, nl4d_params_cases. Depends on: the
// engine's NL4D parameters and options, the engine's NL4D presets. Thread
// safety: values built per call.
#pragma once

#include <functional>
#include <vector>

#include "model/nl4d_params.hpp"

namespace lumivex::test::streams::nl4d::host {

struct ParamsCase {
  const char* name;
  std::function<void(core::model::Nl4dParams&)> change;
  const char* error;  // nullptr: passes
};

// A record that passes every rule: the base preset's options for a luma
// stream of radius 2, assembled as the facade assembles them.
core::model::Nl4dParams valid_nl4d_params();

// Each rule in its order, with the exact text of its refusal; a case changes
// the valid record.
std::vector<ParamsCase> nl4d_params_cases();

}  // namespace lumivex::test::streams::nl4d::host
