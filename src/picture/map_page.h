// The map as one self-contained HTML page: the template of src/picture/page/map_page.html, built
// into the tool, with the run's data filled in. The page draws the map, and lets the user draw
// rectangles and read what each removes, or keeps alone, and the command lines that do it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "process.h"
#include "block_counts.h"
#include "selection.h"

namespace tazmel {

// A picture's name that asks for the page: it ends in ".html" or ".htm", in any case.
bool isPageName(std::string_view path);

struct MapPageData {
  std::string directory;  // from the root, so that the page's commands work anywhere
  std::string mapid;      // as typed
  block_st map;
  const EntriesPerBlock& entries;
  std::vector<Rectangle> rectangles;  // the run's, numbered from 1 in this order
  bool keepOnly = false;              // --keep-only: the page starts in that mode
  // Entries whose block number lies off the map: a keep-only run removes them too, and the
  // counts per block cannot tell the page of them.
  std::int64_t mapEntriesOffMap = 0;
  std::int64_t staEntriesOffMap = 0;
  Quoting quoting = Quoting::kPosixShell;  // of the commands the page shows
};

// Entries per block in block-number order, packed for the page as base64 of unsigned LEB128
// numbers: an even number 2c is one block with c entries; an odd number 2n + 1 is a run of n
// blocks, each with the count that follows it.
std::string packBlockCounts(const std::vector<std::uint32_t>& counts);

// Text as a JSON string, quotes included, that no HTML parser ends early: '<', '>' and '&'
// are escaped too. Bytes that are not UTF-8 become U+FFFD.
std::string jsonString(std::string_view text);
bool isUtf8(std::string_view text);

// The page's data, as JSON.
std::string mapPageJson(const MapPageData& data);

// The whole page.
std::string mapPage(const MapPageData& data);

}  // namespace tazmel
