/*
 * Builds small patch sets as byte strings, puts them on disk, and works out by simple means what a
 * run should leave behind, print or draw. For a removal, blocksTouched turns rectangles into block
 * numbers and expectedCopies leaves out the patches on them. asList and contents give five strings
 * in the same order, one from memory and one from disk, so a test can compare them directly.
 * Nothing is shared between calls, and a file that cannot be read or written ends the test by an
 * exception.
 */
#include "fixture.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tazmel::testing {

// The prefixes in kPrefixes begin with a slash, so `directory` comes without a trailing one:
// "/tmp/a", "/mapdif" and "0" give "/tmp/a/mapdif0.dif".
std::string fileName(const std::string& directory, const char* prefix, const std::string& mapid) {
  return directory + prefix + mapid + ".dif";
}

OutputFile plainOutput(const std::filesystem::path& path) {
  Result<OutputFile> file = OutputFile::create(path.string());
  if (!file.ok()) throw std::runtime_error(file.error().message);
  return std::move(file.value());
}

// Tries each line against every known form and ignores lines that fit none. Counts keep their
// initial -1 when their line is absent, so a test can tell a missing line from a zero.
Summary parseSummary(const std::string& text) {
  Summary summary;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind('\'', 0) == 0) {  // a file's row: the name is quoted
      std::istringstream words(line);
      SummaryRow row;
      // The quotes stay in the name, and the name must hold no space, as extraction stops at white
      // space.
      words >> row.name >> row.entriesIn >> row.kept >> row.removed >> row.bytesIn >> row.bytesOut;
      summary.rows.push_back(row);
      continue;
    }
    SummaryRectangle r;
    int end = 0;
    // %n is not counted in sscanf's result, so 13 means that every number was read and `end` is
    // the offset just past the last one.
    if (std::sscanf(
            line.c_str(),
            " %lld (%lld, %lld) to (%lld, %lld) (%lld, %lld) to (%lld, %lld) %lld %lld %lld "
            "%lld%n",
            &r.number, &r.startX, &r.startY, &r.endX, &r.endY, &r.blockStartX, &r.blockStartY,
            &r.blockEndX, &r.blockEndY, &r.blocks, &r.withPatches, &r.mapRemoved, &r.staRemoved,
            &end) == 13) {
      const std::string rest = line.substr(static_cast<std::size_t>(end));
      r.removesNothing = rest == "  removes nothing" || rest == "  keeps nothing";
      summary.rectangles.push_back(r);
      continue;
    }
    // On a --keep-only line this stops after the first number. The next pattern then reads both;
    // on an ordinary line it matches only one number, so keepOnly stays false.
    std::sscanf(line.c_str(), "blocks selected: %lld, of which %lld held patches",
                &summary.blocksSelected, &summary.blocksWithPatches);
    if (std::sscanf(
            line.c_str(),
            "blocks selected: %lld, kept alone (--keep-only); %lld other blocks held patches",
            &summary.blocksSelected, &summary.blocksWithPatches) == 2) {
      summary.keepOnly = true;
    }
    std::sscanf(line.c_str(), "... and %lld more", &summary.moreRectangles);
  }
  return summary;
}

