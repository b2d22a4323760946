// The command line: six positional arguments, or --help / --version alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"

namespace tazmel {

inline constexpr std::string_view kUsageLine =
    "Usage: tazmel directory mapid startx starty endx endy";

// A checked request: the map id is one of the built-in maps and both corners lie on it.
struct Request {
  std::string directory;  // goes into the file names exactly as typed
  std::string mapid;      // likewise: "01" names other files than "1"
  std::int32_t MapID;
  std::int32_t StartX, StartY, EndX, EndY;
};

enum class Action { kRun, kHelp, kVersion, kUsage };

struct CommandLine {
  Action action;
  Request request;  // meaningful for kRun only
};

// Optional white space, an optional sign, decimal digits, optional white space, within
// the signed 32-bit range; anything else yields nothing.
std::optional<std::int32_t> parseInt32(std::string_view text);

// kUsage means a wrong argument count: the caller prints the usage line and fails.
Result<CommandLine> parseCommandLine(int argc, const char* const* argv);

}  // namespace tazmel
