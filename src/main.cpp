#include <exception>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "arguments.h"
#include "check.h"
#include "error.h"
#include "files.h"
#include "filter.h"
#include "help.h"
#include "json_report.h"
#include "map_pages.h"
#include "process.h"
#include "request.h"
#include "restore.h"
#include "summary.h"
#include "text.h"
#include "undo_command.h"

namespace {

using namespace tazmel;

int exitWith(ExitStatus status) {
  return static_cast<int>(status);
}

// The one place that writes the tool's name before its lines on standard error.
void tellLine(const std::string& line) {
  std::cerr << "tazmel: " << line << std::endl;
}

int fail(const Error& error) {
  tellLine(error.message);
  return exitWith(error.status);
}

// Whether a refused command line ends with the line that points to --help: one that misuses an
// option or has the wrong number of arguments does; one with a wrong value names it alone.
enum class HelpHint { kNone, kTryHelp };

// Every refused command line ends here.
int refuseCommandLine(const Error& error, HelpHint hint) {
  tellLine(error.message);
  if (hint == HelpHint::kTryHelp) std::cerr << kTryHelpLine << '\n';
  return exitWith(error.status);
}

// Output that did not arrive (a full disk, a closed pipe) must not pass for success.
Status flushOutput() {
  std::cout.flush();
  if (!std::cout) return fileError("cannot write to standard output");
  // Warnings and notes that did not arrive either: nothing may then change unsaid.
  if (!std::cerr.flush()) return fileError("cannot write to standard error");
  return {};
}

int afterPrinting(ExitStatus status) {
  const Status flushed = flushOutput();
  if (!flushed.ok()) return fail(flushed.error());
  return exitWith(status);
}

// What an in-place dry run would do.
std::string inPlacePlan(const Report& report) {
  std::string plan;
  for (const FileCounts* file : report.files()) {
    plan += "would replace " + quote(file->name) + ", keeping the original as " +
            quote(file->name + report.backupSuffix) + "\n";
  }
  return plan;
}

int check(const Request& request) {
  const Result<CheckReport> checked =
      checkPatches(request.directory, request.mapid, request.MapID, tellLine);
  if (!checked.ok()) return fail(checked.error());
  if (request.format == Format::kJson) {
    std::cout << checkJson(checked.value());
  } else {
    std::cout << formatCheckReport(checked.value());
  }
  return afterPrinting(checkExitStatus(checked.value()));
}

// What a run says is said before any name changes: output that cannot be written then stops it
// with nothing changed, so that status 0 always means done and any other status, unchanged.
int restore(const Request& request) {
  const auto announce = [&request](const RestoreReport& report) {
    if (request.printsSummary()) std::cout << formatRestoreReport(report, request.dryRun);
    return flushOutput();
  };
  const Result<RestoreReport> restored = restoreBackups(request, tellLine, announce);
  if (!restored.ok()) return fail(restored.error());
  // As the real run would stop, so that a script can rely on the dry run.
  if (const std::optional<Error>& problem = restored.value().outputProblem) return fail(*problem);
  return exitWith(ExitStatus::kDone);
}

// Warnings, notes and the summary, before the files change (see restore).
Status announce(const Request& request, const Report& report) {
  for (const ProblemPlace& warning : report.warnings) {
    tellLine("warning: " + lineOf(warning));
  }
  for (const std::string& note : report.notes) {
    tellLine("note: " + note);
  }
  if (!request.printsSummary()) return flushOutput();
  if (request.format == Format::kJson) {
    std::cout << summaryJson(report, request);
  } else {
    if (request.inPlace && request.dryRun) std::cout << inPlacePlan(report);
    if (report.madeFolder) {
      std::cout << (request.dryRun ? "would make folder " : "made folder ")
                << quote(*report.madeFolder) << '\n';
    }
    std::cout << formatSummary(report);
    if (request.inPlace && !request.dryRun) {
      std::cout << "to undo: " << undoCommand(request, report.backupSuffix) << '\n';
    }
  }
  return flushOutput();
}

int filter(const Request& request) {
  const Result<Report> report = filterPatches(
      request, tellLine, [&request](const Report& done) { return announce(request, done); });
  if (!report.ok()) return fail(report.error());
  // What the real run would stop at: with rectangles the dry run has failed as it would (see
  // filterPatches), so that scripts can rely on it; only looking, it is a note.
  if (const std::optional<Error>& problem = report.value().outputProblem) {
    tellLine("note: " + problem->message);
  }
  return exitWith(ExitStatus::kDone);
}

// The pages of the maps of a folder dropped on the tool, opened in the browser; they are drawn
// where the user's temporary files go, never into the folder. A map that cannot be drawn is
// named with why, and the others are shown all the same.
ExitStatus showDroppedFolder(const std::string& folder) {
  const Result<MapPages> pages = writeMapPages(folder, temporaryFolder(), tellLine);
  if (!pages.ok()) {
    tellLine(pages.error().message);
    return pages.error().status;
  }
  ExitStatus status = ExitStatus::kDone;
  for (const std::string& notDrawn : pages.value().notDrawn) {
    tellLine(notDrawn);
    status = ExitStatus::kFileFailure;
  }
  if (pages.value().drawn.empty() && pages.value().notDrawn.empty()) {
    tellLine("no map's patch files in " + quote(folder));
    status = ExitStatus::kFileFailure;
  }
  for (const MapPage& page : pages.value().drawn) {
    if (const Status opened = openInBrowser(page.page); !opened.ok()) {
      tellLine(opened.error().message);
      status = ExitStatus::kFileFailure;
    } else {
      std::cout << "opened the map page of map " << page.mapid << " of " << quote(folder)
                << " in the browser: " << quote(page.page) << '\n';
    }
  }
  return status;
}

// A window that Explorer opened for the tool closes as the run ends: without arguments it shows
// how to begin, and a folder dropped on it (or patch files, which mean their folder) shows that
// folder's maps; either waits for a key, as does anything else dropped, which is told what to
// drop. From a shell nothing of this happens.
std::optional<int> startedFromExplorer(const std::vector<std::string>& arguments) {
  if (!aloneOnItsConsole()) return std::nullopt;
  if (arguments.size() == 1) {
    std::cout << firstStepsGuide();
    waitForAKey(kPressAKey);
    return afterPrinting(ExitStatus::kDone);
  }
  const std::vector<std::string> dropped(arguments.begin() + 1, arguments.end());
  if (!looksDropped(dropped)) return std::nullopt;
  const Result<std::string> folder = droppedFolder(dropped);
  ExitStatus status = ExitStatus::kDone;
  if (!folder.ok()) {
    tellLine(folder.error().message);
    status = folder.error().status;
  } else {
    status = showDroppedFolder(folder.value());
  }
  waitForAKey(kPressAKey);
  return afterPrinting(status);
}

int run(const std::vector<std::string>& arguments) {
  if (const std::optional<int> shown = startedFromExplorer(arguments)) return *shown;
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  const Result<CommandLine> commandLine =
      parseCommandLine(static_cast<int>(arguments.size()), argv.data());
  if (!commandLine.ok()) return refuseCommandLine(commandLine.error(), HelpHint::kNone);

  switch (commandLine.value().action) {
    case Action::kUsage:
      std::cout << kUsageLine << '\n';
      return afterPrinting(ExitStatus::kBadCommandLine);
    case Action::kBadOption:
      return refuseCommandLine(commandLineError(commandLine.value().problem), HelpHint::kTryHelp);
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
  switch (request.task) {
    case Task::kCheck:
      return check(request);
    case Task::kRestore:
      return restore(request);
    case Task::kFilter:
      break;
  }
  return filter(request);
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
  const StandardStreams streams;
  try {
    return run(commandLineArguments(argc, argv));
  } catch (const std::bad_alloc&) {
    return fail(fileError("out of memory"));
  } catch (const std::exception& e) {
    return fail(fileError(oneLine(e.what())));
  } catch (...) {
    return fail(fileError("unexpected failure"));
  }
}