SquareLook squareOf(const Image& image, const block_st& map, std::int32_t block) {
  const std::int32_t size = pictureBlockSize(map);
  // Blocks are numbered down the columns: with YBlock 4, block 9 is column 2, row 1.
  const std::int64_t left = kPictureMargin + std::int64_t{block / map.YBlock} * size;
  const std::int64_t top = kPictureMargin + std::int64_t{block % map.YBlock} * size;
  std::vector<Rgb> on, off;  // the pixels on the hatch's lines and between them
  for (std::int64_t y = top; y < top + size; ++y) {
    for (std::int64_t x = left; x < left + size; ++x) {
      const Rgb pixel = image.at(x, y);
      if (pixel == kPictureOutline) continue;  // a rectangle's outline, just outside its blocks
      (onHatch(x, y, size) ? on : off).push_back(pixel);
    }
  }
  // The shade comes from between the hatch's lines where such pixels exist. At least one pixel of
  // the square must not be outline, since front() needs an element.
  SquareLook look{off.empty() ? on.front() : off.front()};
  const auto all = [](const std::vector<Rgb>& pixels, const Rgb& colour) {
    return std::all_of(pixels.begin(), pixels.end(), [&](const Rgb& p) { return p == colour; });
  };
  // A single colour returns with the defaults, uniform and not hatched.
  if (all(on, look.shade) && all(off, look.shade)) return look;
  for (const ColourStep& step : colourScale()) {
    if (step.colour == look.shade) look.hatched = all(off, step.colour) && all(on, step.hatch);
  }
  // More than one colour was found by now, so only an exact hatch of a scale step counts as
  // uniform.
  look.uniform = look.hatched;
  return look;
}

// `staData` should hold 8 bytes: of "abcdefgh", block 5 owns "abcd" and block 6 "efgh", while
// block 7 has lookup -1 and length 0.
gen::PatchFileBytes threeEntrySet(std::string staData) {
  gen::PatchFileBytes files;
  files.mapList = le32(5) + le32(6) + le32(7);
  files.mapData = mapRecord('a') + mapRecord('b') + mapRecord('c');
  files.staList = le32(5) + le32(6) + le32(7);
  files.staIndex = staRecord(0, 4, 1) + staRecord(4, 4, 2) + staRecord(-1, 0, 3);
  files.staData = std::move(staData);
  return files;
}

JournalEntry plantedEntry(std::string final, std::string temp, FileIdentity identity) {
  JournalEntry entry;
  entry.final = std::move(final);
  // Must come before `temp` is moved from on the next line.
  entry.aside = temp + ".old";
  entry.temp = std::move(temp);
  entry.identity = identity;
  return entry;
}

std::vector<std::string> asList(const gen::PatchFileBytes& files) {
  return {files.mapList, files.mapData, files.staList, files.staIndex, files.staData};
}

std::vector<std::string> inputNames() {
  std::vector<std::string> names;
  // Drops the prefix's slash, so the name can be joined to a folder: "/mapdifl0.dif" becomes
  // "mapdifl0.dif".
  for (const char* prefix : kPrefixes) names.push_back(fileName("", prefix, "0").substr(1));
  return names;
}

std::vector<std::string> contents(const std::filesystem::path& folder, const std::string& suffix) {
  std::vector<std::string> all;
  for (const std::string& name : inputNames()) {
    const std::filesystem::path path = folder / (name + suffix);
    // exists() follows links, so a dangling link also reads as "<missing>".
    all.push_back(std::filesystem::exists(path) ? readFile(path) : "<missing>");
  }
  return all;
}

// Lowest byte first whatever the host's order: 5 gives 05 00 00 00, and -1 gives four ff bytes.
// Shifting the unsigned value keeps negative input well defined.
std::string le32(std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  std::string bytes;
  for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((bits >> shift) & 0xff);
  return bytes;
}

std::string staRecord(std::int32_t lookup, std::int32_t length, std::int32_t extra) {
  return le32(lookup) + le32(length) + le32(extra);
}

std::string mapRecord(char fill) {
  return std::string(gen::kMapRecordBytes, fill);
}

void writeSet(const std::filesystem::path& directory, const std::string& mapid,
              const gen::PatchFileBytes& files) {
  if (!gen::writePatchFiles(files, directory.string(), mapid)) {
    throw std::runtime_error("cannot write the patch set");
  }
}

