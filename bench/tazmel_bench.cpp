// Times tazmel against a plain copy of the same five files (dd, 128 KiB blocks), alternating
// the two, and reports medians, their ratio and tazmel's peak memory: its resident set, which
// counts the page cache that it maps, and its private (anonymous) memory.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "content_digest.h"
#include "files.h"
#include "patch_generator.h"
#include "whole_number.h"

namespace {

namespace fs = std::filesystem;

const char* const kNames[5] = {"mapdifl0.dif", "mapdif0.dif", "stadifl0.dif", "stadifi0.dif",
                               "stadif0.dif"};

struct Settings {
  std::int64_t entries = 393216;  // one per block of map 0
  int runs = 9;
  std::string scratch = "build/bench-data";
  std::string tazmel = TAZMEL_BINARY;
  bool large = false;  // also the sets 8x as big
  std::string only;    // run only the rows whose names contain this
};

// How often the private memory of a run is looked at, and in how many runs: on a busy machine
// the sampler may not get to run while a short run holds its largest buffers.
constexpr std::chrono::microseconds kSampleInterval{100};
constexpr int kSampledRuns = 3;

struct Timing {
  double seconds;
  double cpuSeconds;  // user and system time of the process, which other load disturbs less
  long peakKiB;       // resident set
  long privateKiB;    // largest anonymous resident memory seen, if sampled
};

pid_t start(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  std::vector<std::string> owned = command;
  for (std::string& word : owned) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    // Summaries and reports are not what is measured.
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDOUT_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return child;
}

void checkExit(const std::vector<std::string>& command, int status) {
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::cerr << "tazmel_bench: '" << command[0] << "' failed\n";
    std::exit(1);
  }
}

double cpuSeconds(const rusage& usage) {
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

Timing run(const std::vector<std::string>& command) {
  const auto begin = std::chrono::steady_clock::now();
  const pid_t child = start(command);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  checkExit(command, status);
  return {seconds, cpuSeconds(usage), usage.ru_maxrss, 0};
}

// The "RssAnon:" figure of a running process in KiB, or 0 once it has gone.
long anonymousKiB(pid_t process) {
  std::ifstream status("/proc/" + std::to_string(process) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("RssAnon:", 0) == 0) return std::atol(line.c_str() + std::strlen("RssAnon:"));
  }
  return 0;
}

// Runs the command while sampling its private memory. Untimed: the sampling costs time.
Timing runSampled(const std::vector<std::string>& command) {
  const pid_t child = start(command);
  long largest = 0;
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, WNOHANG, &usage) == 0) {
    largest = std::max(largest, anonymousKiB(child));
    std::this_thread::sleep_for(kSampleInterval);
  }
  checkExit(command, status);
  return {0, cpuSeconds(usage), usage.ru_maxrss, largest};
}

void removeCopies(const fs::path& folder) {
  for (const char* name : kNames) fs::remove(folder / (std::string(name) + ".wfg"));
}

// A generated set, made only when a row that needs it is run.
struct DataSet {
  std::string name;  // of its folder under the scratch folder
  int scale;         // entries per group, in multiples of --entries
  bool shuffled;     // sta data stored in another order than the entries'
  // The sta data file made sparse, as large as an index record can point into, and the first
  // sta entry pointed at its last bytes, far from the others at its start.
  bool farEntry = false;
  bool randomBlocks = false;  // block numbers at random rather than column by column
};

// The largest position of a sta index record; a file of this size costs no disk space.
constexpr std::int64_t kSparseDataSize = 2147483647;
constexpr char kFarBytes[] = "far!!";
constexpr std::int64_t kFarLength = sizeof kFarBytes - 1;
constexpr std::int64_t kFarLookup = kSparseDataSize - kFarLength;

// Makes the set's data file sparse and points its first sta entry at the file's last bytes.
bool moveFirstEntryFar(const fs::path& folder) {
  unsigned char record[8];  // lookup and length
  for (int i = 0; i < 4; ++i) {
    record[i] = static_cast<unsigned char>(kFarLookup >> (8 * i));
    record[4 + i] = static_cast<unsigned char>(kFarLength >> (8 * i));
  }
  const int data = open((folder / kNames[4]).c_str(), O_WRONLY);
  const int index = open((folder / kNames[3]).c_str(), O_WRONLY);
  const bool done = data >= 0 && index >= 0 && ftruncate(data, kSparseDataSize) == 0 &&
                    pwrite(data, kFarBytes, kFarLength, kFarLookup) == kFarLength &&
                    pwrite(index, record, sizeof record, 0) == sizeof record;
  if (data >= 0) close(data);
  if (index >= 0) close(index);
  return done;
}

