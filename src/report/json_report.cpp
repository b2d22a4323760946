/*
 * Builds two JSON documents, one for a run that cuts or keeps rectangles and one for a check, and
 * returns each as text. Small helpers turn counts, rectangles and problems into JSON values, the
 * two public functions put these together in a fixed key order, and one writer turns the result
 * into text. Nothing is kept between calls. Several tables are read by index, so their order has
 * to match the enums and arrays they stand beside.
 */
#include "json_report.h"

#include <cstddef>
#include <nlohmann/json.hpp>

#include "undo_command.h"

namespace tazmel {
namespace {

// Keys in the order written, so that a document reads as the text does.
using json = nlohmann::ordered_json;

// File names are bytes; ones that are not UTF-8 get U+FFFD where they break it.
std::string written(const json& document) {
  // Indents by two spaces and leaves characters outside ASCII as UTF-8. The library's default
  // handler would throw on bytes that are not UTF-8.
  return document.dump(2, ' ', false, json::error_handler_t::replace) + '\n';
}

// Whatever is not kMap is called "sta", so a third group would need its own case here.
const char* groupName(PatchGroup group) {
  return group == PatchGroup::kMap ? "map" : "sta";
}

// No group is written as null, so the key is there in either case.
json optionalGroup(const std::optional<PatchGroup>& group) {
  return group ? json(groupName(*group)) : json(nullptr);
}

json corners(const Rectangle& r) {
  return {{"startX", r.StartX}, {"startY", r.StartY}, {"endX", r.EndX}, {"endY", r.EndY}};
}

// The bare message and the full line from lineOf go side by side: a program can match on one and
// show the other.
json problem(const ProblemPlace& place) {
  json item = {{"file", place.file}};
  // An unknown entry or block leaves its key out altogether, instead of giving null.
  if (place.entry) item["entry"] = *place.entry;
  if (place.block) item["block"] = *place.block;
  item["message"] = place.message;
  item["text"] = lineOf(place);
  return item;
}

// Has the same two keys that a located problem ends with, so a reader can take "text" from an item
// of either sort.
json messageOnly(const std::string& message) {
  return {{"message", message}, {"text", message}};
}

// In the order of Report::files() and of PatchFiles.
constexpr const char* kRoles[] = {"mapList", "mapData", "staList", "staIndex", "staData"};

// One index picks the counts, the role and the group, so the pointers below must stay in the order
// of kRoles and groupOfFile.
json fileCounts(const Report& report) {
  const FileCounts* all[] = {&report.mapList, &report.mapData, &report.staList, &report.staIndex,
                             &report.staData};
  // Made an array from the start: a default value would be written as null, not [], if nothing
  // were added.
  json files = json::array();
  for (std::size_t i = 0; i < std::size(all); ++i) {
    // When no group is absent the optional is empty and equals no group, so all five files are
    // listed.
    if (report.absent == groupOfFile(i)) continue;
    const FileCounts& f = *all[i];
    files.push_back({{"role", kRoles[i]},
                     {"group", groupName(groupOfFile(i))},
                     {"name", f.name},
                     {"entriesIn", f.entriesIn},
                     {"kept", f.entriesKept},
                     {"removed", f.entriesRemoved()},
                     {"bytesIn", f.bytesIn},
                     {"bytesOut", f.bytesOut}});
  }
  return files;
}

json rectangles(const Report& report) {
  json list = json::array();
  // Numbers start at 1, as in the text table: the rectangle at index 0 is number 1.
  for (std::size_t i = 0; i < report.rectangles.size(); ++i) {
    const RectangleReport& r = report.rectangles[i];
    json item = {
        {"number", i + 1},
        {"cells", corners(r.rectangle)},
        {"blocks", corners(cornerBlocks(r.rectangle))},
        {"blocksSelected", r.counts.blocksSelected},
        {"blocksWithPatches", r.counts.blocksWithPatches},
    };
    // Named as the text's columns are: what the rectangle takes away, or keeps.
    if (report.keepOnly) {
      item["mapKept"] = r.counts.mapEntries;
      item["staKept"] = r.counts.staEntries;
      // The same test serves both modes, since it looks at the counts and the mode decides what
      // they stand for.
      item["keepsNothing"] = r.counts.removesNothing();
    } else {
      item["mapRemoved"] = r.counts.mapEntries;
      item["staRemoved"] = r.counts.staEntries;
      item["removesNothing"] = r.counts.removesNothing();
    }
    list.push_back(item);
  }
  return list;
}

// A dry run lists each file with the backup name it would get, such as "a" and "a.bak" for the
// suffix ".bak". A real run gives the undo command instead, along with the values it is made from.
json inPlace(const Report& report, const Request& request) {
  json section = {{"backupSuffix", report.backupSuffix}};
  if (request.dryRun) {
    json replace = json::array();
    for (const FileCounts* file : report.files()) {
      replace.push_back({{"file", file->name}, {"backup", file->name + report.backupSuffix}});
    }
    section["wouldReplace"] = replace;
  } else {
    section["undo"] = {{"command", undoCommand(request, report.backupSuffix)},
                       {"directory", undoDirectory(request)},
                       {"mapid", request.mapid},
                       {"suffix", report.backupSuffix}};
  }
  return section;
}

// Check problem kinds as the document names them, in CheckProblem's order.
constexpr const char* kKindNames[kCheckProblemKinds] = {
    "mapRecordOutside", "indexRecordOutside", "dataPosition",       "dataLength",
    "dataPastEnd",      "copyTooLarge",       "mapBlockOutsideMap", "staBlockOutsideMap",
    "trailingBytes",    "unlistedRecords",    "overlappingData",
};

}  // namespace

std::string summaryJson(const Report& report, const Request& request) {
  json warnings = json::array();
  for (const ProblemPlace& warning : report.warnings) warnings.push_back(problem(warning));
  json notes = json::array();
  for (const std::string& note : report.notes) notes.push_back(messageOnly(note));
  json errors = json::array();
  if (report.outputProblem) {
    (!request.rectangles.empty() ? errors : notes)
        .push_back(messageOnly(report.outputProblem->message));
  }
  // The lists are copied in here, so they must be complete by now. As for "rectanglesNotShown":
  // 250 given with 200 reported gives 50, but an empty list of reports gives 0 whatever the number
  // given.
  const json document = {
      {"mode", report.keepOnly ? "keep-only" : "cut"},
      {"dryRun", request.dryRun},
      {"files", fileCounts(report)},
      {"absentGroup", optionalGroup(report.absent)},
      {"blocksSelected", report.blocksSelected},
      {"blocksRemovedWithPatches", report.blocksRemovedFrom.count()},
      {"rectangles", rectangles(report)},
      {"rectanglesGiven", report.rectanglesGiven},
      {"rectanglesNotShown",
       report.rectangles.empty()
           ? 0
           : report.rectanglesGiven - static_cast<std::int64_t>(report.rectangles.size())},
      {"inPlace", request.inPlace ? inPlace(report, request) : json(nullptr)},
      {"madeFolder", report.madeFolder ? json(*report.madeFolder) : json(nullptr)},
      {"warnings", warnings},
      {"notes", notes},
      {"errors", errors},
  };
  return written(document);
}

std::string checkJson(const CheckReport& report) {
  json errors = json::array(), warnings = json::array(), kinds = json::array();
  if (report.unfinished) {
    json item = {{"kind", "unfinishedReplacement"}};
    // Merged in after "kind" is set, so that "kind" stays the first key of the item.
    item.update(messageOnly(*report.unfinished));
    errors.push_back(item);
  }
  // The loop number is at once the CheckProblem value, the index into report.problems and the
  // index into kKindNames, so the three must keep one order.
  for (std::size_t kind = 0; kind < kCheckProblemKinds; ++kind) {
    const bool error = isError(static_cast<CheckProblem>(kind));
    const ProblemLines& lines = report.problems[kind];
    for (const ProblemPlace& place : lines.shown) {
      json item = {{"kind", kKindNames[kind]}};
      item.update(problem(place));
      (error ? errors : warnings).push_back(item);
    }
    // Added even for a kind that found nothing, with a count of 0. The full count and the number
    // of places listed are given apart, as they need not be equal.
    kinds.push_back({{"kind", kKindNames[kind]},
                     {"severity", error ? "error" : "warning"},
                     {"count", lines.count},
                     {"shown", lines.shown.size()}});
  }
  const CheckSummary& s = report.summary;
  // "map" and "sta" begin as null, which keeps both keys in the document, and in this place, when
  // a group is absent.
  json document = {
      {"errorCount", report.errors()},
      {"warningCount", report.warnings()},
      {"errors", errors},
      {"warnings", warnings},
      {"kinds", kinds},
      {"absentGroup", optionalGroup(s.absent)},
      {"absentNote", s.absentNote ? json(*s.absentNote) : json(nullptr)},
      {"map", nullptr},
      {"sta", nullptr},
  };
  // With no absent group the empty optional differs from both values, so this section and the next
  // are both filled.
  if (s.absent != PatchGroup::kMap) {
    document["map"] = {
        {"list", {{"name", s.mapList}, {"entries", s.mapEntries}}},
        {"data", {{"name", s.mapData}, {"records", s.mapRecords}}},
        {"blocks", s.mapBlocks},
        {"blocksWithSeveral", s.mapBlocksWithSeveral},
    };
  }
  if (s.absent != PatchGroup::kSta) {
    document["sta"] = {
        {"list", {{"name", s.staList}, {"entries", s.staEntries}}},
        {"index", {{"name", s.staIndex}, {"records", s.staIndexRecords}}},
        {"data",
         {{"name", s.staData},
          {"bytes", s.staDataBytes},
          {"unreferencedBytes", s.unreferencedStaDataBytes}}},
        {"blocks", s.staBlocks},
        {"blocksWithSeveral", s.staBlocksWithSeveral},
        {"sharingEntries", s.sharingEntries},
        {"partialOverlaps", report[CheckProblem::kOverlappingData].count},
    };
  }
  return written(document);
}

}  // namespace tazmel
