/*
 * Keeps one table of options and derives from it both what getopt_long needs and the option list
 * of --help. valueOf gives each entry the number that getoptOptions hands to getopt_long, and
 * optionOfValue turns that number back into an OptionId by the same function, so the two
 * directions cannot disagree. For the help, optionsHelp takes each entry's form and text, wraps
 * the text and sets it in a column. A new option needs an OptionId and a row in the table.
 */
#include "options.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace tazmel {
namespace {

// Added to an OptionId, this keeps long-only options clear of short names and of getopt_long's own
// answers 1, ':' and '?'.
constexpr int kLongOnlyValues = 0x100;  // past every character
// Help text starts after this many characters, which leaves 80 - 22 = 58 for each wrapped line.
constexpr std::size_t kHelpColumn = 22;
constexpr const char* kIndent = "  ";
// An 80-column console breaks longer lines mid-word.
constexpr std::size_t kHelpWidth = 80;

// The words of `paragraph` in lines of at most `width` characters (the help is ASCII).
std::vector<std::string> wrapped(std::string_view paragraph, std::size_t width) {
  // Fills lines greedily: at width 10, "keep only the" gives "keep only" and "the", as 9 + 1 + 3
  // is over 10. A single word longer than the width is not split and gets a line to itself.
  std::vector<std::string> lines;
  std::string line;
  while (!paragraph.empty()) {
    // After the last word find returns npos, which min turns into the rest of the paragraph.
    const std::size_t end = std::min(paragraph.find(' '), paragraph.size());
    const std::string_view word = paragraph.substr(0, end);
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      lines.push_back(std::move(line));
      // A moved-from string has no specified content, so it is cleared before the next word goes
      // in.
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += word;
    paragraph.remove_prefix(std::min(end + 1, paragraph.size()));
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

// For example, --dry-run answers 'n', while --picture, third in OptionId, answers 0x100 + 2 = 258.
int valueOf(const OptionEntry& entry) {
  return entry.shortName != '\0' ? entry.shortName : kLongOnlyValues + static_cast<int>(entry.id);
}

std::string formOf(const OptionEntry& entry) {
  // Four spaces stand in for a missing "-n, ", so the long names line up.
  std::string form = entry.shortName != '\0' ? std::string("-") + entry.shortName + ", " : "    ";
  form += std::string("--") + entry.longName;
  if (entry.argument != nullptr) form += std::string(" ") + entry.argument;
  return form;
}

}  // namespace

// Built on the first call and kept until the program ends, so references to entries stay valid.
// Row order is the order in --help. Each OptionId needs exactly one row, and summary and more must
// not be null, since helpOf joins them as strings.
const std::vector<OptionEntry>& optionTable() {
  static const std::vector<OptionEntry> table = {
      {OptionId::kDryRun, "dry-run", 'n', nullptr,
       "read and check everything as a real run does, but write no file but the picture",
       ", and print the summary, then what would stop a real run on the output side; needs no "
       "rectangle"},
      {OptionId::kVerbose, "verbose", 'v', nullptr, "after a real run, print the summary",
       ": entries and bytes per file, blocks selected and how many of them held patches, and "
       "what each rectangle removes on its own"},
      {OptionId::kPicture, "picture", '\0', "FILE", "also write a PNG picture of the map to FILE",
       ": where the patches lie, what the run removes, the rectangles outlined; for a FILE "
       "ending in .html or .htm, an interactive page of the map on which rectangles are drawn; "
       "it changes together with the copies"},
      {OptionId::kRegions, "regions", '\0', "FILE",
       "add the rectangles in FILE, one a line as four numbers",
       "; blank lines and '#' comments are allowed, '-' reads standard input"},
      {OptionId::kUnit, "unit", '\0', "UNIT",
       "what the rectangles' numbers count, on the command line and in regions files",
       ": 'cells' (the default) or 'blocks' (block columns and rows)"},
      {OptionId::kKeepOnly, "keep-only", '\0', nullptr,
       "keep only the patches of the blocks that the rectangles touch and remove every other", ""},
      {OptionId::kInPlace, "in-place", 'i', nullptr,
       "replace the five files themselves, keeping the originals as backups",
       ": NAME.bak (or NAME.bak.N, the same N for all five)"},
      {OptionId::kOutputDir, "output-dir", 'o', "DIR",
       "write the set into DIR under the inputs' own names, ready to use",
       ", rather than as .wfg copies beside the inputs; DIR is made where only its last folder "
       "is missing"},
      {OptionId::kRestore, "restore", '\0', nullptr,
       "put the latest backup set of an in-place run back under the inputs' names",
       " (or the one that SUFFIX names, such as .bak.2); takes DIRECTORY MAPID [SUFFIX]. "
       "Removes a file there only if it is the cut an in-place run left, unchanged; refuses "
       "otherwise"},
      {OptionId::kCheck, "check", '\0', nullptr,
       "read all five files whole and report errors, warnings and a summary",
       ", and write nothing; takes DIRECTORY MAPID only"},
      {OptionId::kFormat, "format", '\0', "FORMAT",
       "print the summary or the check's report as FORMAT",
       ": 'text' (the default) or 'json', one JSON document"},
      {OptionId::kSync, "sync", '\0', nullptr,
       "flush everything the run writes to the disk before relying on it, so that a power cut "
       "after the run loses nothing",
       ""},
      {OptionId::kHelp, "help", 'h', nullptr,
       "print the usage, every option and the map sizes, and exit", ""},
      {OptionId::kVersion, "version", '\0', nullptr, "print the version and exit", ""},
  };
  return table;
}

std::string helpOf(const OptionEntry& entry) {
  return std::string(entry.summary) + entry.more;
}

std::vector<option> getoptOptions() {
  std::vector<option> options;
  for (const OptionEntry& entry : optionTable()) {
    // With a null flag getopt_long returns the entry's value instead of storing it.
    options.push_back({entry.longName, entry.argument != nullptr ? required_argument : no_argument,
                       nullptr, valueOf(entry)});
  }
  // getopt_long finds the end of the array by this all-zero entry.
  options.push_back({nullptr, 0, nullptr, 0});
  return options;
}

std::string shortOptions() {
  // "-": positional arguments come back in order as value 1, so none is moved past an option;
  // ":": a missing option argument comes back as ':' rather than '?'.
  std::string letters = "-:";
  // With the present table the result is "-:nvio:h".
  for (const OptionEntry& entry : optionTable()) {
    if (entry.shortName == '\0') continue;
    letters += entry.shortName;
    if (entry.argument != nullptr) letters += ':';
  }
  return letters;
}

// Yields nothing for the values that stand for no option: 1 for a positional argument, ':' and '?'
// for errors.
std::optional<OptionId> optionOfValue(int value) {
  for (const OptionEntry& entry : optionTable()) {
    if (valueOf(entry) == value) return entry.id;
  }
  return std::nullopt;
}

// The search result is dereferenced unchecked, which relies on the table having a row for every
// id.
const OptionEntry& entryOf(OptionId id) {
  const std::vector<OptionEntry>& table = optionTable();
  return *std::find_if(table.begin(), table.end(),
                       [id](const OptionEntry& entry) { return entry.id == id; });
}

std::string optionsHelp() {
  std::string text;
  for (const OptionEntry& entry : optionTable()) {
    // "--picture FILE" comes to 20 characters with its indent and just fits with two spaces after
    // it; "-o, --output-dir DIR" comes to 22 and gets its own line.
    std::string form = kIndent + formOf(entry);
    // A form too long for its column gets the help on the lines below it.
    if (form.size() + 2 > kHelpColumn) {
      text += form + '\n';
      // Besides dropping the printed form, this keeps the unsigned kHelpColumn - form.size() below
      // from wrapping around.
      form.clear();
    }
    // The text from helpOf is a temporary that is gone once the loop starts, so wrapped has to
    // return strings of its own, not views.
    for (const std::string& line : wrapped(helpOf(entry), kHelpWidth - kHelpColumn)) {
      text += form + std::string(kHelpColumn - form.size(), ' ') + line + '\n';
      form.clear();
    }
  }
  // Indent, dashes and 18 spaces add up to the 22 of kHelpColumn.
  return text + kIndent + "--" + std::string(kHelpColumn - 4, ' ') +
         "end of options, e.g. for a DIRECTORY named '-x'\n";
}

}  // namespace tazmel
