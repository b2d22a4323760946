// The command line: options in GNU style, a folder, a map id and rectangles of cells.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "regions_text.h"
#include "request.h"
#include "selection.h"

namespace tazmel {

inline constexpr std::string_view kUsageLine =
    "Usage: tazmel [OPTION]... DIRECTORY MAPID STARTX STARTY ENDX ENDY [STARTX STARTY ENDX "
    "ENDY]...";
inline constexpr std::string_view kCheckUsageLine =
    "Usage: tazmel --check [--format json] DIRECTORY MAPID";
inline constexpr std::string_view kRestoreUsageLine =
    "Usage: tazmel --restore [-n] [-v] [--sync] DIRECTORY MAPID [SUFFIX]";
inline constexpr std::string_view kTryHelpLine = "Try 'tazmel --help' for more information.";

enum class Action {
  kRun,
  kHelp,
  kVersion,
  kUsage,      // no argument at all: print the usage line and fail
  kBadOption,  // print the problem and the line that points to --help, and fail
};

struct CommandLine {
  Action action;
  Request request;      // meaningful for kRun only
  std::string problem;  // for kBadOption: the one-line message, without "tazmel: "
};

// Optional white space, an optional sign, decimal digits, optional white space, within
// the signed 32-bit range; anything else yields nothing.
std::optional<std::int32_t> parseInt32(std::string_view text);

// A regions file is read a line at a time, so a line bounds what is held of it: far more than
// four numbers and a comment need, and a file without newlines (/dev/zero) fails at once.
inline constexpr std::size_t kMaxRegionsLineBytes = 4096;  // not counting the newline

// The largest map has 393,216 blocks: more rectangles than that cannot select anything more,
// so this bound refuses nothing useful and keeps the rectangles to 16 MiB.
inline constexpr std::size_t kMaxRectangles = 1024 * 1024;  // command line and files together

// Appends the rectangles of a regions file (of any text that decodedText reads): four numbers a
// line, blank lines and "#" comments allowed, in `unit`, every corner on map MapID (a valid id);
// each is added in cells. The file is read through a fixed buffer, never whole. Errors name
// `source` and the line.
Status addRegions(const ReadSome& read, const std::string& source, std::int32_t MapID, Unit unit,
                  std::vector<Rectangle>& rectangles);

// The rectangles of a regions file's text, as addRegions reads them.
Result<std::vector<Rectangle>> parseRegions(std::string_view text, const std::string& source,
                                            std::int32_t MapID, Unit unit = Unit::kCells);

// A rectangle of whole blocks as the cells they cover, each corner keeping its side.
Rectangle cellsOfBlocks(const Rectangle& blocks);

// Reads regions files ("-" is standard input). Every error, including a regions file that
// cannot be read, is a command-line error: exit status 1 stays for the patch files.
Result<CommandLine> parseCommandLine(int argc, const char* const* argv);

}  // namespace tazmel
