/*
 * Gathers the JSON that runs printed and hands it to a Python script that checks it. Documents
 * pile up in one mutex-guarded list; a global gtest environment copies that list once the tests
 * have ended, has every text checked in a single script run and reports a nonzero status as one
 * failure, with a legend from file number to origin. Tests can also pass texts of their own
 * straight to the validator, and those do not enter the list.
 */
#include "json_documents.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "run_process.h"

namespace tazmel::testing {
namespace {

namespace fs = std::filesystem;

std::mutex keptLock;
std::vector<KeptDocument>& kept() {
  static std::vector<KeptDocument> documents;
  return documents;
}

// Once per test process, so that the interpreter starts once however many runs wrote JSON.
class ValidateKeptDocuments : public ::testing::Environment {
 public:
  void TearDown() override {
    const std::vector<KeptDocument> documents = keptJsonDocuments();
    // Validating nothing gives status 2, which would fail a process whose tests ran no JSON at
    // all.
    if (documents.empty()) return;
    std::vector<std::string> texts;
    std::string legend;
    for (std::size_t i = 0; i < documents.size(); ++i) {
      texts.push_back(documents[i].text);
      legend += "  " + std::to_string(i + 1) + ".json: " + documents[i].origin + "\n";
    }
    const Validation validation = validateJsonDocuments(texts);
    if (validation.status != 0) {
      ADD_FAILURE() << "the documents that runs wrote with --format json do not all match "
                       "docs/report.schema.json; they came from\n"
                    << legend << validation.said;
    }
  }
};

// gtest takes ownership of the environment. The variable exists so that registration happens
// during static initialization, before the tests run.
[[maybe_unused]] ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new ValidateKeptDocuments);

}  // namespace

bool asksForJson(const std::vector<std::string>& arguments) {
  const std::string option = "--format";
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    const std::size_t equals = word.find('=');
    // Without a '=', find gives npos and substr takes the whole word. The shortest name accepted
    // below is "--f", so a bare "--" does not count.
    const std::string name = word.substr(0, equals);
    // getopt_long takes any unambiguous start of a long option's name.
    if (name.size() < 3 || option.compare(0, name.size(), name) != 0) continue;
    const bool json = equals != std::string::npos
                          ? word.substr(equals + 1) == "json"
                          : i + 1 < arguments.size() && arguments[i + 1] == "json";
    if (json) return true;
  }
  return false;
}

void keepJsonDocument(const std::string& text, const std::vector<std::string>& command) {
  std::string origin;
  if (const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info()) {
    origin = std::string(test->test_suite_name()) + "." + test->name() + ":";
  }
  for (const std::string& word : command) origin += " " + word;
  const std::lock_guard<std::mutex> hold(keptLock);
  kept().push_back({text, origin});
}

std::vector<KeptDocument> keptJsonDocuments() {
  const std::lock_guard<std::mutex> hold(keptLock);
  // The copy is made before the lock is released, so callers hold a list that later runs cannot
  // change.
  return kept();
}

Validation validateJsonDocuments(const std::vector<std::string>& texts) {
  const fs::path source = TAZMEL_SOURCE_DIR;
  TempDir folder;
  std::vector<std::string> arguments = {(source / "tests" / "validate_json.py").string(),
                                        (source / "docs" / "report.schema.json").string()};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const fs::path file = folder.path() / (std::to_string(i + 1) + ".json");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // script reads it.
    std::ofstream(file, std::ios::binary) << texts[i];
    arguments.push_back(file.string());
  }
  const ProcessResult run = runProgram(TAZMEL_PYTHON3, arguments);
  return {run.exitStatus, run.out + run.err};
}

}  // namespace tazmel::testing
