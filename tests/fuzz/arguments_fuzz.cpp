// Fuzzes the command line: the input, split at zero bytes, is the argument vector after the
// program name. Whatever the arguments, parsing must not crash, must refuse as a one-line
// command-line error, must give the same answer when asked twice, and a request to run must
// name a built-in map with both corners on it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "arguments.h"
#include "selection.h"

namespace {

// Enough for every form of the command line with room to spare; more adds nothing.
constexpr std::size_t kMaxArguments = 24;

void require(bool condition) {
  if (!condition) std::abort();
}

bool sameOutcome(const tazmel::Result<tazmel::CommandLine>& a,
                 const tazmel::Result<tazmel::CommandLine>& b) {
  if (a.ok() != b.ok()) return false;
  if (!a.ok())
    return a.error().status == b.error().status && a.error().message == b.error().message;
  const tazmel::CommandLine &x = a.value(), &y = b.value();
  if (x.action != y.action) return false;
  if (x.action != tazmel::Action::kRun) return true;
  const tazmel::Request &r = x.request, &s = y.request;
  return r.directory == s.directory && r.mapid == s.mapid && r.MapID == s.MapID &&
         r.rectangles == s.rectangles && r.dryRun == s.dryRun && r.verbose == s.verbose &&
         r.sync == s.sync && r.inPlace == s.inPlace && r.task == s.task &&
         r.keepOnly == s.keepOnly && r.unit == s.unit && r.format == s.format &&
         r.picture == s.picture && r.outputDirectory == s.outputDirectory &&
         r.restoreSuffix == s.restoreSuffix;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> arguments = {"tazmel"};
  std::string current;
  for (std::size_t i = 0; i < size && arguments.size() < kMaxArguments; ++i) {
    if (data[i] == 0) {
      arguments.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  if (!current.empty() && arguments.size() < kMaxArguments) arguments.push_back(current);

  // Writable copies and a terminating null, as a real argv has: a parser may permute them.
  std::vector<std::vector<char>> storage;
  for (const std::string& argument : arguments) {
    storage.emplace_back(argument.begin(), argument.end());
    storage.back().push_back('\0');
  }
  std::vector<char*> argv;
  for (std::vector<char>& argument : storage) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(arguments.size());
  // Regions files are read from the file system or standard input: not this target's subject.
  // Only --regions starts with "--reg", so this also covers its abbreviations ("--r" and "--re"
  // are ambiguous with --restore).
  for (const std::string& argument : arguments) {
    if (argument.rfind("--reg", 0) == 0) return 0;
  }

  const auto first = tazmel::parseCommandLine(argc, argv.data());
  if (!first.ok()) {
    const tazmel::Error& error = first.error();
    require(error.status == tazmel::ExitStatus::kBadCommandLine);
    require(!error.message.empty());
    require(error.message.find('\n') == std::string::npos);
  } else if (first.value().action == tazmel::Action::kRun) {
    const tazmel::Request& request = first.value().request;
    require(tazmel::isMapId(request.MapID));
    const tazmel::block_st& map = tazmel::blocks[request.MapID];
    for (const tazmel::Rectangle& rectangle : request.rectangles) {
      require(tazmel::cellInsideMap(map, rectangle.StartX, rectangle.StartY));
      require(tazmel::cellInsideMap(map, rectangle.EndX, rectangle.EndY));
    }
    require(!request.rectangles.empty() || request.dryRun || request.task != tazmel::Task::kFilter);
    require(request.task == tazmel::Task::kFilter || request.rectangles.empty());
    require(request.task == tazmel::Task::kRestore || !request.restoreSuffix);
    require(!(request.inPlace && request.outputDirectory));
    const tazmel::BlockSelection selection =
        tazmel::selectBlocks(request.MapID, request.rectangles);
    require(selection.count() <= tazmel::blockCount(map));
    require((selection.count() == 0) == request.rectangles.empty());
  }

  // Parsing state left behind by the first call (getopt's, say) must not change the answer.
  std::vector<char*> again;
  for (std::vector<char>& argument : storage) again.push_back(argument.data());
  again.push_back(nullptr);
  require(sameOutcome(first, tazmel::parseCommandLine(argc, again.data())));
  return 0;
}