// Drops from the page cache the hole between the set's data and its far entry's page, as on a
// machine where nothing has read it; the data stay cached.
void forgetHole(const fs::path& folder) {
  const int data = open((folder / kNames[4]).c_str(), O_RDONLY);
  if (data < 0) return;
  const off_t hole = lseek(data, 0, SEEK_HOLE);
  const off_t farPage = kFarLookup / 4096 * 4096;
  if (hole >= 0 && hole < farPage) posix_fadvise(data, hole, farPage - hole, POSIX_FADV_DONTNEED);
  close(data);
}

// Makes a set once; later runs reuse it while its parameters are unchanged.
fs::path ensureSet(const Settings& settings, const DataSet& set) {
  const std::int64_t entries = settings.entries * set.scale;
  const fs::path folder = fs::path(settings.scratch) / set.name;
  const std::string stamp = "entries=" + std::to_string(entries) +
                            " shuffle=" + std::to_string(set.shuffled) +
                            (set.farEntry ? " sparse=" + std::to_string(kSparseDataSize) : "") +
                            (set.randomBlocks ? " random-blocks=1" : "") + " version=1\n";
  const fs::path stampFile = folder / "stamp";
  if (fs::exists(stampFile)) {
    std::ifstream in(stampFile);
    const std::string existing((std::istreambuf_iterator<char>(in)), {});
    if (existing == stamp) return folder;
  }
  std::cerr << "making " << folder.string() << " ...\n";
  fs::remove_all(folder);
  fs::create_directories(folder);
  // Made in a child process, so that this process stays small: a forked child's peak memory
  // counts what it shared with its parent before exec.
  const pid_t child = fork();
  if (child != 0) {
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::exit(1);
    std::ofstream(stampFile) << stamp;
    return folder;
  }
  tazmel::gen::GeneratorOptions options;
  options.mapId = 0;
  options.mapEntries = options.staEntries = entries;
  options.minDataLength = 0;
  options.maxDataLength = 126;
  options.noDataShare = 0.1;
  options.shuffleData = set.shuffled;
  options.randomBlocks = set.randomBlocks;
  if (!tazmel::gen::writePatchFiles(tazmel::gen::encode(tazmel::gen::generatePatchSet(options)),
                                    folder.string(), "0") ||
      (set.farEntry && !moveFirstEntryFar(folder))) {
    std::cerr << "tazmel_bench: cannot write " << folder.string() << "\n";
    _exit(1);
  }
  _exit(0);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Scenario {
  std::string name;
  DataSet set;
  std::vector<std::string> region;
  bool rerun;  // earlier copies present before each run, rather than removed
  std::vector<std::string> options = {};  // tazmel's, before the folder
};

bool has(const Scenario& scenario, const std::string& option) {
  return std::find(scenario.options.begin(), scenario.options.end(), option) !=
         scenario.options.end();
}

// Puts the originals that an in-place run kept back under their own names.
void restoreInputs(const fs::path& folder) {
  for (const char* name : kNames) {
    const fs::path backup = folder / (std::string(name) + ".bak");
    if (fs::exists(backup)) fs::rename(backup, folder / name);
  }
}

struct Peaks {
  long residentKiB = 0;
  long privateKiB = 0;
};

struct Row {
  double tazmelSeconds;  // medians
  double copySeconds;
  Peaks peaks;
};

// Prints one row of the table and returns its figures.
Row measure(const Settings& settings, const Scenario& scenario) {
  const fs::path folder = ensureSet(settings, scenario.set);
  std::vector<std::string> tazmel = {settings.tazmel};
  tazmel.insert(tazmel.end(), scenario.options.begin(), scenario.options.end());
  tazmel.insert(tazmel.end(), {folder.string(), "0"});
  tazmel.insert(tazmel.end(), scenario.region.begin(), scenario.region.end());
  const auto copyAll = [&] {
    Timing total{};
    for (const char* name : kNames) {
      const fs::path input = folder / name;
      std::vector<std::string> dd = {"/bin/dd", "if=" + input.string(),
                                     "of=" + input.string() + ".wfg", "bs=128k", "status=none"};
      // A copy as sparse as its input, rather than GiB of zeros written to the disk each run.
      if (scenario.set.farEntry) dd.push_back("conv=sparse");
      const Timing one = run(dd);
      total.seconds += one.seconds;
      total.cpuSeconds += one.cpuSeconds;
    }
    return total;
  };

  // Before each timed run: the copies removed, or those of the run before left in place; and
  // what earlier runs left dirty written back, so that no run pays for another's writes.
  const bool inPlace = has(scenario, "--in-place");
  const auto prepare = [&] {
    if (inPlace) restoreInputs(folder);
    if (!scenario.rerun) removeCopies(folder);
    sync();
    if (scenario.set.farEntry) forgetHole(folder);
  };

  // Warm the page cache (and leave copies for a rerun), then alternate.
  removeCopies(folder);
  Peaks peaks;
  for (int i = 0; i < kSampledRuns; ++i) {
    if (inPlace) restoreInputs(folder);
    if (scenario.set.farEntry) forgetHole(folder);
    const Timing sampled = runSampled(tazmel);
    peaks.residentKiB = std::max(peaks.residentKiB, sampled.peakKiB);
    peaks.privateKiB = std::max(peaks.privateKiB, sampled.privateKiB);
  }
  copyAll();
  std::vector<double> tazmelSeconds, copySeconds, tazmelCpu, copyCpu;
  for (int i = 0; i < settings.runs; ++i) {
    prepare();
    const Timing timing = run(tazmel);
    tazmelSeconds.push_back(timing.seconds);
    tazmelCpu.push_back(timing.cpuSeconds);
    peaks.residentKiB = std::max(peaks.residentKiB, timing.peakKiB);
    prepare();
    const Timing copy = copyAll();
    copySeconds.push_back(copy.seconds);
    copyCpu.push_back(copy.cpuSeconds);
  }
  if (inPlace) restoreInputs(folder);
  removeCopies(folder);
  sync();

  const double t = median(tazmelSeconds), c = median(copySeconds);
  std::printf("%-38s %9.4f %9.4f %6.2f %6.2f %9.2f %8.2f\n", scenario.name.c_str(), t, c, t / c,
              median(tazmelCpu) / median(copyCpu), peaks.residentKiB / 1024.0,
              peaks.privateKiB / 1024.0);
  std::fflush(stdout);
  return {t, c, peaks};
}

// What an in-place run and a restore pay for each cut's digest beyond writing or reading it: one
// more read of the cut, timed on a file of 2 GiB (at the default size; smaller sets scale it
// down) that the page cache holds, as it holds a cut just written.
constexpr const char* kDigestFigure = "a cut's digest";
void printDigestCost(const Settings& settings) {
  const std::int64_t size = (std::int64_t{2} << 30) / 393216 * settings.entries;
  const std::string name = "digest-data";
  const fs::path path = fs::path(settings.scratch) / name;
  if (!fs::exists(path) || static_cast<std::int64_t>(fs::file_size(path)) != size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<std::uint64_t> chunk(128 * 1024);
    std::uint64_t state = 88172645463325252ULL;
    for (std::int64_t written = 0; written < size;) {
      for (std::uint64_t& word : chunk) {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        word = state;
      }
      const std::int64_t bytes =
          std::min<std::int64_t>(size - written, static_cast<std::int64_t>(chunk.size() * 8));
      out.write(reinterpret_cast<const char*>(chunk.data()), bytes);
      written += bytes;
    }
  }
  const tazmel::Result<tazmel::Folder> folder = tazmel::Folder::open(settings.scratch);
  tazmel::FileHandle file;
  if (!folder.ok() || folder.value().openForReading(name, file) != 0) {
    std::fprintf(stderr, "tazmel_bench: cannot open '%s'\n", path.c_str());
    std::exit(1);
  }
  std::vector<double> seconds;
  for (int i = 0; i <= settings.runs; ++i) {  // the first run warms the cache
    const auto begin = std::chrono::steady_clock::now();
    const tazmel::Result<std::uint64_t> digest = tazmel::contentDigest(file, path.string());
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
    if (!digest.ok()) {
      std::fprintf(stderr, "tazmel_bench: %s\n", digest.error().message.c_str());
      std::exit(1);
    }
    if (i > 0) seconds.push_back(took.count());
  }
  const double t = median(seconds), mib = static_cast<double>(size) / (1024 * 1024);
  std::printf(
      "%s: reading a %.0f MiB file back from the page cache takes %.3f s "
      "(%.0f MiB/s), median of %d\n",
      kDigestFigure, mib, t, mib / t, settings.runs);
}

// The ratios of each cut's time and cpu time to those of a cut that keeps all, from runs of the
// two in turn, so that both meet the same load: less is written, so less time is owed.
struct Pairs {
  std::vector<double> time, cpu;  // one ratio per pair
};

Pairs measurePairs(const Settings& settings, const Scenario& keepAll, const Scenario& cut) {
  const fs::path folder = ensureSet(settings, cut.set);
  const auto command = [&](const Scenario& scenario) {
    std::vector<std::string> tazmel = {settings.tazmel, folder.string(), "0"};
    tazmel.insert(tazmel.end(), scenario.region.begin(), scenario.region.end());
    return tazmel;
  };
  const auto timed = [&](const Scenario& scenario) {
    removeCopies(folder);
    sync();
    return run(command(scenario));
  };
  timed(keepAll);  // the page cache warm for both
  timed(cut);
  Pairs pairs;
  for (int i = 0; i < settings.runs; ++i) {
    const Timing all = timed(keepAll);
    const Timing part = timed(cut);
    pairs.time.push_back(part.seconds / all.seconds);
    pairs.cpu.push_back(part.cpuSeconds / all.cpuSeconds);
  }
  removeCopies(folder);
  sync();
  return pairs;
}

void printCutRatios(const Settings& settings, const Scenario& keepAll,
                    const std::vector<Scenario>& cuts) {
  std::printf(
      "each cut against '%s', run in turn, %d %s: the cut's time / keep all's (cpu: user and "
      "system time)\n",
      keepAll.name.c_str(), settings.runs, settings.runs == 1 ? "pair" : "pairs");
  std::printf("%-38s %9s %9s %9s %9s\n", "scenario", "median", "lowest", "highest", "cpu");
  for (const Scenario& cut : cuts) {
    const Pairs pairs = measurePairs(settings, keepAll, cut);
    std::printf("%-38s %9.2f %9.2f %9.2f %9.2f\n", cut.name.c_str(), median(pairs.time),
                *std::min_element(pairs.time.begin(), pairs.time.end()),
                *std::max_element(pairs.time.begin(), pairs.time.end()), median(pairs.cpu));
    std::fflush(stdout);
  }
}

constexpr const char* kUsage =
    "Usage: tazmel_bench [--entries=N] [--runs=N] [--scratch=DIR] [--tazmel=PATH] [--large]"
    " [--only=TEXT]\n";
// The largest sets are 8x.
constexpr std::int64_t kMaxEntries = tazmel::gen::kMaxEntries / 8;
constexpr int kMaxRuns = 1000;

// A whole decimal number from min to max, nothing else.
template <typename Number>
bool setWhole(const char* text, Number min, Number max, Number& out) {
  const std::optional<Number> number = tazmel::gen::parseWhole<Number>(text);
  if (!number || *number < min || *number > max) return false;
  out = *number;
  return true;
}

// How each tool's time grows from a 4x row to its 8x row. A tool whose cost is linear in the
// size of the set doubles; one with fixed costs (the plain copy starts five processes) grows
// less, so tazmel's ratio to it rises with the set even where its cost per entry stays the same.
void printGrowth(const std::map<std::string, Row>& rows) {
  bool header = false;
  for (const auto& [name, large] : rows) {
    if (name.rfind("8x", 0) != 0) continue;
    const auto smaller = rows.find("4x" + name.substr(2));
    if (smaller == rows.end()) continue;
    if (!header) {
      std::printf("growth from 4x to 8x (time at 8x / time at 4x):\n");
      std::printf("%-38s %9s %9s\n", "scenario", "tazmel", "dd");
      header = true;
    }
    const Row& small = smaller->second;
    std::printf("%-38s %9.2f %9.2f\n", name.c_str(), large.tazmelSeconds / small.tazmelSeconds,
                large.copySeconds / small.copySeconds);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const auto value = [&](const char* name) -> const char* {
      const std::string prefix = std::string(name) + "=";
      return argument.rfind(prefix, 0) == 0 ? argv[i] + prefix.size() : nullptr;
    };
    bool understood = true;
    if (const char* v = value("--entries")) {
      understood = setWhole(v, std::int64_t{1}, kMaxEntries, settings.entries);
    } else if (const char* v = value("--runs")) {
      understood = setWhole(v, 1, kMaxRuns, settings.runs);
    } else if (const char* v = value("--scratch")) {
      settings.scratch = v;
      understood = !settings.scratch.empty();
    } else if (const char* v = value("--tazmel")) {
      settings.tazmel = v;
    } else if (const char* v = value("--only")) {
      settings.only = v;
    } else if (argument == "--large") {
      settings.large = true;
    } else {
      understood = false;
    }
    if (!understood) {
      std::cerr << "tazmel_bench: cannot use '" << argument << "'\n" << kUsage;
      return 2;
    }
  }

  const DataSet ordered{"ordered", 1, false};
  const DataSet shuffled{"shuffled", 1, true};
  const DataSet sparse{"sparse", 1, false, true};
  const DataSet randomBlocks{"random-blocks", 1, false, false, true};
  const DataSet ordered4{"ordered-x4", 4, false};
  const DataSet shuffled4{"shuffled-x4", 4, true};
  const DataSet ordered8{"ordered-x8", 8, false};
  const DataSet shuffled8{"shuffled-x8", 8, true};
  // Every block of map 0 holds patches, so "keep all" removes one block in the middle: 1 of
  // 393,216 entries per group.
  const std::vector<std::string> oneBlock = {"3072", "0", "3072", "0"};
  const std::string picture = (fs::path(settings.scratch) / "bench.png").string();
  const std::string page = (fs::path(settings.scratch) / "bench.html").string();
  const std::vector<std::string> half = {"0", "0", "6143", "2047"};  // rows 0-255 of every column
  const std::vector<std::string> leftHalf = {"0", "0", "3071", "4095"};  // columns 0-383
  const Scenario keepAll = {"keep all but one block", ordered, oneBlock, false};
  // Blocks are numbered column by column: the rows' half leaves 768 kept runs of 256 entries,
  // the columns' half one run of all the kept entries. With blocks at random, kept and removed
  // entries alternate in runs of about two.
  const std::vector<Scenario> halfCuts = {
      {"remove half (rows 0-255)", ordered, half, false},
      {"remove half (columns 0-383)", ordered, leftHalf, false},
      {"random blocks, remove half (columns)", randomBlocks, leftHalf, false}};
  // Its own name for --only; the rows of the table it compares are chosen apart.
  const std::string cutRatios = "half cuts against keep all";
  std::vector<Scenario> scenarios = {
      keepAll,
      {"keep all but one block, rerun", ordered, oneBlock, true},
      halfCuts[0],
      {"remove half, rerun", ordered, half, true},
      halfCuts[1],
      {"random blocks, keep all", randomBlocks, oneBlock, false},
      halfCuts[2],
      {"shuffled sta data, keep all", shuffled, oneBlock, false},
      {"shuffled sta data, keep all, rerun", shuffled, oneBlock, true},
      {"shuffled sta data, remove half", shuffled, half, false},
      {"sparse 2 GiB sta data, first entry far", sparse, oneBlock, false},
      {"keep all, --sync, rerun", ordered, oneBlock, true, {"--sync"}},
      {"keep all, in place", ordered, oneBlock, false, {"--in-place"}},
      {"keep all, with --picture", ordered, oneBlock, false, {"--picture", picture}},
      {"dry run, keep all", ordered, oneBlock, false, {"--dry-run"}},
      {"dry run, shuffled, keep all", shuffled, oneBlock, false, {"--dry-run"}},
      {"dry run with --picture", ordered, oneBlock, false, {"--dry-run", "--picture", picture}},
      {"dry run with --picture FILE.html",
       ordered,
       oneBlock,
       false,
       {"--dry-run", "--picture", page}},
      {"--check", ordered, {}, false, {"--check"}},
      {"--check, shuffled", shuffled, {}, false, {"--check"}},
      {"4x entries, keep all", ordered4, oneBlock, false},
      {"4x entries, keep all, rerun", ordered4, oneBlock, true},
      {"4x entries, shuffled, keep all", shuffled4, oneBlock, false},
      {"4x entries, shuffled, keep all, rerun", shuffled4, oneBlock, true},
      {"4x entries, shuffled, remove half", shuffled4, half, false},
  };
  if (settings.large) {
    scenarios.insert(scenarios.end(),
                     {
                         {"8x entries, keep all", ordered8, oneBlock, false},
                         {"8x entries, keep all, rerun", ordered8, oneBlock, true},
                         {"8x entries, shuffled, keep all", shuffled8, oneBlock, false},
                         {"8x entries, shuffled, keep all, rerun", shuffled8, oneBlock, true},
                     });
  }
  scenarios.erase(std::remove_if(scenarios.begin(), scenarios.end(),
                                 [&](const Scenario& scenario) {
                                   return scenario.name.find(settings.only) == std::string::npos;
                                 }),
                  scenarios.end());
  const bool compareCuts = cutRatios.find(settings.only) != std::string::npos;
  // The digest's figure follows the tables, and may be asked for alone.
  const bool digest = std::string(kDigestFigure).find(settings.only) != std::string::npos;
  if (scenarios.empty() && !compareCuts && !digest) {
    std::cerr << "tazmel_bench: no row's name contains '" << settings.only << "'"
              << (settings.large ? "" : " (the 8x rows need --large)") << "\n";
    return 2;
  }

  std::vector<double> startups;
  for (int i = 0; i < 5; ++i) {
    startups.push_back(run({"/bin/dd", "if=/dev/null", "of=/dev/null", "status=none"}).seconds);
  }
  std::printf("%lld entries per group, median of %d alternating runs, warm page cache\n",
              static_cast<long long>(settings.entries), settings.runs);
  std::printf(
      "each run starts with no copies present, or on a rerun with the copies of the run "
      "before\n");
  std::printf("the plain copy is 5 dd processes; starting one takes %.4f s\n", median(startups));
  std::printf(
      "resident: peak resident set; private: largest anonymous memory seen (RssAnon, "
      "sampled every %lld us in %d more runs)\n",
      static_cast<long long>(kSampleInterval.count()), kSampledRuns);
  std::printf("cpu: the same ratio for user and system time, which other load disturbs less\n");
  if (!scenarios.empty()) {
    std::printf("%-38s %9s %9s %6s %6s %9s %8s\n", "scenario", "tazmel s", "dd s", "ratio", "cpu",
                "resident", "private");
  }
  std::map<int, Peaks> largest;  // by scale
  std::map<std::string, Row> rows;
  for (const Scenario& scenario : scenarios) {
    const Row row = measure(settings, scenario);
    rows[scenario.name] = row;
    // The size of what a picture row draws, which a user opens or sends.
    const auto option = std::find(scenario.options.begin(), scenario.options.end(), "--picture");
    if (option != scenario.options.end() && option + 1 != scenario.options.end()) {
      std::printf("  %s: %lld bytes\n", fs::path(*(option + 1)).filename().c_str(),
                  static_cast<long long>(fs::file_size(*(option + 1))));
    }
    Peaks& group = largest[scenario.set.scale];
    group.residentKiB = std::max(group.residentKiB, row.peaks.residentKiB);
    group.privateKiB = std::max(group.privateKiB, row.peaks.privateKiB);
  }
  if (!largest.empty()) {
    std::printf("largest peaks in MiB, resident / private:");
    for (const auto& [scale, peaks] : largest) {
      std::printf(" %dx %.2f / %.2f;", scale, peaks.residentKiB / 1024.0,
                  peaks.privateKiB / 1024.0);
    }
    std::printf("\n");
  }
  printGrowth(rows);
  if (compareCuts) printCutRatios(settings, keepAll, halfCuts);
  if (digest) printDigestCost(settings);
  return 0;
}
