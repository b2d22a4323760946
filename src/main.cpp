#include <cstdio>
#include <iostream>

#include "arguments.h"
#include "error.h"
#include "filter.h"
#include "selection.h"

namespace {

using namespace tazmel;

constexpr const char* kHelpText =
    "Writes, beside each of a map's five patch files in DIRECTORY, a copy named with\n"
    "\".wfg\" appended that holds every patch except those of the blocks touched by the\n"
    "rectangle of cells from (startx, starty) to (endx, endy). The inputs are only read.\n"
    "\n"
    "  directory  folder that holds the patch files\n"
    "  mapid      map id, 0 to 3, as it appears in the file names\n"
    "  startx starty endx endy\n"
    "             two corners of the rectangle, in cells, both included\n"
    "\n"
    "Exit status: 0 done, 1 a file could not be read, was inconsistent or could not be\n"
    "written, 2 the command line was wrong.\n";

int exitWith(ExitStatus status) {
  return static_cast<int>(status);
}

int fail(const Error& error) {
  std::cerr << "tazmel: " << error.message << '\n';
  return exitWith(error.status);
}

// Output that did not arrive (a full disk, a closed pipe) must not pass for success.
int afterPrinting(ExitStatus status) {
  std::cout.flush();
  if (!std::cout) return fail(fileError("cannot write to standard output"));
  return exitWith(status);
}

}  // namespace

int main(int argc, char** argv) {
  const Result<CommandLine> commandLine = parseCommandLine(argc, argv);
  if (!commandLine.ok()) return fail(commandLine.error());

  switch (commandLine.value().action) {
    case Action::kUsage:
      std::cout << kUsageLine << '\n';
      return afterPrinting(ExitStatus::kBadCommandLine);
    case Action::kHelp:
      std::cout << kUsageLine << '\n' << kHelpText;
      return afterPrinting(ExitStatus::kDone);
    case Action::kVersion:
      std::cout << "tazmel " << TAZMEL_VERSION << '\n';
      return afterPrinting(ExitStatus::kDone);
    case Action::kRun:
      break;
  }

  const Request& request = commandLine.value().request;
  const BlockSelection mapblocks =
      selectBlocks(request.MapID, request.StartX, request.StartY, request.EndX, request.EndY);
  FilterOptions options;
  options.tell = [](const std::string& line) { std::cerr << "tazmel: " << line << std::endl; };
  const Result<Report> report = filterPatches(request.directory, request.mapid, mapblocks, options);
  if (!report.ok()) return fail(report.error());
  for (const std::string& warning : report.value().warnings) {
    std::cerr << "tazmel: warning: " << warning << '\n';
  }
  return exitWith(ExitStatus::kDone);
}
