/*
 * Reads a README's Markdown line by line into data that tests can run or compare: Python examples
 * as statements, table rows as cells, shell blocks as commands. An example goes from its fenced
 * block through read_block, which sorts its lines, to read_call, which takes one call apart and
 * accepts only literals and plain names as arguments. Comment stripping and argument splitting
 * both rest on unquoted, so a mark inside a string does not count. The example readers accept a
 * narrow subset of Python and return an error quoting the text they refuse, while the table and
 * command readers return an empty result when their heading is not found.
 */
#include "readme_text.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <sstream>
#include <string_view>

namespace lumivex::test::readme {
namespace {

std::string trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

bool is_name(std::string_view s) {
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s.front()))) return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  }
  return true;
}

// Where `mark` stands in the text outside quotes.
std::vector<size_t> unquoted(std::string_view text, char mark) {
  std::vector<size_t> at;
  // Holds the quote character that opened the current string, so an apostrophe inside double
  // quotes does not close it. In x = "a#b" # c, a search for '#' finds only position 10.
  char quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == mark) {
      at.push_back(i);
    }
  }
  return at;
}

// The line without a trailing comment.
std::string code_of(const std::string& line) {
  const auto hashes = unquoted(line, '#');
  return trim(std::string_view(line).substr(0, hashes.empty() ? line.size() : hashes.front()));
}

// Splits at the commas outside quotes.
std::vector<std::string> split_arguments(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t comma : unquoted(text, ',')) {
    out.push_back(trim(text.substr(start, comma - start)));
    start = comma + 1;
  }
  const std::string last = trim(text.substr(start));
  // Empty text gives no arguments rather than one empty one, but "a," gives "a" and an empty
  // string, which read_call then refuses.
  if (!last.empty() || !out.empty()) out.push_back(last);
  return out;
}

bool is_number(const std::string& s) {
  size_t i = (s.starts_with('-') || s.starts_with('+')) ? 1 : 0;
  bool digits = false;
  bool point = false;
  for (; i < s.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(s[i]))) {
      digits = true;
    } else if (s[i] == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  // At least one digit is required: "-.5" and "3." pass, while "-", "." and "1e3" do not.
  return digits;
}

// A literal's value as text, or nothing for anything else (an expression).
std::optional<std::string> literal(const std::string& s) {
  if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) {
    const std::string body = s.substr(1, s.size() - 2);
    // Without escapes the body is already the value. The quote check also refuses expressions such
    // as "a" + "b", which begin and end with the same quote.
    if (body.find_first_of("\\\"'") != std::string::npos) return std::nullopt;
    return body;
  }
  if (s == "True") return "1";
  if (s == "False") return "0";
  if (is_number(s)) return s;
  return std::nullopt;
}

std::expected<Statement, std::string> read_call(const std::string& target, const std::string& rhs) {
  const auto fail = [&](const std::string& why) {
    return std::unexpected(why + ": " + target + " = " + rhs);
  };
  if (!rhs.starts_with("core.") || !rhs.ends_with(")")) return fail("not a call of core");
  const size_t open = rhs.find('(');
  // If there is no parenthesis, the huge count is cut to the end of the string, so the check can
  // wait until after the dot is looked up. For core.lmx.NLMeans(clip), open is 16 and path is
  // "lmx.NLMeans".
  const std::string path = rhs.substr(5, open - 5);
  const size_t dot = path.find('.');
  if (open == std::string::npos || dot == std::string::npos) return fail("not core.<space>.<f>");
  Statement st;
  st.target = target;
  st.space = path.substr(0, dot);
  st.function = path.substr(dot + 1);
  // A further dot stays in the function part and is refused here, as in core.a.b.c().
  if (!is_name(st.space) || !is_name(st.function)) return fail("not core.<space>.<f>");
  for (const std::string& arg :
       split_arguments(std::string_view(rhs).substr(open + 1, rhs.size() - open - 2))) {
    const size_t eq = arg.find('=');
    if (eq == std::string::npos) {
      if (!st.keywords.empty()) return fail("a positional argument after a keyword");
      // A source's file name, or a clip variable.
      if (auto value = literal(arg)) {
        st.positional.push_back(*value);
      } else if (is_name(arg)) {
        // literal has to be tried first, because True and False would pass as names too.
        st.positional.push_back(arg);
      } else {
        return fail("an argument that is neither a name nor a literal");
      }
      continue;
    }
    const std::string key = trim(std::string_view(arg).substr(0, eq));
    auto value = literal(trim(std::string_view(arg).substr(eq + 1)));
    // A clip variable can therefore be passed by position only; clip=clip is an error.
    if (!is_name(key) || !value) return fail("a keyword argument that is not a literal");
    st.keywords.emplace_back(key, *value);
  }
  return st;
}

