// The man page and docs/options.md, held to the option table that --help and the parser are made
// from: every option in both, under the same names and argument, its entry beginning with the
// table's summary (letter case aside: the man page writes arguments in lower case, and begins
// sentences in upper case).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fixture.h"
#include "options.h"
#include "run_process.h"

namespace tazmel::testing {
namespace {

namespace fs = std::filesystem;

// An option as a page lists it, both parts as plain text.
struct Listed {
  std::string names;  // the man page's tag or the table's first cell: "-o, --output-dir dir"
  std::string text;   // what the page says of it
  int line = 0;       // where its entry begins
};

struct Page {
  std::string name;  // for messages
  std::vector<Listed> options;
  std::vector<std::string> problems;  // what the reader could not make out
};

// Ends a piece of roff text that \c joins to the next line without a space.
constexpr char kJoin = '\x01';

bool startsWith(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

// Lower case, runs of white space as one space, none at the ends.
std::string normal(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Reads the man page, with WIN set or not, as far as the OPTIONS section's tagged paragraphs
// need. Whatever it cannot read is a problem, so that a page it misreads fails rather than passes.
class RoffReader {
 public:
  explicit RoffReader(bool windows) : windows_(windows) {}

  Page read(const std::string& source, std::string name) {
    page_.name = std::move(name);
    std::size_t at = 0;
    for (int number = 1; at < source.size(); ++number) {
      std::size_t end = source.find('\n', at);
      if (end == std::string::npos) end = source.size();
      line_ = number;
      take(std::string_view(source).substr(at, end - at));
      at = end + 1;
    }
    closeEntry();
    if (!blocks_.empty()) problem("a conditional block is never closed");
    return page_;
  }

 private:
  void problem(const std::string& what) {
    page_.problems.push_back(page_.name + ":" + std::to_string(line_) + ": " + what);
  }

  bool active() const {
    for (const bool block : blocks_) {
      if (!block) return false;
    }
    return true;
  }

  // The value of a condition at the start of `rest`, which loses it.
  bool condition(std::string_view& rest) {
    const bool negated = startsWith(rest, "!");
    if (negated) rest.remove_prefix(1);
    bool value = false;
    if (startsWith(rest, "\\n[WIN]")) {
      rest.remove_prefix(7);
      value = windows_;
    } else if (startsWith(rest, "r WIN")) {
      rest.remove_prefix(5);
      value = true;  // as if given on groff's command line
    } else {
      problem("a condition this reader does not know: " + std::string(rest));
    }
    while (startsWith(rest, " ")) rest.remove_prefix(1);
    return negated != value;
  }

  void conditional(std::string_view rest, bool holds) {
    if (startsWith(rest, "\\{")) {
      blocks_.push_back(holds);
      rest.remove_prefix(2);
      if (rest.empty() || rest == "\\") return;
    }
    if (holds && active()) take(rest);
  }

  void take(std::string_view line) {
    if (!startsWith(line, ".") && !startsWith(line, "'")) {
      if (active()) text(plain(line));
      return;
    }
    line.remove_prefix(1);
    while (startsWith(line, " ")) line.remove_prefix(1);
    if (startsWith(line, "\\\"")) return;  // a comment
    if (startsWith(line, "\\}")) {
      if (blocks_.empty()) problem("a '.\\}' closes no block");
      if (!blocks_.empty()) blocks_.pop_back();
      return;
    }
    const std::size_t nameEnd = std::min(line.find(' '), line.size());
    const std::string request(line.substr(0, nameEnd));
    std::string_view rest = line.substr(nameEnd);
    while (startsWith(rest, " ")) rest.remove_prefix(1);
    if (request == "ie" || request == "if") {
      const bool holds = condition(rest);
      if (request == "ie") lastIe_ = holds;
      conditional(rest, holds);
      return;
    }
    if (request == "el") {
      conditional(rest, !lastIe_);
      return;
    }
    if (!active()) return;
    if (request == "ds") {
      const std::size_t space = std::min(rest.find(' '), rest.size());
      std::string_view value = rest.substr(space);
      while (startsWith(value, " ")) value.remove_prefix(1);
      strings_[std::string(rest.substr(0, space))] = std::string(value);
    } else if (request == "SH" || request == "SS") {
      closeEntry();
      std::string heading;
      for (const std::string& argument : arguments(rest)) heading += plain(argument) + ' ';
      section_ = normal(heading);
    } else if (request == "TP") {
      closeEntry();
      if (section_ == "options") {
        entry_ = Listed{};
        entry_.line = line_;
        inEntry_ = true;
        wantTag_ = true;
      }
    } else if (const auto font = kFonts.find(request); font != kFonts.end()) {
      std::string joined;
      for (const std::string& argument : arguments(rest)) {
        if (font->second && !joined.empty()) joined += ' ';
        joined += plain(argument);
      }
      if (!joined.empty()) text(joined);
    }
    // Other requests (.PP, .IP, .br, .TS, ...) carry no words of an option's entry.
  }

  void text(const std::string& words) {
    if (!inEntry_) return;
    std::string& into = wantTag_ ? entry_.names : entry_.text;
    wantTag_ = false;
    if (!into.empty() && into.back() == kJoin) {
      into.pop_back();
    } else if (!into.empty()) {
      into += ' ';
    }
    into += words;
  }

  void closeEntry() {
    if (!inEntry_) return;
    if (!entry_.text.empty() && entry_.text.back() == kJoin) entry_.text.pop_back();
    page_.options.push_back(entry_);
    inEntry_ = false;
  }

  // A macro's arguments: words, or "quoted" with "" for a quote.
  static std::vector<std::string> arguments(std::string_view rest) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < rest.size()) {
      if (rest[i] == ' ') {
        ++i;
        continue;
      }
      std::string argument;
      if (rest[i] == '"') {
        for (++i; i < rest.size(); ++i) {
          if (rest[i] != '"') {
            argument += rest[i];
          } else if (i + 1 < rest.size() && rest[i + 1] == '"') {
            argument += rest[++i];
          } else {
            ++i;
            break;
          }
        }
      } else {
        for (; i < rest.size() && rest[i] != ' '; ++i) {
          argument += rest[i];
          if (rest[i] == '\\' && i + 1 < rest.size()) argument += rest[++i];
        }
      }
      out.push_back(argument);
    }
    return out;
  }

  // The characters that roff text stands for.
  std::string plain(std::string_view roff) {
    static const std::map<std::string, std::string> kGlyphs = {
        {"aq", "'"},      {"dq", "\""},     {"rs", "\\"},     {"mu", "\u00d7"}, {"bu", "\u2022"},
        {"em", "\u2014"}, {"en", "\u2013"}, {"lq", "\u201c"}, {"rq", "\u201d"}};
    std::string out;
    for (std::size_t i = 0; i < roff.size(); ++i) {
      if (roff[i] != '\\') {
        out += roff[i];
        continue;
      }
      if (++i == roff.size()) break;
      // The name after \( (two characters), \[ (to ']') or a lone character; `i` is left on
      // its last character.
      const auto name = [&]() -> std::string {
        if (i >= roff.size()) return "";
        if (roff[i] == '(') {
          i = std::min(i + 2, roff.size() - 1);
          return std::string(roff.substr(i - 1, 2));
        }
        if (roff[i] != '[') return std::string(1, roff[i]);
        const std::size_t close = std::min(roff.find(']', i), roff.size() - 1);
        const std::string found(roff.substr(i + 1, close - i - 1));
        i = close;
        return found;
      };
      switch (roff[i]) {
        case '-':
          out += '-';
          break;
        case 'e':
        case '\\':
          out += '\\';
          break;
        case '&':
        case '|':
        case '^':
          break;
        case ' ':
        case '~':
        case '0':
          out += ' ';
          break;
        case 'c':
          out += kJoin;
          break;
        case 'f':
          ++i;
          name();
          break;
        case '*': {
          ++i;
          const std::string string = name();
          const auto found = strings_.find(string);
          if (found == strings_.end()) problem("an undefined string \\*" + string);
          if (found != strings_.end()) out += plain(found->second);
          break;
        }
        case '(':
        case '[': {
          const std::string glyph = name();
          const auto found = kGlyphs.find(glyph);
          if (found == kGlyphs.end()) problem("a character this reader does not know: " + glyph);
          if (found != kGlyphs.end()) out += found->second;
          break;
        }
        default:
          problem(std::string("an escape this reader does not know: \\") + roff[i]);
      }
    }
    return out;
  }

  // The font macros, and whether each puts spaces between its arguments or alternates fonts.
  static inline const std::map<std::string, bool> kFonts = {
      {"B", true},   {"I", true},   {"SM", true},  {"SB", true},  {"BR", false},
      {"RB", false}, {"IR", false}, {"RI", false}, {"BI", false}, {"IB", false}};

  bool windows_;
  Page page_;
  int line_ = 0;
  std::vector<bool> blocks_;  // the open \{ blocks, each whether it holds
  bool lastIe_ = false;
  std::map<std::string, std::string> strings_;
  std::string section_;
  Listed entry_;
  bool inEntry_ = false;
  bool wantTag_ = false;
};

// A Markdown table row's cells, without the outer pipes; \| is a pipe within a cell.
std::vector<std::string> cells(std::string_view row) {
  std::vector<std::string> out(1);
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (row[i] == '\\' && i + 1 < row.size() && row[i + 1] == '|') {
      out.back() += row[++i];
    } else if (row[i] == '|') {
      out.emplace_back();
    } else {
      out.back() += row[i];
    }
  }
  if (startsWith(row, "|")) out.erase(out.begin());
  if (!row.empty() && row.back() == '|' && !out.empty()) out.pop_back();
  return out;
}

// Markdown as the reader sees it: no code marks, emphasis or link targets.
std::string plainMarkdown(std::string_view markdown) {
  std::string out;
  for (std::size_t i = 0; i < markdown.size(); ++i) {
    const char c = markdown[i];
    if (c == '`' || c == '*') continue;
    if (c == ']' && i + 1 < markdown.size() && markdown[i + 1] == '(') {
      i = std::min(markdown.find(')', i), markdown.size());
      continue;
    }
    if (c == '[') continue;
    out += c;
  }
  return out;
}

// The rows of the table whose first column is headed "option".
Page markdownOptions(const std::string& source, std::string name) {
  Page page;
  page.name = std::move(name);
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < source.size()) {
    std::size_t end = source.find('\n', at);
    if (end == std::string::npos) end = source.size();
    lines.push_back(source.substr(at, end - at));
    at = end + 1;
  }
  const auto isDelimiter = [](const std::string& line) {
    return startsWith(line, "|") && line.find_first_not_of("|-: ") == std::string::npos;
  };
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (!startsWith(lines[i], "|") || !isDelimiter(lines[i + 1])) continue;
    const std::vector<std::string> header = cells(lines[i]);
    if (header.empty() || normal(plainMarkdown(header[0])) != "option") continue;
    for (std::size_t row = i + 2; row < lines.size() && startsWith(lines[row], "|"); ++row) {
      const std::vector<std::string> parts = cells(lines[row]);
      if (parts.size() != header.size()) {
        page.problems.push_back(page.name + ":" + std::to_string(row + 1) + ": " +
                                std::to_string(parts.size()) + " cells in a table of " +
                                std::to_string(header.size()) + " columns");
        continue;
      }
      page.options.push_back(
          {plainMarkdown(parts[0]), plainMarkdown(parts[1]), static_cast<int>(row + 1)});
    }
    return page;
  }
  page.problems.push_back(page.name + ": no table with a first column headed 'option'");
  return page;
}

