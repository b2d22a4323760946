// Times tazmel against a plain copy of the same five files (dd, 128 KiB blocks), alternating
// the two, and reports medians, their ratio and tazmel's peak resident memory.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "patch_generator.h"

namespace {

namespace fs = std::filesystem;

const char* const kNames[5] = {"mapdifl0.dif", "mapdif0.dif", "stadifl0.dif", "stadifi0.dif",
                               "stadif0.dif"};

struct Settings {
  std::int64_t entries = 393216;  // one per block of map 0
  int runs = 9;
  std::string scratch = "build/bench-data";
  std::string tazmel = TAZMEL_BINARY;
};

struct Timing {
  double seconds;
  long peakKiB;
};

Timing run(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  std::vector<std::string> owned = command;
  for (std::string& word : owned) argv.push_back(word.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::cerr << "tazmel_bench: '" << command[0] << "' failed\n";
    std::exit(1);
  }
  return {seconds, usage.ru_maxrss};
}

// Also writes back what earlier runs left dirty, so that no run pays for another's writes.
void removeCopies(const fs::path& folder) {
  for (const char* name : kNames) fs::remove(folder / (std::string(name) + ".wfg"));
  sync();
}

// Makes a set once; later runs reuse it while its parameters are unchanged.
fs::path ensureSet(const Settings& settings, const std::string& name, std::int64_t entries,
                   bool shuffle) {
  const fs::path folder = fs::path(settings.scratch) / name;
  const std::string stamp =
      "entries=" + std::to_string(entries) + " shuffle=" + std::to_string(shuffle) + " version=1\n";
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
  options.shuffleData = shuffle;
  if (!tazmel::gen::writePatchFiles(tazmel::gen::encode(tazmel::gen::generatePatchSet(options)),
                                    folder.string(), "0")) {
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
  fs::path folder;
  std::vector<std::string> region;
  bool large;  // one of the sets four times as big
};

// Prints one row of the table; returns tazmel's peak resident memory in KiB.
long measure(const Settings& settings, const Scenario& scenario) {
  std::vector<std::string> tazmel = {settings.tazmel, scenario.folder.string(), "0"};
  tazmel.insert(tazmel.end(), scenario.region.begin(), scenario.region.end());
  const auto copyAll = [&] {
    double seconds = 0;
    for (const char* name : kNames) {
      const fs::path input = scenario.folder / name;
      seconds += run({"/bin/dd", "if=" + input.string(), "of=" + input.string() + ".wfg", "bs=128k",
                      "status=none"})
                     .seconds;
    }
    return seconds;
  };

  // Warm the page cache, then alternate, each timed run starting with no copies present.
  removeCopies(scenario.folder);
  run(tazmel);
  removeCopies(scenario.folder);
  copyAll();
  std::vector<double> tazmelSeconds, copySeconds;
  long peakKiB = 0;
  for (int i = 0; i < settings.runs; ++i) {
    removeCopies(scenario.folder);
    const Timing timing = run(tazmel);
    tazmelSeconds.push_back(timing.seconds);
    peakKiB = std::max(peakKiB, timing.peakKiB);
    removeCopies(scenario.folder);
    copySeconds.push_back(copyAll());
  }
  removeCopies(scenario.folder);

  const double t = median(tazmelSeconds), c = median(copySeconds);
  std::printf("%-34s %10.4f %10.4f %7.2f %10.2f\n", scenario.name.c_str(), t, c, t / c,
              peakKiB / 1024.0);
  std::fflush(stdout);
  return peakKiB;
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
    if (const char* v = value("--entries")) {
      settings.entries = std::atoll(v);
    } else if (const char* v = value("--runs")) {
      settings.runs = std::atoi(v);
    } else if (const char* v = value("--scratch")) {
      settings.scratch = v;
    } else if (const char* v = value("--tazmel")) {
      settings.tazmel = v;
    } else {
      std::cerr << "Usage: tazmel_bench [--entries=N] [--runs=N] [--scratch=DIR] [--tazmel=PATH]\n";
      return 2;
    }
  }

  const fs::path ordered = ensureSet(settings, "ordered", settings.entries, false);
  const fs::path shuffled = ensureSet(settings, "shuffled", settings.entries, true);
  const fs::path large = ensureSet(settings, "ordered-x4", settings.entries * 4, false);
  const fs::path largeShuffled = ensureSet(settings, "shuffled-x4", settings.entries * 4, true);
  // Every block of map 0 holds patches, so "keep all" removes one block in the middle: 1 of
  // 393,216 entries per group.
  const std::vector<std::string> oneBlock = {"3072", "0", "3072", "0"};
  const std::vector<std::string> half = {"0", "0", "6143", "2047"};  // rows 0-255 of every column
  const std::vector<Scenario> scenarios = {
      {"keep all but one block", ordered, oneBlock, false},
      {"remove half (rows 0-255)", ordered, half, false},
      {"shuffled sta data, keep all", shuffled, oneBlock, false},
      {"shuffled sta data, remove half", shuffled, half, false},
      {"4x entries, keep all", large, oneBlock, true},
      {"4x entries, shuffled, keep all", largeShuffled, oneBlock, true},
      {"4x entries, shuffled, remove half", largeShuffled, half, true},
  };

  std::vector<double> startups;
  for (int i = 0; i < 5; ++i) {
    startups.push_back(run({"/bin/dd", "if=/dev/null", "of=/dev/null", "status=none"}).seconds);
  }
  std::printf("%lld entries per group, median of %d alternating runs, warm page cache\n",
              static_cast<long long>(settings.entries), settings.runs);
  std::printf("the plain copy is 5 dd processes; starting one takes %.4f s\n", median(startups));
  std::printf("%-34s %10s %10s %7s %10s\n", "scenario", "tazmel s", "dd s", "ratio", "peak MiB");
  long largestPeak[2] = {0, 0};
  for (const Scenario& scenario : scenarios) {
    long& largest = largestPeak[scenario.large ? 1 : 0];
    largest = std::max(largest, measure(settings, scenario));
  }
  std::printf("largest peak: %.2f MiB on the sets above, %.2f MiB on the sets 4x as big\n",
              largestPeak[0] / 1024.0, largestPeak[1] / 1024.0);
  return 0;
}
