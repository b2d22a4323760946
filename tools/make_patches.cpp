// make-patches: writes a generated set of patch files into a folder.
#include <getopt.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <limits>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>

#include "patch_generator.h"
#include "text.h"
#include "whole_number.h"

namespace {

using tazmel::quote;
using tazmel::gen::GeneratorOptions;
using tazmel::gen::kMaxEntries;
using tazmel::gen::parseWhole;

// Scripts can tell the cases apart by these values, so they and the last line of the help text
// must change together.
constexpr int kExitDone = 0;
// Also returned when the set does not fit in memory and when the help text cannot be written to
// standard output.
constexpr int kExitCannotWrite = 1;
constexpr int kExitBadCommandLine = 2;

// Map ids run from 0 to one less than this. The bound matters beyond the error message, since the
// generator uses the id as a subscript into tables of four entries.
constexpr std::int32_t kMapCount = 4;
constexpr int kMaxTrailingBytes = 3;  // one more would be a whole 4-byte entry
// Sta data positions are signed 32-bit.
constexpr std::int64_t kLargestStaData = std::numeric_limits<std::int32_t>::max();

// getopt_long's values for options without a one-letter form.
enum LongOption : int {
  // Starting at 256 keeps these codes above every one-byte character, so none can be mistaken for
  // 'h' or for the ':' and '?' that getopt_long returns on errors.
  kEntries = 256,
  kMapEntries,
  kStaEntries,
  kMinLength,
  kMaxLength,
  kNoData,
  kShared,
  kDuplicates,
  kShuffle,
  kRandomBlocks,
  kPattern,
  kTrailing,
  kSeed,
};

// A null third field makes getopt_long return the fourth as its result, and the row of zeros ends
// the table. A new option needs a code in LongOption, a row here, a case in applyOption and a line
// in helpText. getopt_long also takes unambiguous beginnings: "--see=5" sets the seed, while
// "--sh" fits both shared and shuffle and is turned away. A new name can therefore make a
// shortened form ambiguous.
constexpr option kOptions[] = {
    {"entries", required_argument, nullptr, kEntries},
    {"map-entries", required_argument, nullptr, kMapEntries},
    {"sta-entries", required_argument, nullptr, kStaEntries},
    {"min-length", required_argument, nullptr, kMinLength},
    {"max-length", required_argument, nullptr, kMaxLength},
    {"no-data", required_argument, nullptr, kNoData},
    {"shared", required_argument, nullptr, kShared},
    {"duplicates", required_argument, nullptr, kDuplicates},
    {"shuffle", no_argument, nullptr, kShuffle},
    {"random-blocks", no_argument, nullptr, kRandomBlocks},
    {"pattern", no_argument, nullptr, kPattern},
    {"trailing", required_argument, nullptr, kTrailing},
    {"seed", required_argument, nullptr, kSeed},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

std::string helpText() {
  // The defaults printed below are read from a fresh GeneratorOptions, so the text follows when a
  // default changes in the header.
  const GeneratorOptions defaults;
  std::ostringstream text;
  text << "Usage: make-patches [options] DIRECTORY MAPID\n"
          "\n"
          "Writes a generated set of one map's five patch files into DIRECTORY, under the\n"
          "names tazmel reads (mapdiflMAPID.dif, mapdifMAPID.dif, stadiflMAPID.dif,\n"
          "stadifiMAPID.dif, stadifMAPID.dif), replacing files of those names. The same\n"
          "options and seed always give the same bytes.\n"
          "\n"
          "  DIRECTORY           an existing folder\n"
          "  MAPID               0, 1, 2 or 3 in decimal digits: sizes the block numbers and\n"
          "                      goes into the file names as typed\n"
          "\n"
          "N is a whole number in decimal digits, SHARE a decimal number from 0 to 1.\n"
          "  --entries=N         map entries and sta entries, 0 to "
       << kMaxEntries << " each (default " << defaults.mapEntries
       << ")\n"
          "  --map-entries=N     map entries only\n"
          "  --sta-entries=N     sta entries only\n"
          "  --min-length=N      least length of a sta entry's data (default "
       << defaults.minDataLength
       << ")\n"
          "  --max-length=N      greatest length of a sta entry's data (default "
       << defaults.maxDataLength
       << ");\n"
          "                      sta entries x greatest length must not exceed "
       << kLargestStaData
       << ",\n"
          "                      as sta data positions are 32-bit\n"
          "  --no-data=SHARE     share of sta entries without data, position -1 (default "
       << defaults.noDataShare
       << ")\n"
          "  --shared=SHARE      share of sta entries that point at the data of the entry\n"
          "                      before them (default "
       << defaults.sharedDataShare
       << ")\n"
          "  --duplicates=SHARE  share of entries that repeat an earlier entry's block\n"
          "                      (default "
       << defaults.duplicateBlockShare
       << ")\n"
          "  --shuffle           store the sta data in another order than the entries'\n"
          "  --random-blocks     block numbers at random, not column by column from block 0\n"
          "  --pattern           every block of the map holds 1, 2, 3 or 5 entries of each\n"
          "                      group, (column + 2 x row) mod 4 choosing, so that no block\n"
          "                      holds as many as any of its eight neighbours; the numbers\n"
          "                      of entries given are not used\n"
          "  --trailing=N        0 to "
       << kMaxTrailingBytes
       << " stray bytes after the last whole entry of both block lists\n"
          "                      (default "
       << defaults.trailingBytes
       << ")\n"
          "  --seed=N            seed of the pseudo-random numbers, 0 to "
       << std::numeric_limits<std::uint64_t>::max() << " (default " << defaults.seed
       << ")\n"
          "  -h, --help          print this help and exit\n"
          "\n"
          "Exit status: 0 done, 1 a file could not be written, 2 the command line was wrong.\n";
  return text.str();
}

// The text carries no program name or newline, as fail adds both. The setters and applyOption
// return this in an optional, where an empty one means success, so "if (auto failed = ...)" enters
// its branch on an error.
struct CommandLineError {
  std::string message;
};

// Stores the number in target only if the whole text is a number within low and high, both
// included; on failure target keeps its value. Text such as "12x", "+5" or a number too large for
// T fails in parseWhole, before the range is looked at. Callers spell out T so that the bounds,
// often plain literals, convert to the type of the target.
template <typename T>
std::optional<CommandLineError> setWhole(const char* name, const char* text, T low, T high,
                                         T& target) {
  const std::optional<T> value = parseWhole<T>(text);
  if (value && *value >= low && *value <= high) {
    target = *value;
    return std::nullopt;
  }
  std::ostringstream message;
  message << "invalid --" << name << ' ' << quote(text) << ": expected a whole number from " << low
          << " to " << high;
  return CommandLineError{message.str()};
}

// Reads the text with std::from_chars, which expects a point as the decimal sign whatever the
// locale and also takes an exponent: "0.25" and "2.5e-1" both give 0.25. For "0.25x" reading stops
// at the x, short of the end, so it is an error and target keeps its value.
std::optional<CommandLineError> setShare(const char* name, const char* text, double& target) {
  double value = 0;
  const std::string_view view = text;
  const auto [stop, error] = std::from_chars(view.data(), view.data() + view.size(), value);
  // The comparisons also turn away NaN.
  if (!view.empty() && error == std::errc() && stop == view.data() + view.size() && value >= 0 &&
      value <= 1) {
    target = value;
    return std::nullopt;
  }
  return CommandLineError{"invalid --" + std::string(name) + " " + quote(text) +
                          ": expected a decimal number from 0 to 1"};
}

// What parse hands to main. When help is set, parse has returned early: the folder and map id are
// empty and the options have not been checked against each other.
struct Request {
  bool help = false;
  std::string directory;
  std::string mapid;  // as typed: it goes into the file names
  GeneratorOptions options;
};

// Applies one option as getopt_long meets it, so a later option overrides an earlier one:
// "--entries=50 --sta-entries=10" gives 50 map and 10 sta entries, the reverse order 50 of both.
// The value is null for options that take none, and their cases must not read it. Rules that join
// two options wait for the end of parse, when the order typed no longer matters.
std::optional<CommandLineError> applyOption(int code, const char* value, GeneratorOptions& o) {
  switch (code) {
    case kEntries: {
      // Read into a local first, so that both counts change together or, on an error, neither
      // does.
      std::int64_t entries = 0;
      if (auto failed = setWhole<std::int64_t>("entries", value, 0, kMaxEntries, entries)) {
        return failed;
      }
      o.mapEntries = o.staEntries = entries;
      return std::nullopt;
    }
    case kMapEntries:
      return setWhole<std::int64_t>("map-entries", value, 0, kMaxEntries, o.mapEntries);
    case kStaEntries:
      return setWhole<std::int64_t>("sta-entries", value, 0, kMaxEntries, o.staEntries);
    case kMinLength:
      return setWhole<std::int32_t>("min-length", value, 0,
                                    std::numeric_limits<std::int32_t>::max(), o.minDataLength);
    case kMaxLength:
      return setWhole<std::int32_t>("max-length", value, 0,
                                    std::numeric_limits<std::int32_t>::max(), o.maxDataLength);
    case kNoData:
      return setShare("no-data", value, o.noDataShare);
    case kShared:
      return setShare("shared", value, o.sharedDataShare);
    case kDuplicates:
      return setShare("duplicates", value, o.duplicateBlockShare);
    case kShuffle:
      o.shuffleData = true;
      return std::nullopt;
    case kRandomBlocks:
      o.randomBlocks = true;
      return std::nullopt;
    case kPattern:
      o.pattern = true;
      return std::nullopt;
    case kTrailing:
      return setWhole<int>("trailing", value, 0, kMaxTrailingBytes, o.trailingBytes);
    case kSeed:
      return setWhole<std::uint64_t>("seed", value, 0, std::numeric_limits<std::uint64_t>::max(),
                                     o.seed);
    // Reached only by a code that kOptions returns but that has no case above.
    default:
      return CommandLineError{"unhandled option"};
  }
}

// getopt_long has turned away an option: say which, as it was typed, and why.
CommandLineError rejected(int code, int argc, char** argv) {
  // getopt_long has already stepped past a long option when it reports it, so the element before
  // optind is the one typed. The bounds keep the subscript inside argv.
  const std::string typed = optind > 0 && optind <= argc ? argv[optind - 1] : "";
  const std::string help = "; run 'make-patches --help' for the options";
  // Not a long option, so the letter comes from optopt, where getopt_long leaves the character it
  // did not know.
  if (typed.rfind("--", 0) != 0) {
    return {"unknown option " + quote(std::string("-") + static_cast<char>(optopt)) + help};
  }
  // Cuts off a value: "--shuffle=3" becomes "--shuffle". Without a '=', find gives npos and the
  // whole text stays.
  const std::string name = typed.substr(0, typed.find('='));
  // Must come before the test of optopt, which is set for a missing value too and would give the
  // opposite message.
  if (code == ':') return {"option " + quote(name) + " needs a value"};
  // A known option that was given a value it does not take comes back with its code.
  if (optopt != 0) return {"option " + quote(name) + " takes no value"};
  return {"unknown or ambiguous option " + quote(typed) + help};
}

// Stops at the first error or at the first request for help, whichever is typed first: "--help
// --seed=x" asks for help, "--seed=x --help" is an error. The folder is not looked at here; a
// wrong one shows only when the files are written.
std::variant<Request, CommandLineError> parse(int argc, char** argv) {
  Request request;
  opterr = 0;  // the messages below replace getopt's own
  optind = 1;
  int code;
  // A leading ':' makes a missing value ':' rather than '?'.
  while ((code = getopt_long(argc, argv, ":h", kOptions, nullptr)) != -1) {
    if (code == 'h') {
      request.help = true;
      return request;
    }
    if (code == ':' || code == '?') return rejected(code, argc, argv);
    if (auto failed = applyOption(code, optarg, request.options)) return *failed;
  }

  // GNU getopt_long moves arguments that are not options to the end of argv, so what is left from
  // optind on is the positional ones, even if options were typed after them.
  const int positional = argc - optind;
  if (positional < 2) {
    return CommandLineError{
        "expected DIRECTORY and MAPID; run 'make-patches --help' for the options"};
  }
  if (positional > 2) {
    return CommandLineError{"unexpected argument " + quote(argv[optind + 2]) +
                            " after DIRECTORY and MAPID"};
  }
  request.directory = argv[optind];
  request.mapid = argv[optind + 1];

  GeneratorOptions& o = request.options;
  // parseWhole alone would take "-0" as 0, and the text as typed would then go into the file
  // names. Leading zeros do pass: "02" is map 2 and gives names such as mapdifl02.dif.
  const bool digitsOnly =
      !request.mapid.empty() && request.mapid.find_first_not_of("0123456789") == std::string::npos;
  const std::optional<std::int32_t> mapId =
      digitsOnly ? parseWhole<std::int32_t>(request.mapid) : std::nullopt;
  if (!mapId || *mapId < 0 || *mapId >= kMapCount) {
    return CommandLineError{"invalid map id " + quote(request.mapid) +
                            ": expected 0, 1, 2 or 3 in decimal digits"};
  }
  o.mapId = *mapId;
  // The generator draws lengths with Random::between, which needs its low bound to be no greater
  // than its high one.
  if (o.minDataLength > o.maxDataLength) {
    return CommandLineError{"--min-length " + std::to_string(o.minDataLength) +
                            " is greater than --max-length " + std::to_string(o.maxDataLength)};
  }
  // The product is 64-bit because staEntries is, and at most 10,000,000 x 2,147,483,647, so it
  // cannot overflow. With 10,000,000 entries a greatest length of 214 gives 2,140,000,000 and
  // passes; 215 gives 2,150,000,000 and is turned away.
  if (o.staEntries * o.maxDataLength > kLargestStaData) {
    return CommandLineError{std::to_string(o.staEntries) + " sta entries of up to " +
                            std::to_string(o.maxDataLength) +
                            " bytes could need more sta data than 32-bit positions address (" +
                            std::to_string(kLargestStaData) + " bytes)"};
  }
  return request;
}

// Hands the status back so that a caller can report and leave in one return statement.
int fail(int status, const std::string& message) {
  std::cerr << "make-patches: " << message << '\n';
  return status;
}

}  // namespace

// Turns the outcome of parse into an exit status; no file is opened unless the whole command line
// was accepted.
int main(int argc, char** argv) {
  const auto parsed = parse(argc, argv);
  if (const auto* failed = std::get_if<CommandLineError>(&parsed)) {
    return fail(kExitBadCommandLine, failed->message);
  }
  const Request& request = std::get<Request>(parsed);
  if (request.help) {
    std::cout << helpText();
    // Output may sit in a buffer, so a full disk or closed output may show only on flushing; the
    // stream is tested after that.
    std::cout.flush();
    return std::cout ? kExitDone : fail(kExitCannotWrite, "cannot write to standard output");
  }

  try {
    // The set and its encoded bytes are both complete in memory before the first file is opened,
    // so running out of memory while making them leaves the files already in the folder as they
    // were.
    const auto files = tazmel::gen::encode(tazmel::gen::generatePatchSet(request.options));
    if (!tazmel::gen::writePatchFiles(files, request.directory, request.mapid)) {
      return fail(kExitCannotWrite,
                  "cannot write into " + quote(request.directory) + ": " + std::strerror(errno));
    }
  } catch (const std::bad_alloc&) {
    return fail(kExitCannotWrite, "not enough memory for the set");
  }
  return kExitDone;
}
