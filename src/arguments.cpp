/*
 * Turns argv into a checked CommandLine, or into an error for the first problem met. The argument
 * count is settled first, then the five numbers are converted in order, then the map id is
 * checked, and only after that does it index the map table for the two corner checks. Nothing is
 * printed here: the caller gets the action or the error text.
 */
#include "arguments.h"

#include <array>
#include <cstdint>
#include <limits>
#include <string>

#include "selection.h"
#include "text.h"

namespace tazmel {
namespace {

// Leaves out the program name, so a run needs argc to be 7.
constexpr int kArgumentCount = 6;

bool isSpace(char c) {
  // The classic locale's white space, spelled out so that no locale can widen it.
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The result is a view into the caller's characters; text of white space alone becomes empty.
std::string_view trimSpace(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

// The error quotes the text as typed, since parseInt32 trims only its own copy of the view.
Result<std::int32_t> parseNumberArgument(std::string_view name, std::string_view text) {
  if (const auto value = parseInt32(text)) return *value;
  return commandLineError("invalid " + std::string(name) + " " + quote(text) +
                          ": expected a decimal integer from -2147483648 to 2147483647");
}

// MapID must have passed isMapId, because it indexes blocks unchecked.
Error cornerOutsideMap(std::string_view corner, std::int32_t x, std::int32_t y,
                       std::int32_t MapID) {
  const block_st& map = blocks[MapID];
  return commandLineError(std::string(corner) + " corner (" + std::to_string(x) + ", " +
                          std::to_string(y) + ") lies outside map " + std::to_string(MapID) +
                          ", which is " + std::to_string(map.XBlock * kCellsPerBlock) + " x " +
                          std::to_string(map.YBlock * kCellsPerBlock) + " cells (x 0 to " +
                          std::to_string(map.XBlock * kCellsPerBlock - 1) + ", y 0 to " +
                          std::to_string(map.YBlock * kCellsPerBlock - 1) + ")");
}

}  // namespace

std::optional<std::int32_t> parseInt32(std::string_view text) {
  text = trimSpace(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Catches empty text, blanks alone and a lone sign.
  if (text.empty()) return std::nullopt;
  // Accumulate the magnitude in 64 bits and stop as soon as it cannot fit.
  constexpr std::int64_t kLargestMagnitude =
      std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  // The limit is 2147483648, one above the largest int32, so that "-2147483648" gets through.
  // Testing after each digit keeps the next multiplication far inside 64 bits, however long the
  // text.
  std::int64_t magnitude = 0;
  for (const char c : text) {
    if (!isDigit(c)) return std::nullopt;
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > kLargestMagnitude) return std::nullopt;
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  // Only a positive 2147483648 fails here; its negative is the smallest int32.
  if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

Result<CommandLine> parseCommandLine(int argc, const char* const* argv) {
  // Must precede the count check, which would answer a lone option with kUsage. Among six
  // arguments, "--help" is taken as ordinary text.
  if (argc == 2) {
    const std::string_view only = argv[1];
    if (only == "--help" || only == "-h") return CommandLine{Action::kHelp, {}};
    if (only == "--version") return CommandLine{Action::kVersion, {}};
  }
  if (argc != kArgumentCount + 1) return CommandLine{Action::kUsage, {}};

  Request request;
  request.directory = argv[1];
  request.mapid = argv[2];

  struct NumberArgument {
    std::string_view name;
    std::string_view text;
    std::int32_t* target;
  };
  // The targets point into request, so it must not be moved before the loop has filled them.
  const std::array<NumberArgument, 5> numbers{{
      {"mapid", argv[2], &request.MapID},
      {"startx", argv[3], &request.StartX},
      {"starty", argv[4], &request.StartY},
      {"endx", argv[5], &request.EndX},
      {"endy", argv[6], &request.EndY},
  }};
  for (const NumberArgument& number : numbers) {
    const Result<std::int32_t> parsed = parseNumberArgument(number.name, number.text);
    if (!parsed.ok()) return parsed.error();
    *number.target = parsed.value();
  }

  // Has to come before the lookup in blocks below, which has no bounds check.
  if (!isMapId(request.MapID)) {
    return commandLineError("invalid mapid " + quote(request.mapid) +
                            ": no such map (maps are 0 to " + std::to_string(kMapCount - 1) + ")");
  }
  const block_st& map = blocks[request.MapID];
  if (!cellInsideMap(map, request.StartX, request.StartY)) {
    return cornerOutsideMap("start", request.StartX, request.StartY, request.MapID);
  }
  // Each corner is tested alone, so a start beyond the end is accepted here.
  if (!cellInsideMap(map, request.EndX, request.EndY)) {
    return cornerOutsideMap("end", request.EndX, request.EndY, request.MapID);
  }
  return CommandLine{Action::kRun, std::move(request)};
}

}  // namespace tazmel
