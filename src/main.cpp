#include <cstdio>
#include <exception>
#include <iostream>
#include <new>
#include <optional>
#include <string>

#include "arguments.h"
#include "check.h"
#include "error.h"
#include "filter.h"
#include "selection.h"
#include "summary.h"
#include "text.h"

namespace {

using namespace tazmel;

constexpr const char* kDescription =
    "Writes, beside each of a map's five patch files in DIRECTORY, a copy named with \".wfg\"\n"
    "appended that holds every patch except those of the blocks that any rectangle touches.\n"
    "The inputs are only read.\n";

constexpr const char* kArguments =
    "  DIRECTORY        folder that holds the patch files\n"
    "  MAPID            map id, as it appears in the file names\n"
    "  STARTX STARTY ENDX ENDY\n"
    "                   two corners of a rectangle, in cells, in either order, both included;\n"
    "                   a block is 8 x 8 cells and every block a rectangle touches is removed\n";

constexpr const char* kOptionsText =
    "Options:\n"
    "  -n, --dry-run       read and check everything as a real run does, write no file but\n"
    "                      the picture, and print the summary, then what would stop a real\n"
    "                      run on the output side; needs no rectangle\n"
    "  -v, --verbose       after a real run, print the summary: entries and bytes per file,\n"
    "                      blocks selected and how many of them held patches, and what\n"
    "                      each rectangle removes on its own\n"
    "      --picture FILE  also write a PNG picture of the map to FILE: where the patches\n"
    "                      lie, what the run removes, the rectangles outlined; for a FILE\n"
    "                      ending in .html or .htm, an interactive page of the map on which\n"
    "                      rectangles are drawn; it changes together with the copies\n"
    "      --regions FILE  add the rectangles in FILE, one a line as four numbers; blank\n"
    "                      lines and '#' comments are allowed, '-' reads standard input\n"
    "  -i, --in-place      replace the five files themselves, keeping the originals as\n"
    "                      NAME.bak (or NAME.bak.N, the same N for all five)\n"
    "  -o, --output-dir DIR  write the copies into DIR rather than beside the inputs\n"
    "      --check         read all five files whole, report errors, warnings and a\n"
    "                      summary, and write nothing; takes DIRECTORY MAPID only\n"
    "      --sync          flush every file written, and the folder, to the disk before\n"
    "                      relying on it, so that a power cut after the run loses nothing\n"
    "  -h, --help          print this help and exit\n"
    "      --version       print the version and exit\n"
    "  --                  end of options, e.g. for a DIRECTORY named '-x'\n"
    "\n"
    "An argument that reads as a number, such as -5, is never an option.\n";

constexpr const char* kExitStatus =
    "Exit status: 0 done, 1 a patch file could not be read, was inconsistent or could not\n"
    "be written, 2 the command line was wrong (this includes a regions file that cannot be\n"
    "read or holds a bad line, since it stands for arguments).\n";

std::string helpText() {
  std::string text = std::string(kUsageLine) + '\n' + kDescription + '\n' + kArguments + '\n' +
                     "Maps, in cells (x to the right, y downwards, from 0):\n";
  for (std::int32_t MapID = 0; MapID < kMapCount; ++MapID) {
    const block_st& map = blocks[MapID];
    text += "  " + std::to_string(MapID) + "  " + std::to_string(map.XBlock * kCellsPerBlock) +
            " x " + std::to_string(map.YBlock * kCellsPerBlock) + " cells (" +
            std::to_string(map.XBlock) + " x " + std::to_string(map.YBlock) + " blocks)\n";
  }
  return text + '\n' + kOptionsText + '\n' + kExitStatus;
}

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

// What an in-place dry run would do, and how to undo an in-place run.
std::string inPlaceNote(const Report& report, bool dryRun) {
  std::string note;
  if (dryRun) {
    for (const FileCounts* file : report.files()) {
      note += "would replace " + quote(file->name) + ", keeping the original as " +
              quote(file->name + report.backupSuffix) + "\n";
    }
    return note;
  }
  // The folder as typed and the five names, each quoted for the shell.
  const std::string& first = report.files().front()->name;
  const std::string folder = first.substr(0, first.rfind('/'));
  note = "to undo: for f in";
  for (const FileCounts* file : report.files()) {
    note += " " + shellQuote(file->name.substr(folder.size() + 1));
  }
  return note + "; do mv -- " + shellQuote(folder) + "/\"$f" + report.backupSuffix + "\" " +
         shellQuote(folder) + "/\"$f\"; done\n";
}

int run(int argc, char** argv) {
  const Result<CommandLine> commandLine = parseCommandLine(argc, argv);
  if (!commandLine.ok()) return fail(commandLine.error());

  switch (commandLine.value().action) {
    case Action::kUsage:
      std::cout << kUsageLine << '\n';
      return afterPrinting(ExitStatus::kBadCommandLine);
    case Action::kBadOption:
      std::cerr << "tazmel: " << commandLine.value().problem << '\n' << kTryHelpLine << '\n';
      return exitWith(ExitStatus::kBadCommandLine);
    case Action::kHelp:
      std::cout << helpText();
      return afterPrinting(ExitStatus::kDone);
    case Action::kVersion:
      std::cout << "tazmel " << TAZMEL_VERSION << '\n';
      return afterPrinting(ExitStatus::kDone);
    case Action::kRun:
      break;
  }

  const Request& request = commandLine.value().request;
  const Tell tell = [](const std::string& line) { std::cerr << "tazmel: " << line << std::endl; };
  if (request.check) {
    const Result<CheckReport> checked =
        checkPatches(request.directory, request.mapid, request.MapID, tell);
    if (!checked.ok()) return fail(checked.error());
    std::cout << formatCheckReport(checked.value());
    return afterPrinting(checkExitStatus(checked.value()));
  }
  const BlockSelection mapblocks = selectBlocks(request.MapID, request.rectangles);
  FilterOptions options;
  options.sync = request.sync;
  options.dryRun = request.dryRun;
  options.inPlace = request.inPlace;
  options.outputDirectory = request.outputDirectory;
  options.picture = request.picture;
  options.rectangles = request.rectangles;
  options.countPerRectangle = request.verbose || request.dryRun;
  options.tell = tell;
  const Result<Report> report = filterPatches(request.directory, request.mapid, mapblocks, options);
  if (!report.ok()) return fail(report.error());
  for (const std::string& warning : report.value().warnings) {
    std::cerr << "tazmel: warning: " << warning << '\n';
  }
  for (const std::string& note : report.value().notes)
    std::cerr << "tazmel: note: " << note << '\n';
  if (!request.verbose && !request.dryRun) return exitWith(ExitStatus::kDone);
  if (request.inPlace && request.dryRun) std::cout << inPlaceNote(report.value(), true);
  std::cout << formatSummary(report.value());
  if (request.inPlace && !request.dryRun) std::cout << inPlaceNote(report.value(), false);
  if (const int printed = afterPrinting(ExitStatus::kDone); printed != 0) return printed;
  // What the real run would stop at: with rectangles the dry run fails as it would, so that
  // scripts can rely on it; only looking, it is a note.
  if (const std::optional<Error>& problem = report.value().outputProblem) {
    if (!request.rectangles.empty()) return fail(*problem);
    std::cerr << "tazmel: note: " << problem->message << '\n';
  }
  return exitWith(ExitStatus::kDone);
}

// A message without its line breaks, so that it stays one line.
std::string oneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

}  // namespace

// Failures are values; an exception that still gets here (memory ran out) ends the run with
// one line, as they do, and unwinds, so no half-written copy gets a name.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    return fail(fileError("out of memory"));
  } catch (const std::exception& e) {
    return fail(fileError(oneLine(e.what())));
  } catch (...) {
    return fail(fileError("unexpected failure"));
  }
}