std::set<std::int32_t> blocksTouched(std::int32_t XBlock, std::int32_t YBlock,
                                     const std::vector<CellRectangle>& rectangles) {
  constexpr std::int32_t kCells = 8;
  std::set<std::int32_t> numbers;
  for (const CellRectangle& r : rectangles) {
    const std::int32_t x0 = std::min(r[0], r[2]), x1 = std::max(r[0], r[2]);
    const std::int32_t y0 = std::min(r[1], r[3]), y1 = std::max(r[1], r[3]);
    for (std::int32_t column = 0; column < XBlock; ++column) {
      // Both ends are inclusive: column 2 spans cells 16 to 23, so a rectangle from x 23 to 24
      // touches columns 2 and 3.
      const std::int32_t left = column * kCells, right = left + kCells - 1;
      if (right < x0 || left > x1) continue;
      for (std::int32_t row = 0; row < YBlock; ++row) {
        const std::int32_t top = row * kCells, bottom = top + kCells - 1;
        if (bottom < y0 || top > y1) continue;
        // The set drops blocks that several rectangles share. Cells beyond the map add nothing, as
        // only existing blocks are tried.
        numbers.insert(column * YBlock + row);
      }
    }
  }
  return numbers;
}

gen::PatchFileBytes expectedCopies(const gen::PatchSet& set,
                                   const std::set<std::int32_t>& removed) {
  gen::PatchFileBytes copies;
  for (const gen::MapPatch& patch : set.map) {
    if (removed.count(patch.block) != 0) continue;
    copies.mapList += le32(patch.block);
    copies.mapData += patch.record;
  }
  for (const gen::StaPatch& patch : set.sta) {
    if (removed.count(patch.block) != 0) continue;
    copies.staList += le32(patch.block);
    // A lookup of -1 points at no data, so the record is kept as it is.
    if (patch.lookup == -1) {
      copies.staIndex += staRecord(patch.lookup, patch.length, patch.extra);
      continue;
    }
    // The new lookup is the size before this patch's data is appended. With block 5 removed from
    // threeEntrySet("abcdefgh"), block 6 moves from lookup 4 to 0. Patches that share data each
    // get a copy of their own.
    copies.staIndex +=
        staRecord(static_cast<std::int32_t>(copies.staData.size()), patch.length, patch.extra);
    copies.staData += set.staData.substr(static_cast<std::size_t>(patch.lookup),
                                         static_cast<std::size_t>(patch.length));
  }
  return copies;
}

// The position lives in the returned closure: 10 bytes in pieces of 4 come as 4, 4, 2, then 0 at
// the end.
ReadSome inPieces(const std::string& bytes, std::size_t piece) {
  return [&bytes, piece, at = std::size_t{0}](char* into, std::size_t room) mutable {
    const std::size_t count = std::min({room, piece, bytes.size() - at});
    bytes.copy(into, count, at);
    at += count;
    return Result<std::size_t>(count);
  };
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream bytes;
  // An empty file sets failbit on `bytes` here, yet str() still gives the empty string wanted.
  bytes << in.rdbuf();
  return bytes.str();
}

std::vector<std::filesystem::path> markdownPages(const std::filesystem::path& source) {
  std::vector<std::filesystem::path> pages;
  for (const auto& entry : std::filesystem::directory_iterator(source / "docs")) {
    if (entry.path().extension() == ".md") pages.push_back(entry.path());
  }
  // Directory order is unspecified, hence the sort; README.md goes in afterwards to stay first.
  std::sort(pages.begin(), pages.end());
  pages.insert(pages.begin(), source / "README.md");
  return pages;
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // Also catches a failed open, since writing to a failed stream leaves it failed.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::map<std::string, std::string> snapshot(const std::filesystem::path& folder) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // Links are tested first because the other checks follow them and would record the target
    // instead. Subfolders are marked but not entered.
    if (entry.is_symlink()) {
      entries[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      entries[name] = "<dir>";
    } else if (entry.is_regular_file()) {
      entries[name] = readFile(entry.path());
    } else {
      entries[name] = "<special>";
    }
  }
  return entries;
}

}  // namespace tazmel::testing
