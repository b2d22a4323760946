// make-patches: writes a generated set of patch files into a folder.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "patch_generator.h"

namespace {

constexpr const char* kUsage =
    "Usage: make-patches DIRECTORY MAPID [--entries=N] [--map-entries=N] [--sta-entries=N]\n"
    "         [--min-length=N] [--max-length=N] [--no-data=SHARE] [--shared=SHARE]\n"
    "         [--duplicates=SHARE] [--shuffle] [--random-blocks] [--trailing=N] [--seed=N]\n";

bool option(const std::string& argument, const char* name, std::string& value) {
  const std::string prefix = std::string(name) + "=";
  if (argument.compare(0, prefix.size(), prefix) != 0) return false;
  value = argument.substr(prefix.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << kUsage;
    return 2;
  }
  const std::string directory = argv[1];
  const std::string mapid = argv[2];
  tazmel::gen::GeneratorOptions options;
  options.mapId = std::atoi(mapid.c_str());
  for (int i = 3; i < argc; ++i) {
    const std::string argument = argv[i];
    std::string value;
    if (option(argument, "--entries", value)) {
      options.mapEntries = options.staEntries = std::stoll(value);
    } else if (option(argument, "--map-entries", value)) {
      options.mapEntries = std::stoll(value);
    } else if (option(argument, "--sta-entries", value)) {
      options.staEntries = std::stoll(value);
    } else if (option(argument, "--min-length", value)) {
      options.minDataLength = std::stoi(value);
    } else if (option(argument, "--max-length", value)) {
      options.maxDataLength = std::stoi(value);
    } else if (option(argument, "--no-data", value)) {
      options.noDataShare = std::stod(value);
    } else if (option(argument, "--shared", value)) {
      options.sharedDataShare = std::stod(value);
    } else if (option(argument, "--duplicates", value)) {
      options.duplicateBlockShare = std::stod(value);
    } else if (argument == "--shuffle") {
      options.shuffleData = true;
    } else if (argument == "--random-blocks") {
      options.randomBlocks = true;
    } else if (option(argument, "--trailing", value)) {
      options.trailingBytes = std::stoi(value);
    } else if (option(argument, "--seed", value)) {
      options.seed = std::stoull(value);
    } else {
      std::cerr << "make-patches: unknown option '" << argument << "'\n" << kUsage;
      return 2;
    }
  }
  if (options.mapId < 0 || options.mapId > 3 || options.trailingBytes < 0 ||
      options.trailingBytes > 3 || options.minDataLength < 0 ||
      options.maxDataLength < options.minDataLength) {
    std::cerr << "make-patches: map id must be 0 to 3, trailing 0 to 3, lengths 0 <= min <= max\n";
    return 2;
  }
  const auto files = tazmel::gen::encode(tazmel::gen::generatePatchSet(options));
  if (!tazmel::gen::writePatchFiles(files, directory, mapid)) {
    std::cerr << "make-patches: cannot write into '" << directory << "': " << std::strerror(errno)
              << '\n';
    return 1;
  }
  return 0;
}