struct Names {
  std::string longName;
  char shortName = '\0';
  std::string argument;  // in lower case
  std::string problem;
};

// "-o, --output-dir dir" or "-o DIR, --output-dir DIR".
Names namesIn(std::string_view listed) {
  Names names;
  std::string token;
  const auto takeToken = [&] {
    if (token.empty()) return;
    if (startsWith(token, "--") && token.size() > 2) {
      if (!names.longName.empty()) names.problem = "two long names";
      names.longName = token.substr(2);
    } else if (token.size() == 2 && token[0] == '-' && std::isalpha(token[1])) {
      if (names.shortName != '\0') names.problem = "two short names";
      names.shortName = token[1];
    } else {
      const std::string argument = normal(token);
      if (!names.argument.empty() && names.argument != argument) names.problem = "two arguments";
      names.argument = argument;
    }
    token.clear();
  };
  for (const char c : listed) {
    if (c == ' ' || c == ',') {
      takeToken();
    } else {
      token += c;
    }
  }
  takeToken();
  if (names.longName.empty() && names.problem.empty()) names.problem = "no long name";
  return names;
}

std::vector<Page> pages() {
  const std::string man = readFile(fs::path(TAZMEL_SOURCE_DIR) / "man" / "tazmel.1");
  return {RoffReader(false).read(man, "man/tazmel.1"),
          RoffReader(true).read(man, "man/tazmel.1 with -rWIN=1 (the Windows manual)"),
          markdownOptions(readFile(fs::path(TAZMEL_SOURCE_DIR) / "docs" / "options.md"),
                          "docs/options.md")};
}

