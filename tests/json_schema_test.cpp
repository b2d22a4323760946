// docs/report.schema.json against the documents that the tool writes: every run of the suite
// that asks for --format json has its document validated (json_documents.h); here, that such
// runs are found however the option is spelled, and that the schema refuses a document with a
// key renamed, dropped or of another type, so that it cannot pass a changed document by being
// loose.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fixture.h"
#include "json_documents.h"
#include "patch_generator.h"
#include "run_process.h"

namespace tazmel::testing {
namespace {

using nlohmann::ordered_json;

void writeWarnedSet(const std::filesystem::path& folder) {
  gen::GeneratorOptions options;
  // Neither the seed nor the shares of duplicates are set, as the tests here need only a valid set
  // whose summary has warnings.
  options.mapEntries = options.staEntries = 300;
  options.trailingBytes = 2;  // a warning for each block list
  writeSet(folder, "0", gen::encode(gen::generatePatchSet(options)));
}

TEST(JsonSchema, ARunThatAsksForJsonInAnySpellingTheToolTakesHasItsDocumentKept) {
  TempDir dir;
  writeWarnedSet(dir.path());
  struct Case {
    std::vector<std::string> options;
    bool kept;
  };
  const std::vector<Case> cases = {
      {{"--format", "json"}, true}, {{"--format=json"}, true},     {{"--form", "json"}, true},
      {{"--f=json"}, true},         {{"--format", "text"}, false}, {{"--format=text"}, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"-n"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.insert(arguments.end(), {dir.str(), "0", "0", "0", "7", "7"});
    SCOPED_TRACE(c.options.front());
    // The list belongs to the whole process and may already hold documents of earlier tests, so
    // only its growth over this one run says anything.
    const std::size_t before = keptJsonDocuments().size();
    const ProcessResult run = runTazmel(arguments);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const std::vector<KeptDocument> kept = keptJsonDocuments();
    ASSERT_EQ(kept.size(), before + (c.kept ? 1 : 0));
    if (!c.kept) continue;
    // Documents are appended, so the newest is last. This holds as long as no other run in the
    // process ends in between.
    EXPECT_EQ(kept.back().text, run.out);
    EXPECT_EQ(run.out.rfind("{\n", 0), 0u) << run.out;
  }
  // An output folder that happens to be called "json" asks for nothing.
  std::filesystem::create_directory(dir.path() / "json");
  ProcessLimits inDir;
  inDir.workingDirectory = dir.path();
  const std::size_t before = keptJsonDocuments().size();
  // Here "json" follows "-o", which is no start of "--format", so asksForJson must not take it for
  // the format.
  const ProcessResult run = runTazmel({"-n", "-o", "json", ".", "0", "0", "0", "7", "7"}, inDir);
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  // The run did print its text summary, so the unchanged count below is not due to a run without
  // output.
  EXPECT_NE(run.out, "");
  EXPECT_EQ(keptJsonDocuments().size(), before);
}

// ordered_json keeps the keys in the order they were printed, so documents dumped later differ
// from the tool's only by the change made to them. If the output is not one document, parse throws
// and the test fails.
ordered_json documentOf(const std::vector<std::string>& arguments) {
  const ProcessResult run = runTazmel(arguments);
  EXPECT_NE(run.out, "") << run.err;
  return ordered_json::parse(run.out);
}

// What the validator said of its `n`th document: its line and the indented lines under it.
std::string saidOf(const std::string& said, std::size_t n) {
  // The slash in front keeps document 3 from matching "/13.json: ".
  const std::size_t start = said.find("/" + std::to_string(n) + ".json: ");
  if (start == std::string::npos) return {};
  std::size_t end = said.find('\n', start);
  // Moves the end on past each following line that begins with a space, and stops at the next
  // document's line. For "/1.json: a\n  b\n/2.json: c" and n = 1 the result is "/1.json: a\n  b".
  // If the last line has no newline, end becomes npos and the rest is taken.
  while (end != std::string::npos && end + 1 < said.size() && said[end + 1] == ' ') {
    end = said.find('\n', end + 1);
  }
  return said.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

TEST(JsonSchema, RefusesADocumentWithAKeyRenamedDroppedOrOfAnotherType) {
  TempDir dir;
  writeWarnedSet(dir.path());
  // A summary with files, two rectangles, warnings and what an in-place run would replace.
  const ordered_json summary = documentOf(
      {"-n", "-i", "--format", "json", dir.str(), "0", "0", "0", "7", "7", "8", "8", "31", "31"});
  TempDir damaged;
  gen::PatchFileBytes files = threeEntrySet("0123456789");
  files.mapList += le32(8);  // an entry without its record: an error of one entry
  files.staList += "xy";     // a warning of the file
  writeSet(damaged.path(), "0", files);
  const ordered_json check = documentOf({"--check", "--format", "json", damaged.str(), "0"});
  ASSERT_FALSE(summary.at("warnings").empty());
  ASSERT_EQ(summary.at("rectangles").size(), 2u);
  ASSERT_FALSE(check.at("errors").empty());
  ASSERT_FALSE(check.at("warnings").empty());
  ASSERT_TRUE(check.at("errors")[0].contains("entry"));
  const Validation asWritten = validateJsonDocuments({summary.dump(2), check.dump(2)});
  // Both documents must pass before anything is changed; otherwise a refusal further down might
  // have a cause other than the change.
  ASSERT_EQ(asWritten.status, 0) << asWritten.said;

  using Pointer = ordered_json::json_pointer;
  // The helpers return functions that are applied later to a copy of a document, so they capture
  // their arguments by value. An object is named by JSON pointer, where "" is the whole document.
  // A name that no longer exists makes at() throw, so a stale case fails instead of testing
  // nothing.
  const auto rename = [](const std::string& object, const std::string& from,
                         const std::string& to) {
    return [=](ordered_json& d) {
      ordered_json& o = d.at(Pointer(object));
      o[to] = o.at(from);
      o.erase(from);
    };
  };
  // Unlike at(), operator[] creates a key that is not there, which the case adding "entry" to a
  // warning needs.
  const auto set = [](const std::string& at, ordered_json value) {
    return [=](ordered_json& d) { d[Pointer(at)] = value; };
  };
  // Erasing a key that does not exist does nothing and raises no error; the comparison after each
  // change catches that.
  const auto drop = [](const std::string& object, const std::string& key) {
    return [=](ordered_json& d) { d.at(Pointer(object)).erase(key); };
  };
  struct Case {
    const char* name;
    const ordered_json* document;
    std::function<void(ordered_json&)> change;
    std::string place;  // where the validator says the document breaks the schema
  };
  // The colon that ends each place matters: "at /files:" must not be satisfied by a complaint
  // about "/files/0/bytesIn". Each case makes one change, so the place reported can only come from
  // that change.
  const std::vector<Case> cases = {
      {"a summary's key renamed", &summary, rename("", "blocksSelected", "blocksChosen"), "at /:"},
      {"a count written as a string", &summary, set("/files/0/bytesIn", "24000"),
       "at /files/0/bytesIn:"},
      {"a required key dropped", &summary, drop("", "madeFolder"), "at /:"},
      {"a mode that is not one", &summary, set("/mode", "trim"), "at /mode:"},
      {"a negative count", &summary, set("/files/1/kept", -1), "at /files/1/kept:"},
      {"a file's role in another group", &summary, set("/files/2/group", "map"),
       "at /files/2/group:"},
      {"files out of order", &summary,
       [](ordered_json& d) { std::swap(d["files"][0], d["files"][1]); }, "at /files/0/role:"},
      {"an absent group with all five files", &summary, set("/absentGroup", "sta"), "at /files:"},
      {"a cut's rectangle with keep-only's key", &summary,
       rename("/rectangles/1", "removesNothing", "keepsNothing"), "at /rectangles/1:"},
      {"rectangle numbers from 0", &summary, set("/rectangles/0/number", 0),
       "at /rectangles/0/number:"},
      {"a dry run's in-place section with a real run's undo", &summary,
       rename("/inPlace", "wouldReplace", "undo"), "at /inPlace:"},
      {"madeFolder as a number", &summary, set("/madeFolder", 1), "at /madeFolder:"},
      {"a warning's entry without its block", &summary, set("/warnings/0/entry", 3),
       "at /warnings/0:"},
      {"a note with a key of its own", &summary,
       [](ordered_json& d) {
         // The summary has no note of its own, so the added one is number 0. Its first two keys
         // are the usual ones, and only "severity" is too many.
         d["notes"].push_back({{"message", "m"}, {"text", "m"}, {"severity", "note"}});
       },
       "at /notes/0:"},
      {"a check's count as a string", &check, set("/errorCount", "1"), "at /errorCount:"},
      {"an error of a warning's kind", &check, set("/errors/0/kind", "trailingBytes"),
       "at /errors/0:"},
      {"a warning without its file", &check, drop("/warnings/0", "file"), "at /warnings/0:"},
      {"kinds out of order", &check,
       [](ordered_json& d) { std::swap(d["kinds"][0], d["kinds"][1]); }, "at /kinds/0/kind:"},
      {"a kind's severity changed", &check, set("/kinds/8/severity", "error"),
       "at /kinds/8/severity:"},
      {"more shown than a kind shows", &check, set("/kinds/0/shown", 21), "at /kinds/0/shown:"},
      {"a kind too many", &check, [](ordered_json& d) { d["kinds"].push_back(d["kinds"][0]); },
       "at /kinds:"},
      {"a present group's summary null", &check, set("/sta", nullptr), "at /sta:"},
      {"a sta summary's key renamed", &check, rename("/sta/data", "unreferencedBytes", "unused"),
       "at /sta/data:"},
  };
  std::vector<std::string> changed;
  for (const Case& c : cases) {
    ordered_json document = *c.document;
    c.change(document);
    // A change that left the document as it was would be reported as a schema that is too loose,
    // so it is caught here under the case's name.
    ASSERT_NE(document, *c.document) << c.name;
    changed.push_back(document.dump(2));
  }
  // All at once, as the interpreter takes a while to start.
  const Validation validation = validateJsonDocuments(changed);
  EXPECT_EQ(validation.status, 1) << validation.said;
  const std::string count = std::to_string(cases.size());
  // Status 1 would also come from a single bad document among good ones. Only "23 of 23", with the
  // number of cases in both places, shows that each was refused.
  EXPECT_NE(validation.said.find(count + " of " + count + " documents do not match"),
            std::string::npos)
      << validation.said;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The files are numbered from 1 in the order of the texts, so case i is document i + 1.
    // Looking only at what was said of that document keeps one case from passing on another's
    // complaint.
    const std::string said = saidOf(validation.said, i + 1);
    EXPECT_NE(said.find(cases[i].place), std::string::npos) << cases[i].name << ":\n"
                                                            << said << "\nin\n"
                                                            << validation.said;
  }
}

// Text that is not one document, and no document at all, never pass.
TEST(JsonSchema, TheValidatorRefusesWhatIsNotOneDocumentAndPassesNothingVacuously) {
  struct Case {
    const char* name;
    std::vector<std::string> texts;
    int status;
  };
  // Python's json module by default keeps the last of two equal keys without complaint and reads
  // NaN as a number, so these two cases ask for more strictness than plain parsing gives.
  const std::vector<Case> cases = {
      {"no documents", {}, 2},
      {"empty", {""}, 1},
      {"two documents", {"{}\n{}\n"}, 1},
      {"a key written twice", {R"({"errorCount": 1, "errorCount": 1})"}, 1},
      {"NaN", {R"({"errorCount": NaN})"}, 1},
      {"a summary's text", {"would replace 'a', keeping the original as 'a.bak'\n"}, 1},
  };
  for (const Case& c : cases) {
    // One call for each case, unlike above, because the status belongs to a whole call and the
    // cases expect different ones.
    const Validation validation = validateJsonDocuments(c.texts);
    EXPECT_EQ(validation.status, c.status) << c.name << ": " << validation.said;
  }
}

}  // namespace
}  // namespace tazmel::testing
