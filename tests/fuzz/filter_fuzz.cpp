// Fuzzes a whole run: the input becomes a command line and the five patch files. Besides
// surviving the sanitizers, every run must agree with a plain reference of the copies.
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "filter.h"
#include "selection.h"

namespace {

struct Input {
  const std::uint8_t* data;
  std::size_t size;

  std::uint32_t take(std::size_t bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < bytes && size > 0; ++i, ++data, --size) value |= *data << (8 * i);
    return value;
  }
  std::string takeString(std::size_t length) {
    length = std::min(length, size);
    std::string bytes(reinterpret_cast<const char*>(data), length);
    data += length;
    size -= length;
    return bytes;
  }
};

std::int32_t le32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= std::uint32_t(std::uint8_t(bytes[at + i])) << (8 * i);
  return static_cast<std::int32_t>(value);
}

std::string toLe32(std::int32_t value) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>(std::uint32_t(value) >> (8 * i));
  return bytes;
}

std::string readFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The rectangles in blocks; a block is removed when any of them holds it, or, keeping only
// the rectangles, when none does.
struct Region {
  std::int32_t YBlock, XBlock;
  std::vector<std::array<std::int32_t, 4>> boxes;  // first and last column, first and last row
  bool keepOnly = false;
  bool touches(std::int32_t b) const {
    if (b < 0 || std::int64_t{b} >= std::int64_t{XBlock} * YBlock) return false;
    const std::int32_t c = b / YBlock, r = b % YBlock;
    for (const auto& box : boxes) {
      if (c >= box[0] && c <= box[1] && r >= box[2] && r <= box[3]) return true;
    }
    return false;
  }
  bool removes(std::int32_t b) const { return touches(b) != keepOnly; }
};

// The five copies as they must come out, or false when the input must be refused.
bool reference(const std::string files[5], const Region& region, std::string copies[5]) {
  const std::string &mapList = files[0], &mapData = files[1], &staList = files[2],
                    &staIndex = files[3], &staData = files[4];
  for (std::size_t k = 0; k + 4 <= mapList.size(); k += 4) {
    const std::int32_t block = le32(mapList, k);
    if (region.removes(block)) continue;
    const std::size_t record = k / 4 * 196;
    if (record + 196 > mapData.size()) return false;
    copies[0] += mapList.substr(k, 4);
    copies[1] += mapData.substr(record, 196);
  }
  for (std::size_t k = 0; k + 4 <= staList.size(); k += 4) {
    const std::int32_t block = le32(staList, k);
    if (region.removes(block)) continue;
    const std::size_t record = k / 4 * 12;
    if (record + 12 > staIndex.size()) return false;
    std::int32_t lookup = le32(staIndex, record);
    const std::int32_t length = le32(staIndex, record + 4);
    if (lookup != -1) {
      if (lookup < 0 || length < 0 ||
          std::int64_t{lookup} + length > std::int64_t(staData.size())) {
        return false;
      }
      const std::string piece = staData.substr(lookup, length);
      lookup = static_cast<std::int32_t>(copies[4].size());
      copies[4] += piece;
    }
    copies[2] += staList.substr(k, 4);
    copies[3] += toLe32(lookup) + staIndex.substr(record + 4, 8);
  }
  return true;
}

// A plain array: it must outlive the exit handler that removes the folder.
char gWorkFolder[] = "/tmp/tazmel-fuzz-XXXXXX";