TEST(OptionDocs, TheManPageAndTheDocsListEachOptionOfTheTableWithItsSummary) {
  for (const Page& page : pages()) {
    for (const std::string& problem : page.problems) ADD_FAILURE() << problem;
    std::map<std::string, std::pair<const Listed*, Names>> listed;
    for (const Listed& option : page.options) {
      const std::string where = page.name + ":" + std::to_string(option.line);
      Names names = namesIn(option.names);
      if (!names.problem.empty()) {
        ADD_FAILURE() << where << ": '" << option.names << "': " << names.problem;
        continue;
      }
      const std::string longName = names.longName;
      if (!listed.emplace(longName, std::pair(&option, std::move(names))).second) {
        ADD_FAILURE() << where << ": --" << longName << " is listed a second time";
      }
    }
    for (const OptionEntry& entry : optionTable()) {
      const auto found = listed.find(entry.longName);
      if (found == listed.end()) {
        ADD_FAILURE() << page.name << ": --" << entry.longName
                      << ", an option of the table (src/cli/options.cpp), is not listed";
        continue;
      }
      const auto& [option, names] = found->second;
      const std::string where =
          page.name + ":" + std::to_string(option->line) + ": --" + entry.longName;
      EXPECT_EQ(names.shortName, entry.shortName) << where << ": its short name";
      EXPECT_EQ(names.argument, normal(entry.argument != nullptr ? entry.argument : ""))
          << where << ": its argument";
      const std::string summary = normal(entry.summary);
      const std::string text = normal(option->text);
      const bool begins = startsWith(text, summary) &&
                          (text.size() == summary.size() ||
                           !std::isalnum(static_cast<unsigned char>(text[summary.size()])));
      if (!begins) {
        ADD_FAILURE() << where
                      << ": does not begin with the table's summary\n  summary: " << entry.summary
                      << "\n  begins:  " << option->text.substr(0, summary.size() + 20);
      }
      listed.erase(found);
    }
    for (const auto& [longName, option] : listed) {
      ADD_FAILURE() << page.name << ":" << option.first->line << ": lists --" << longName
                    << ", which the option table (src/cli/options.cpp) does not have";
    }
  }
}

// The reader above against groff itself, as the Windows package formats the manual: each summary
// is in the formatted text, for either system.
TEST(OptionDocs, GroffFormatsEverySummaryIntoTheManualOfEitherSystem) {
  if (runProgram("sh", {"-c", "command -v groff && command -v col"}).exitStatus != 0) {
    GTEST_SKIP() << "groff and col are needed to format the manual page";
  }
  for (const char* win : {"-rWIN=0", "-rWIN=1"}) {
    const ProcessResult formatted = runProgram(
        "sh",
        {"-c", std::string("groff -t -man -rHY=0 ") + win + " -Tascii -P-cbou \"$1\" | col -bx",
         "sh", (fs::path(TAZMEL_SOURCE_DIR) / "man" / "tazmel.1").string()});
    ASSERT_EQ(formatted.exitStatus, 0) << formatted.err;
    const std::string words = normal(formatted.out);
    for (const OptionEntry& entry : optionTable()) {
      if (words.find(normal(entry.summary)) == std::string::npos) {
        ADD_FAILURE() << "man/tazmel.1 formatted with " << win << ": --" << entry.longName
                      << ": no '" << entry.summary << "'";
      }
    }
  }
}

}  // namespace
}  // namespace tazmel::testing
