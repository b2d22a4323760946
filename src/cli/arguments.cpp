#include "arguments.h"

#include <getopt.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <string>

#include "files.h"
#include "options.h"
#include "patch_files.h"
#include "process.h"
#include "text.h"

namespace tazmel {
namespace {

constexpr int kRectangleNumbers = 4;
constexpr std::array<std::string_view, kRectangleNumbers> kCornerNames = {"startx", "starty",
                                                                          "endx", "endy"};
constexpr std::size_t kReadChunk = 64 * 1024;
// DIRECTORY and MAPID come before any rectangle or SUFFIX.
constexpr std::size_t kLeading = 2;
// getopt_long's value for a positional argument, with "-" at the start of the short options.
constexpr int kPositionalArgument = 1;
static_assert(kReadChunk > kMaxRegionsLineBytes, "the longest line and its newline must fit");

bool isSpace(char c) {
  // The classic locale's white space, spelled out so that no locale can widen it.
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// "-5" and "-2147483649" are corners, not options: a sign followed by a digit never starts
// an option here.
bool readsAsNumber(const char* argument) {
  return argument[0] == '-' && isDigit(argument[1]);
}

std::string_view trimSpace(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Corners typed as "0,0,799,399", as other programs take them.
std::string commaAdvice(std::string_view typed) {
  if (typed.find(',') == std::string_view::npos) return "";
  return "; separate the numbers with spaces, not commas";
}

Result<std::int32_t> parseNumberArgument(std::string_view name, std::string_view text,
                                         const std::string& where) {
  if (const auto value = parseInt32(text)) return *value;
  return commandLineError("invalid " + std::string(name) + " " + quote(text) + where +
                          ": expected a decimal integer from -2147483648 to 2147483647" +
                          commaAdvice(text));
}

const char* unitName(Unit unit) {
  return unit == Unit::kBlocks ? "blocks" : "cells";
}

// The map's size in `unit`: blocks per row and per column, or cells.
block_st mapSizeIn(std::int32_t MapID, Unit unit) {
  const block_st& map = blocks[MapID];
  const std::int32_t scale = unit == Unit::kBlocks ? 1 : kCellsPerBlock;
  return {map.XBlock * scale, map.YBlock * scale};
}

Error cornerOutsideMap(std::string_view corner, std::int32_t x, std::int32_t y, std::int32_t MapID,
                       Unit unit, const std::string& prefix) {
  const block_st size = mapSizeIn(MapID, unit);
  return commandLineError(
      prefix + std::string(corner) + " corner (" + std::to_string(x) + ", " + std::to_string(y) +
      ") lies outside map " + std::to_string(MapID) + ", which is " + std::to_string(size.XBlock) +
      " x " + std::to_string(size.YBlock) + " " + unitName(unit) + " (x 0 to " +
      std::to_string(size.XBlock - 1) + ", y 0 to " + std::to_string(size.YBlock - 1) + ")");
}

bool insideSize(const block_st& size, std::int32_t x, std::int32_t y) {
  return x >= 0 && y >= 0 && x < size.XBlock && y < size.YBlock;
}

// `prefix` names the rectangle when there is more than one, and ends in ": ".
Status checkCorners(const Rectangle& rectangle, std::int32_t MapID, Unit unit,
                    const std::string& prefix) {
  const block_st size = mapSizeIn(MapID, unit);
  if (!insideSize(size, rectangle.StartX, rectangle.StartY)) {
    return cornerOutsideMap("start", rectangle.StartX, rectangle.StartY, MapID, unit, prefix);
  }
  if (!insideSize(size, rectangle.EndX, rectangle.EndY)) {
    return cornerOutsideMap("end", rectangle.EndX, rectangle.EndY, MapID, unit, prefix);
  }
  return {};
}

// A checked rectangle as the run takes it: in cells.
Rectangle inCells(const Rectangle& rectangle, Unit unit) {
  return unit == Unit::kBlocks ? cellsOfBlocks(rectangle) : rectangle;
}

Error noSuchMap(const std::string& mapid) {
  return commandLineError("invalid mapid " + quote(mapid) + ": no such map (maps are 0 to " +
                          std::to_string(kMapCount - 1) + ")");
}

Error systemCommandLineError(const std::string& what, const std::string& name, int errorNumber) {
  return commandLineError("cannot " + what + " " + quote(name) + ": " + errorText(errorNumber));
}

// Reads for addRegions: standard input without a file, else the file; `name` is what the
// messages call it.
ReadSome readingFrom(const FileHandle* file, const std::string& name) {
  return [file, name](char* into, std::size_t room) -> Result<std::size_t> {
    std::size_t got = 0;
    const int error =
        file == nullptr ? readStandardInput(into, room, got) : file->read(into, room, got);
    if (error != 0) return systemCommandLineError("read", name, error);
    return got;
  };
}

std::string tooManyRectangles() {
  return "too many rectangles: at most " + std::to_string(kMaxRectangles) +
         ", counting the command line and every regions file";
}

// The lines of a file, one at a time, through a buffer of fixed size.
class LineReader {
 public:
  LineReader(const ReadSome& read, const std::string& source)
      : read_(read), source_(source), buffer_(kReadChunk) {}

  // Starts each message about the line last handed out.
  std::string prefix() const { return source_ + " line " + std::to_string(lineNumber_) + ": "; }

  // The next line without its newline, valid until the next call; nothing at the end. A line
  // is refused as soon as it is too long, without reading the rest of it.
  Result<std::optional<std::string_view>> next() {
    for (;;) {
      const char* first = buffer_.data() + begin_;
      const auto* newline =
          static_cast<const char*>(std::memchr(buffer_.data() + scanned_, '\n', end_ - scanned_));
      const auto length =
          static_cast<std::size_t>((newline != nullptr ? newline : buffer_.data() + end_) - first);
      if (length > kMaxRegionsLineBytes) {
        ++lineNumber_;
        return commandLineError(prefix() + "line longer than " +
                                std::to_string(kMaxRegionsLineBytes) + " bytes");
      }
      // The last line may lack its newline.
      if (newline != nullptr || (atEnd_ && length > 0)) {
        ++lineNumber_;
        begin_ = scanned_ = begin_ + length + (newline != nullptr ? 1 : 0);
        return std::optional<std::string_view>(std::string_view(first, length));
      }
      if (atEnd_) return std::optional<std::string_view>();
      scanned_ = end_;
      if (end_ == buffer_.size()) {  // the unfinished line moves to the front
        std::memmove(buffer_.data(), first, length);
        begin_ = 0;
        scanned_ = end_ = length;
      }
      const Result<std::size_t> got = read_(buffer_.data() + end_, buffer_.size() - end_);
      if (!got.ok()) return got.error();
      atEnd_ = got.value() == 0;
      end_ += got.value();
    }
  }

 private:
  const ReadSome& read_;
  const std::string& source_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;    // of the line not yet handed out
  std::size_t scanned_ = 0;  // from begin_ to here, no newline
  std::size_t end_ = 0;      // of the bytes read
  bool atEnd_ = false;
  std::int64_t lineNumber_ = 0;
};

// One line of a regions file: a rectangle, or nothing for a blank line or a comment. The
// caller puts the file and line before a message.
Result<std::optional<Rectangle>> parseRegionsLine(std::string_view line, std::int32_t MapID,
                                                  Unit unit) {
  line = line.substr(0, line.find('#'));
  const std::string_view typed = line;
  std::array<std::string_view, kRectangleNumbers> words;
  std::size_t count = 0;
  while (!(line = trimSpace(line)).empty()) {
    std::size_t length = 0;
    while (length < line.size() && !isSpace(line[length])) ++length;
    if (count < words.size()) words[count] = line.substr(0, length);
    ++count;
    line.remove_prefix(length);
  }
  if (count == 0) return std::optional<Rectangle>();
  if (count != kRectangleNumbers) {
    return commandLineError("expected 4 numbers (startx starty endx endy), found " +
                            std::to_string(count) + commaAdvice(typed));
  }
  std::array<std::int32_t, kRectangleNumbers> numbers{};
  for (int i = 0; i < kRectangleNumbers; ++i) {
    const Result<std::int32_t> number = parseNumberArgument(kCornerNames[i], words[i], "");
    if (!number.ok()) return number.error();
    numbers[i] = number.value();
  }
  const Rectangle rectangle{numbers[0], numbers[1], numbers[2], numbers[3]};
  if (const Status corners = checkCorners(rectangle, MapID, unit, ""); !corners.ok()) {
    return corners.error();
  }
  return std::optional<Rectangle>(inCells(rectangle, unit));
}

// No Windows name holds '"': one in an argument there is a closing quote that the backslash
// before it kept, as in "M:\maps\", after which the rest of the line goes into the same
// argument. Elsewhere a name may hold one.
std::optional<std::string> quoteKeptByABackslash(int argc, const char* const* argv) {
  if (systemQuoting() != Quoting::kWindows) return std::nullopt;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    const std::size_t at = argument.find('"');
    if (at == std::string_view::npos) continue;
    const std::string name(argument.substr(0, at));
    return quote(argument) +
           " was taken as one argument: a backslash just before a closing quote keeps the "
           "quote, and the rest of the line with it; end the name without that backslash (\"" +
           name + "\") or with two (\"" + name + "\\\\\")";
  }
  return std::nullopt;
}

// Windows' own ways of asking a program for help, which Windows users type first: alone, such
// an argument can be nothing else, as no command has a single positional argument. "/?" is help
// everywhere; "/h" and "/help" only on Windows, as elsewhere they are folders at the root.
bool asksForHelpTheWindowsWay(std::string_view argument) {
  if (argument == "/?") return true;
  if (systemQuoting() != Quoting::kWindows) return false;
  std::string lower(argument);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower == "/h" || lower == "/help";
}

std::string regionsSource(const std::string& name) {
  return name == "-" ? "standard input" : quote(name);
}

// "-" is standard input.
Status addRegionsFile(const std::string& name, std::int32_t MapID, Unit unit,
                      std::vector<Rectangle>& rectangles) {
  if (name == "-") {
    return addRegions(readingFrom(nullptr, "standard input"), regionsSource(name), MapID, unit,
                      rectangles);
  }
  FileHandle file;  // read only: nothing is lost if closing fails
  if (const int error = openStream(name, file)) return systemCommandLineError("open", name, error);
  return addRegions(readingFrom(&file, name), regionsSource(name), MapID, unit, rectangles);
}

// The text of a long option as typed, up to any "=value".
std::string_view longOptionName(std::string_view typed) {
  typed.remove_prefix(2);
  return typed.substr(0, typed.find('='));
}

std::string unknownLongOption(std::string_view typed) {
  const std::string_view name = longOptionName(typed);
  std::string matches;
  int count = 0;
  for (const OptionEntry& entry : optionTable()) {
    if (std::string_view(entry.longName).substr(0, name.size()) == name) {
      matches += " '--" + std::string(entry.longName) + "'";
      ++count;
    }
  }
  if (count > 1) return "option " + quote(typed) + " is ambiguous; possibilities:" + matches;
  return "unrecognized option " + quote(typed);
}

std::string longName(OptionId id) {
  return std::string("--") + entryOf(id).longName;
}

struct Positional {
  const char* text;
  int position;  // index in argv, for messages
};

struct Scanned {
  std::vector<Positional> positional;
  std::vector<std::string> regionsFiles;
  std::vector<OptionId> given;                // each option once, in the order first given
  std::map<OptionId, std::string> arguments;  // the text given to each option
  Request request;

  bool has(OptionId id) const { return std::find(given.begin(), given.end(), id) != given.end(); }
};

CommandLine badOption(std::string problem) {
  return CommandLine{Action::kBadOption, {}, std::move(problem)};
}

// What an option's argument may be, or why it cannot be that.
std::optional<std::string> takeArgument(OptionId id, const std::string& text, Request& request,
                                        std::vector<std::string>& regionsFiles) {
  switch (id) {
    case OptionId::kOutputDir:
      if (text.empty()) return "option '--output-dir' needs a folder name, not ''";
      request.outputDirectory = text;
      return std::nullopt;
    case OptionId::kPicture:
      // Standard output cannot be replaced together with the copies: a picture is a file.
      if (text.empty() || text == "-") {
        return "option '--picture' needs a file name, not " + quote(text);
      }
      request.picture = text;
      return std::nullopt;
    case OptionId::kRegions:
      regionsFiles.push_back(text);
      return std::nullopt;
    case OptionId::kUnit:
      if (text != "cells" && text != "blocks") {
        return "invalid unit " + quote(text) + ": expected 'cells' or 'blocks'";
      }
      request.unit = text == "blocks" ? Unit::kBlocks : Unit::kCells;
      return std::nullopt;
    case OptionId::kFormat:
      if (text != "text" && text != "json") {
        return "invalid format " + quote(text) + ": expected 'text' or 'json'";
      }
      request.format = text == "json" ? Format::kJson : Format::kText;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

void takeFlag(OptionId id, Request& request) {
  switch (id) {
    case OptionId::kDryRun:
      request.dryRun = true;
      break;
    case OptionId::kVerbose:
      request.verbose = true;
      break;
    case OptionId::kKeepOnly:
      request.keepOnly = true;
      break;
    case OptionId::kInPlace:
      request.inPlace = true;
      break;
    case OptionId::kRestore:
      request.task = Task::kRestore;
      break;
    case OptionId::kCheck:
      request.task = Task::kCheck;
      break;
    case OptionId::kSync:
      request.sync = true;
      break;
    default:
      break;
  }
}

// Runs getopt_long over the arguments. Returns a finished CommandLine for --help, --version
// and a bad option; otherwise fills `scanned`.
std::optional<CommandLine> scanOptions(int argc, const char* const* argv, Scanned& scanned) {
  // getopt_long would read "-5" as option 5: it sees such arguments without their sign and
  // they are put back from argv, by position, when they come back as positional arguments.
  // getopt_long takes non-const pointers but, as it keeps these in order, changes nothing.
  std::vector<char*> masked;
  for (int i = 0; i < argc; ++i) {
    const bool number = i > 0 && readsAsNumber(argv[i]);
    masked.push_back(const_cast<char*>(number ? argv[i] + 1 : argv[i]));
  }
  masked.push_back(nullptr);
  const auto unmask = [&](const char* text) -> const char* {
    const int last = optind - 1;
    return last > 0 && last < argc && text == masked[last] ? argv[last] : text;
  };
  const std::vector<option> options = getoptOptions();
  const std::string letters = shortOptions();

  optind = 0;  // starts getopt afresh, so that a second parse in one process works
  opterr = 0;  // its messages are written here, exactly
  for (;;) {
    const int value = getopt_long(argc, masked.data(), letters.c_str(), options.data(), nullptr);
    if (value == -1) {
      // Past "--": everything left is positional.
      for (int i = optind; i < argc; ++i) scanned.positional.push_back({argv[i], i});
      return std::nullopt;
    }
    if (value == kPositionalArgument) {
      scanned.positional.push_back({unmask(optarg), optind - 1});
      continue;
    }
    const std::optional<OptionId> id = optionOfValue(value);
    if (value == ':') {
      // C libraries differ on which of the two an argument to a flag is: the table says.
      const OptionId missing = *optionOfValue(optopt);
      const bool flag = entryOf(missing).argument == nullptr;
      return badOption("option '" + longName(missing) + "' " +
                       (flag ? "doesn't allow an argument" : "requires an argument"));
    }
    if (!id) {  // '?'
      if (const std::optional<OptionId> known = optionOfValue(optopt)) {
        return badOption("option '" + longName(*known) + "' doesn't allow an argument");
      }
      if (optopt == 0) return badOption(unknownLongOption(argv[optind - 1]));
      return badOption("invalid option -- " + quote(std::string(1, static_cast<char>(optopt))));
    }
    if (*id == OptionId::kHelp) return CommandLine{Action::kHelp, {}, {}};
    if (*id == OptionId::kVersion) return CommandLine{Action::kVersion, {}, {}};
    const bool again = scanned.has(*id);
    if (!again) scanned.given.push_back(*id);
    if (entryOf(*id).argument != nullptr) {
      const std::string text = unmask(optarg);
      // Only --regions adds up; another value for any other would silently win over the first.
      std::string& first = scanned.arguments[*id];
      if (again && *id != OptionId::kRegions && text != first) {
        return badOption("option '" + longName(*id) + "' given twice, as " + quote(first) +
                         " and as " + quote(text));
      }
      first = text;
      if (std::optional<std::string> problem =
              takeArgument(*id, text, scanned.request, scanned.regionsFiles)) {
        return badOption(std::move(*problem));
      }
    } else {
      takeFlag(*id, scanned.request);
    }
  }
}

// The options that each task reads; any other given with it is refused, never ignored.
std::vector<OptionId> optionsOf(const Request& request) {
  using O = OptionId;
  switch (request.task) {
    case Task::kCheck:
      return {O::kCheck, O::kFormat};
    case Task::kRestore:
      return {O::kRestore, O::kDryRun, O::kVerbose, O::kSync};
    case Task::kFilter:
      break;
  }
  std::vector<OptionId> read = {O::kDryRun, O::kVerbose,  O::kPicture, O::kRegions,
                                O::kUnit,   O::kKeepOnly, O::kInPlace, O::kOutputDir};
  // A dry run flushes nothing but its picture.
  if (!request.dryRun || request.picture) read.push_back(O::kSync);
  // Only a summary has another format.
  if (request.printsSummary()) read.push_back(O::kFormat);
  return read;
}

std::optional<std::string> optionClash(const Scanned& scanned) {
  const Request& request = scanned.request;
  if (scanned.has(OptionId::kCheck) && scanned.has(OptionId::kRestore)) {
    return std::string("--check cannot go together with --restore");
  }
  if (request.inPlace && request.outputDirectory) {
    return std::string(
        "--in-place and --output-dir cannot go together: in place, the inputs are replaced");
  }
  const std::vector<OptionId> read = optionsOf(request);
  for (const OptionId id : scanned.given) {
    if (std::find(read.begin(), read.end(), id) != read.end()) continue;
    switch (request.task) {
      case Task::kCheck:
        return "--check cannot go together with " + longName(id);
      case Task::kRestore:
        return "--restore cannot go together with " + longName(id);
      case Task::kFilter:
        if (id == OptionId::kSync) {
          return std::string(
              "--sync does nothing in a dry run without --picture: it writes no "
              "other file");
        }
        return longName(id) + " needs --dry-run or --verbose: only the summary has a format";
    }
  }
  return std::nullopt;
}

// A count of positional arguments that the task cannot take, in words.
std::optional<std::string> countProblem(const Scanned& scanned) {
  const Request& request = scanned.request;
  const std::size_t count = scanned.positional.size();
  const auto got = [](std::size_t n) {
    return "got " + std::to_string(n) + (n == 1 ? " argument" : " arguments");
  };
  switch (request.task) {
    case Task::kCheck:
      if (count == kLeading) return std::nullopt;
      if (count > kLeading) return "--check takes DIRECTORY MAPID and no rectangle; " + got(count);
      return "--check takes DIRECTORY MAPID; " + got(count);
    case Task::kRestore:
      if (count == kLeading || count == kLeading + 1) return std::nullopt;
      return "--restore takes DIRECTORY MAPID [SUFFIX]; " + got(count);
    case Task::kFilter:
      break;
  }
  const bool needsRectangle = scanned.regionsFiles.empty() && !request.dryRun;
  const std::string rectangle = "a rectangle (startx starty endx endy)";
  if (count == 0) {
    return std::string("missing DIRECTORY and MAPID") + (needsRectangle ? " and " + rectangle : "");
  }
  if (count == 1) {
    return "missing MAPID after DIRECTORY" + (needsRectangle ? " and " + rectangle : "");
  }
  if (count == kLeading && needsRectangle) {
    return "missing " + rectangle + " after MAPID (or --regions FILE)";
  }
  const std::size_t whole = (count - kLeading) / kRectangleNumbers;
  const std::size_t left = (count - kLeading) % kRectangleNumbers;
  if (left == 0) return std::nullopt;
  std::string corners;
  for (std::size_t i = kLeading; i < count; ++i) corners += scanned.positional[i].text;
  return "a rectangle needs four numbers (startx starty endx endy); got " + std::to_string(left) +
         " after " + (whole == 0 ? std::string("MAPID") : "rectangle " + std::to_string(whole)) +
         commaAdvice(corners);
}

// A folder whose name holds spaces, typed without quotes, reaches the tool as several
// arguments; where the first of them and those after it name a folder, that is what was meant.
std::optional<std::string> unquotedFolder(const std::vector<Positional>& positional) {
  std::string name = positional.empty() ? "" : positional[0].text;
  for (std::size_t words = 2; words <= positional.size(); ++words) {
    name += std::string(" ") + positional[words - 1].text;
    if (!Folder::open(name).ok()) continue;
    return quote(name) + " is a folder, but its name came as " + std::to_string(words) +
           " arguments: put a name with spaces in quotes (\"" + name + "\")";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::int32_t> parseInt32(std::string_view text) {
  text = trimSpace(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulate the magnitude in 64 bits and stop as soon as it cannot fit.
  constexpr std::int64_t kLargestMagnitude =
      std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t magnitude = 0;
  for (const char c : text) {
    if (!isDigit(c)) return std::nullopt;
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > kLargestMagnitude) return std::nullopt;
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

Status addRegions(const ReadSome& read, const std::string& source, std::int32_t MapID, Unit unit,
                  std::vector<Rectangle>& rectangles) {
  const ReadSome text = decodedText(read, source);
  LineReader lines(text, source);
  for (;;) {
    const Result<std::optional<std::string_view>> line = lines.next();
    if (!line.ok()) return line.error();
    if (!line.value()) return {};
    const Result<std::optional<Rectangle>> rectangle = parseRegionsLine(*line.value(), MapID, unit);
    if (!rectangle.ok()) return commandLineError(lines.prefix() + rectangle.error().message);
    if (!rectangle.value()) continue;
    if (rectangles.size() >= kMaxRectangles) {
      return commandLineError(lines.prefix() + tooManyRectangles());
    }
    rectangles.push_back(*rectangle.value());
  }
}

Result<std::vector<Rectangle>> parseRegions(std::string_view text, const std::string& source,
                                            std::int32_t MapID, Unit unit) {
  const ReadSome fromText = [&text](char* into, std::size_t room) -> Result<std::size_t> {
    const std::size_t count = std::min(room, text.size());
    text.copy(into, count);
    text.remove_prefix(count);
    return count;
  };
  std::vector<Rectangle> rectangles;
  if (const Status added = addRegions(fromText, source, MapID, unit, rectangles); !added.ok()) {
    return added.error();
  }
  return rectangles;
}

Rectangle cellsOfBlocks(const Rectangle& blocks) {
  // Each corner takes the cell of its block on its own side, so the order given is kept.
  const auto span = [](std::int32_t from, std::int32_t to) {
    const std::int32_t first = from * kCellsPerBlock, last = to * kCellsPerBlock;
    return from <= to ? std::pair(first, last + kCellsPerBlock - 1)
                      : std::pair(first + kCellsPerBlock - 1, last);
  };
  const auto [startX, endX] = span(blocks.StartX, blocks.EndX);
  const auto [startY, endY] = span(blocks.StartY, blocks.EndY);
  return {startX, startY, endX, endY};
}

Result<CommandLine> parseCommandLine(int argc, const char* const* argv) {
  if (argc <= 1) return CommandLine{Action::kUsage, {}, {}};
  if (argc == 2 && asksForHelpTheWindowsWay(argv[1])) return CommandLine{Action::kHelp, {}, {}};
  if (std::optional<std::string> kept = quoteKeptByABackslash(argc, argv)) {
    return commandLineError(*kept);
  }
  Scanned scanned;
  if (std::optional<CommandLine> finished = scanOptions(argc, argv, scanned)) return *finished;
  const std::vector<Positional>& positional = scanned.positional;
  Request& request = scanned.request;

  if (const std::optional<std::string> clash = optionClash(scanned); clash) {
    return commandLineError(*clash);
  }
  if (std::optional<std::string> problem = countProblem(scanned)) {
    if (std::optional<std::string> spaced = unquotedFolder(positional)) return badOption(*spaced);
    return badOption(std::move(*problem));
  }
  // A dry run that only looks has no rectangle for these to apply to.
  for (const OptionId id : {OptionId::kUnit, OptionId::kKeepOnly}) {
    if (scanned.has(id) && positional.size() == kLeading && scanned.regionsFiles.empty()) {
      return commandLineError(longName(id) +
                              " needs a rectangle, on the command line or in a regions file");
    }
  }

  request.directory = positional[0].text;
  request.mapid = positional[1].text;
  if (request.directory.empty()) {
    return commandLineError("invalid directory '': an empty name (use '.' for this folder)");
  }

  // Any text that names no map gets the one message that says which maps there are.
  const std::optional<std::int32_t> MapID = parseInt32(request.mapid);
  if (!MapID || !isMapId(*MapID)) {
    if (std::optional<std::string> spaced = unquotedFolder(positional)) {
      return commandLineError(*spaced);
    }
    return noSuchMap(request.mapid);
  }
  request.MapID = *MapID;

  if (request.task == Task::kRestore && positional.size() > kLeading) {
    request.restoreSuffix = positional[kLeading].text;
    if (!backupNumber(*request.restoreSuffix)) {
      return commandLineError("invalid suffix " + quote(*request.restoreSuffix) +
                              ": expected .bak or .bak.N, N a number from 1 to " +
                              std::to_string(kLargestBackupNumber) + " without leading zeros");
    }
  }
  if (request.task != Task::kFilter) return CommandLine{Action::kRun, std::move(request), {}};

  // With several rectangles, a message says which one; with one it reads as it always has.
  const std::size_t count = (positional.size() - kLeading) / kRectangleNumbers;
  const auto rectanglePrefix = [&](std::size_t r) {
    return "rectangle " + std::to_string(r + 1) + " (arguments " +
           std::to_string(positional[kLeading + r * kRectangleNumbers].position) + " to " +
           std::to_string(positional[kLeading + r * kRectangleNumbers + 3].position) + "): ";
  };
  if (count > kMaxRectangles) {
    return commandLineError(rectanglePrefix(kMaxRectangles) + tooManyRectangles());
  }
  for (std::size_t r = 0; r < count; ++r) {
    std::array<std::int32_t, kRectangleNumbers> numbers{};
    for (int i = 0; i < kRectangleNumbers; ++i) {
      const Positional& argument = positional[kLeading + r * kRectangleNumbers + i];
      const std::string where =
          count > 1 ? " (argument " + std::to_string(argument.position) + ")" : "";
      const Result<std::int32_t> number =
          parseNumberArgument(kCornerNames[i], argument.text, where);
      if (!number.ok()) return number.error();
      numbers[i] = number.value();
    }
    request.rectangles.push_back({numbers[0], numbers[1], numbers[2], numbers[3]});
  }

  for (std::size_t r = 0; r < count; ++r) {
    const std::string prefix = count > 1 ? rectanglePrefix(r) : "";
    Rectangle& rectangle = request.rectangles[r];
    if (const Status corners = checkCorners(rectangle, request.MapID, request.unit, prefix);
        !corners.ok()) {
      return corners.error();
    }
    rectangle = inCells(rectangle, request.unit);
  }

  for (const std::string& name : scanned.regionsFiles) {
    const Status added = addRegionsFile(name, request.MapID, request.unit, request.rectangles);
    if (!added.ok()) return added.error();
  }
  if (request.rectangles.empty() && !request.dryRun) {
    return commandLineError(
        std::string(request.keepOnly ? "no rectangle to keep" : "no rectangle to remove") +
        ": the regions file" + std::string(scanned.regionsFiles.size() > 1 ? "s hold" : " holds") +
        " none");
  }
  return CommandLine{Action::kRun, std::move(request), {}};
}

}  // namespace tazmel