const char* workFolder() {
  static const bool made = [] {
    if (mkdtemp(gWorkFolder) == nullptr) std::abort();
    std::atexit([] { std::filesystem::remove_all(gWorkFolder); });
    return true;
  }();
  (void)made;
  return gWorkFolder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input input{data, size};
  const std::uint64_t first = input.take(1);
  const std::int32_t MapID = static_cast<std::int32_t>(first % 4);
  // The same byte may leave out a whole group: 0 none, 1 the map files, 2 the sta files.
  const std::uint64_t dropped = first / 4 % 3;
  // And may keep only the rectangles' blocks rather than remove them.
  const bool keepOnly = first / 12 % 2 == 1;
  const auto present = [dropped](int file) {
    return dropped == 0 || (dropped == 1 ? file >= 2 : file < 2);
  };
  const tazmel::block_st& map = tazmel::blocks[MapID];
  const std::int32_t width = map.XBlock * tazmel::kCellsPerBlock;
  const std::int32_t height = map.YBlock * tazmel::kCellsPerBlock;
  const std::int32_t x1 = input.take(2) % width, y1 = input.take(2) % height;
  const std::int32_t x2 = input.take(2) % width, y2 = input.take(2) % height;
  std::size_t lengths[5];
  for (std::size_t& length : lengths) length = input.take(2);

  const std::string folder = workFolder();
  const std::string mapid = std::to_string(MapID);
  const char* prefixes[5] = {"/mapdifl", "/mapdif", "/stadifl", "/stadifi", "/stadif"};
  std::string files[5];
  for (int i = 0; i < 5; ++i) {
    files[i] = input.takeString(lengths[i]);
    const std::string name = folder + prefixes[i] + mapid + ".dif";
    if (!present(i)) {
      files[i].clear();  // an absent group reads as empty: no entry, so no copy
      std::filesystem::remove(name);
      continue;
    }
    std::ofstream(name, std::ios::binary | std::ios::trunc) << files[i];
  }

  // Bytes left after the files add rectangles, so that seeds of one rectangle stay valid.
  std::vector<tazmel::Rectangle> rectangles = {{x1, y1, x2, y2}};
  while (input.size >= 8) {
    const std::int32_t a = input.take(2) % width, b = input.take(2) % height;
    const std::int32_t c = input.take(2) % width, d = input.take(2) % height;
    rectangles.push_back({a, b, c, d});
  }
  tazmel::Request request;
  request.directory = folder;
  request.mapid = mapid;
  request.MapID = MapID;
  request.rectangles = rectangles;
  request.keepOnly = keepOnly;
  const auto report = tazmel::filterPatches(request);

  Region region{map.YBlock, map.XBlock, {}, keepOnly};
  for (const tazmel::Rectangle& r : rectangles) {
    region.boxes.push_back({std::min(r.StartX, r.EndX) / 8, std::max(r.StartX, r.EndX) / 8,
                            std::min(r.StartY, r.EndY) / 8, std::max(r.StartY, r.EndY) / 8});
  }
  std::string expected[5];
  const bool valid = reference(files, region, expected);
  if (report.ok() != valid) std::abort();
  if (!valid) {
    if (report.error().status != tazmel::ExitStatus::kFileFailure) std::abort();
    return 0;
  }
  // The report's figures add up to the copies, of the files present only.
  const auto counts = report.value().files();
  std::vector<int> shown;  // the files that the report counts, in order
  for (int i = 0; i < 5; ++i) {
    if (present(i)) shown.push_back(i);
  }
  if (counts.size() != shown.size()) std::abort();
  for (std::size_t k = 0; k < shown.size(); ++k) {
    const int i = shown[k];
    if (counts[k]->bytesOut != static_cast<std::int64_t>(expected[i].size())) std::abort();
    if (counts[k]->bytesIn != static_cast<std::int64_t>(files[i].size())) std::abort();
  }
  if (present(0) &&
      report.value().mapList.entriesKept * 4 != static_cast<std::int64_t>(expected[0].size())) {
    std::abort();
  }
  if (present(2) &&
      report.value().staList.entriesKept * 4 != static_cast<std::int64_t>(expected[2].size())) {
    std::abort();
  }
  for (int i = 0; i < 5; ++i) {
    const std::string copy = folder + prefixes[i] + mapid + ".dif.wfg";
    if (std::filesystem::exists(copy) != present(i)) std::abort();
    if (present(i) && readFile(copy) != expected[i]) std::abort();
    std::filesystem::remove(copy);
  }
  return 0;
}
