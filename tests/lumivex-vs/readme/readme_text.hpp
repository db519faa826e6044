// What the README promises, read from its text: the example scripts (every
// Python block that calls core.lmx) as the statements a test can run, the
// rows of the argument tables, and the shell commands of a section.
//
// Owns: Statement, Example, read_examples, ArgumentRow, read_argument_rows,
// read_table_rows, read_shell_commands.
// Depends on: the standard library only. Thread safety: pure functions.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace lumivex::test::readme {

// One statement of an example script that does something: `target =
// core.<space>.<function>(positional..., key=value...)`, or
// `target.set_output()` (space and function empty). Values are the literals'
// texts: strings without their quotes, numbers as written, True and False as
// 1 and 0.
struct Statement {
  std::string target;
  std::string space;
  std::string function;
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, std::string>> keywords;
  bool is_output() const { return space.empty(); }
};

struct Example {
  std::string source;  // the block as written
  std::vector<Statement> statements;
};

// The examples of a Markdown text, in order. A statement this reader does not
// know (anything beyond imports, `core = vs.core`, assignments of one core
// call with name and literal arguments, and set_output) fails the whole read
// with its line, so an example cannot grow what the test would skip.
std::expected<std::vector<Example>, std::string> read_examples(const std::string& markdown);

// The rows of the argument table under the heading `heading` (up to the next
// heading): argument name (the first cell, without backticks) -> the other
// cells, trimmed.
std::map<std::string, std::vector<std::string>> read_argument_rows(const std::string& markdown,
                                                                   const std::string& heading);

// The rows below the header of the first table whose header row's first cell
// is `first_header`, each as its cells, trimmed (the header and the rule
// below it left out).
std::vector<std::vector<std::string>> read_table_rows(const std::string& markdown,
                                                      const std::string& first_header);

// The commands of the shell blocks (```sh) in the section under the heading
// `heading`, its subsections included, in order: each line without its
// comment, trimmed, empty lines left out.
std::vector<std::string> read_shell_commands(const std::string& markdown,
                                             const std::string& heading);

}  // namespace lumivex::test::readme
