// Every document that a run of the tool writes with --format json in this test process is kept
// and, once the process's tests are done, validated against docs/report.schema.json: a change
// to a key's name or type fails the suite wherever a test produced that document.
#pragma once

#include <string>
#include <vector>

namespace tazmel::testing {

// Whether these arguments ask for --format json, as the tool's option parser would take them:
// "--format json", "--format=json", or the option abbreviated.
bool asksForJson(const std::vector<std::string>& arguments);

// Keeps what a run printed, with the test and the command it came from.
void keepJsonDocument(const std::string& text, const std::vector<std::string>& command);

struct KeptDocument {
  std::string text;
  std::string origin;  // test and command, for a failure's message
};
std::vector<KeptDocument> keptJsonDocuments();

struct Validation {
  int status = -1;  // of tests/validate_json.py: 0 valid, 1 a document invalid, 2 nothing validated
  std::string said;
};
// Validates the documents with tests/validate_json.py, one file each.
Validation validateJsonDocuments(const std::vector<std::string>& texts);

}  // namespace tazmel::testing
