// The options, once: the table that both getopt_long and --help are made from.
#pragma once

#include <getopt.h>

#include <optional>
#include <string>
#include <vector>

namespace tazmel {

enum class OptionId {
  kDryRun,
  kVerbose,
  kPicture,
  kRegions,
  kUnit,
  kKeepOnly,
  kInPlace,
  kOutputDir,
  kRestore,
  kCheck,
  kFormat,
  kSync,
  kHelp,
  kVersion,
};

struct OptionEntry {
  OptionId id;
  const char* longName;
  char shortName;        // '\0': the long form only
  const char* argument;  // its name in the help, nullptr: takes none
  // The one line: what the option does, in the words that its man page entry and its row in
  // docs/options.md begin with, so that the three cannot drift apart unnoticed.
  const char* summary;
  // What --help says straight after the summary, its punctuation included; "" for nothing.
  const char* more;
};

const std::vector<OptionEntry>& optionTable();
// The option's paragraph in --help: its summary and what follows it.
std::string helpOf(const OptionEntry& entry);

// For getopt_long: each option's value is its short name, or past every character.
std::vector<option> getoptOptions();
// "-:" and the short names, with ':' after those that take an argument.
std::string shortOptions();
// The option that getopt_long answered with `value`, if any.
std::optional<OptionId> optionOfValue(int value);
const OptionEntry& entryOf(OptionId id);

// The options' part of --help: one entry per option, help lines indented to one column.
std::string optionsHelp();

}  // namespace tazmel