std::expected<Example, std::string> read_block(const std::string& block) {
  Example example{block, {}};
  std::istringstream lines(block);
  std::string line;
  while (std::getline(lines, line)) {
    const std::string code = code_of(line);
    if (code.empty() || code == "import vapoursynth as vs" || code == "core = vs.core") continue;
    if (code.ends_with(".set_output()")) {
      // ".set_output()" is 13 characters long, so "clip.set_output()" leaves "clip".
      const std::string name = code.substr(0, code.size() - 13);
      if (!is_name(name)) return std::unexpected("an output that is not a name: " + code);
      Statement output;
      output.target = name;
      example.statements.push_back(std::move(output));
      continue;
    }
    // The spaces matter: the first " = " is the assignment, and keyword arguments written
    // key=value are not mistaken for it.
    const size_t eq = code.find(" = ");
    if (eq == std::string::npos || !is_name(code.substr(0, eq))) {
      return std::unexpected("a statement the test cannot run: " + code);
    }
    auto call = read_call(code.substr(0, eq), trim(std::string_view(code).substr(eq + 3)));
    if (!call) return std::unexpected(call.error());
    example.statements.push_back(std::move(*call));
  }
  return example;
}

}  // namespace

std::expected<std::vector<Example>, std::string> read_examples(const std::string& markdown) {
  std::vector<Example> out;
  std::istringstream lines(markdown);
  std::string line;
  std::optional<std::string> block;
  while (std::getline(lines, line)) {
    if (!block) {
      if (line == "```python") block.emplace();
      continue;
    }
    // Only a bare fence closes the block; one still open at the end of the text is dropped.
    if (line != "```") {
      *block += line + "\n";
      continue;
    }
    // Blocks that do not call the plug-in are skipped before parsing, so Python that read_block
    // would refuse can stand elsewhere in the README.
    if (block->find("core.lmx.") != std::string::npos) {
      auto example = read_block(*block);
      if (!example) return std::unexpected(example.error());
      out.push_back(std::move(*example));
    }
    block.reset();
  }
  return out;
}

namespace {

// The cells of a table row "| a | b |", trimmed.
std::vector<std::string> table_cells(std::string_view line) {
  std::vector<std::string> cells;
  // Callers pass only lines that start with a bar, so there is a first character to drop. A cell
  // counts once a bar follows it, and text after the last bar is ignored.
  std::string_view rest = line.substr(1);
  for (size_t bar = rest.find('|'); bar != std::string_view::npos; bar = rest.find('|')) {
    cells.push_back(trim(rest.substr(0, bar)));
    rest.remove_prefix(bar + 1);
  }
  return cells;
}

}  // namespace

std::map<std::string, std::vector<std::string>> read_argument_rows(const std::string& markdown,
                                                                   const std::string& heading) {
  std::map<std::string, std::vector<std::string>> rows;
  std::istringstream lines(markdown);
  std::string line;
  bool inside = false;
  while (std::getline(lines, line)) {
    if (line.starts_with("#")) {
      // Any other heading ends the section, even a deeper one, unlike in read_shell_commands.
      inside = line == heading;
      continue;
    }
    // The backtick selects rows that begin with an argument's name, which passes over the header
    // and the rule below it.
    if (!inside || !line.starts_with("| `")) continue;
    std::vector<std::string> cells = table_cells(line);
    if (cells.empty()) continue;
    std::string name = cells.front();
    name.erase(std::remove(name.begin(), name.end(), '`'), name.end());
    // The name becomes the key, so the remaining cells start at the type. A later row with the
    // same name replaces the earlier one.
    cells.erase(cells.begin());
    rows[name] = std::move(cells);
  }
  return rows;
}

std::vector<std::vector<std::string>> read_table_rows(const std::string& markdown,
                                                      const std::string& first_header) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(markdown);
  std::string line;
  bool inside = false;
  while (std::getline(lines, line)) {
    if (!line.starts_with("|")) {
      // Only the first matching table is read; the first line without a leading bar ends it.
      if (inside) break;
      continue;
    }
    std::vector<std::string> cells = table_cells(line);
    if (!inside) {
      inside = !cells.empty() && cells.front() == first_header;
      continue;
    }
    if (!cells.empty() && cells.front().starts_with("---")) continue;
    rows.push_back(std::move(cells));
  }
  return rows;
}

// For "## Install" the level is 2, so "### Linux" stays inside the section and "## Usage" ends it.
std::vector<std::string> read_shell_commands(const std::string& markdown,
                                             const std::string& heading) {
  // The heading's level: its number of marks.
  const size_t level = heading.find(' ');
  std::vector<std::string> commands;
  std::istringstream lines(markdown);
  std::string line;
  bool inside = false;
  std::optional<bool> block;  // in a fenced block; true for a shell block
  while (std::getline(lines, line)) {
    // Fenced lines are handled before headings are looked for; otherwise a shell comment such as
    // "# note" would end the section.
    if (block) {
      if (line == "```") {
        block.reset();
      } else if (*block && inside) {
        if (std::string command = code_of(line); !command.empty()) {
          commands.push_back(std::move(command));
        }
      }
      continue;
    }
    if (line.starts_with("```")) {
      // A fence of another kind stores false, which still marks the block as open, so its lines
      // are skipped up to the closing fence.
      block = line == "```sh";
    } else if (line == heading) {
      inside = true;
    } else if (line.starts_with("#") && line.find(' ') <= level) {
      // A heading of the section's level or above ends it.
      inside = false;
    }
  }
  return commands;
}

}  // namespace lumivex::test::readme
