// The arguments that cannot act in a call, as one table: for each, a call in
// which it cannot act and the text that says so, a refusal where the script
// clearly expects an effect it would not get, a warning where the argument
// only repeats or turns off what the call leaves off already; and the
// arguments that act in every call they are given, with why. The host tests
// run the calls through the real core (argument_effect_test.cpp the
// refusals, warnings_test.cpp the warnings); inert_rules_test.cpp runs them
// through the front end alone and fails, by name, for an argument of either
// filter that has neither a case nor its place among those that always act.
//
// Owns: InertCase, ActsInEveryCall, inert_refusals, inert_warnings,
// acts_in_every_call. Depends on: the test clip's Args. Thread safety: values
// built per call.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lumivex-vs/test_clip.hpp"

namespace lumivex::test::filters {

// A call in which its first argument named by `text` cannot act.
struct InertCase {
  const char* function;
  Args args;
  // The refusal after "Error in Filter::create() of <function>: ", or the
  // warning after "lumivex: <function>: ". It opens with the argument that
  // cannot act, as the script wrote it (name=value) or by its name.
  std::string text;
  bool full_chroma = false;  // on a 4:4:4 clip, where a chroma stream of full size is needed
};

// Calls refused, naming both the argument and what leaves it without effect.
std::vector<InertCase> inert_refusals();

// Calls that run with one warning: the argument repeats or turns off what the
// call leaves off already (and the fast variant left at its default strength).
std::vector<InertCase> inert_warnings();

// An argument of a filter that acts in every call it is given.
struct ActsInEveryCall {
  const char* function;
  std::string_view argument;
  const char* why;
};

std::span<const ActsInEveryCall> acts_in_every_call();

}  // namespace lumivex::test::filters
