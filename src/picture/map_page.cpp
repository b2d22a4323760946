/*
 * Turns one run's data into a self-contained HTML page by splicing a JSON object into the built-in
 * template. mapPage cuts the template at the marker and puts mapPageJson's text there; that text
 * takes its strings through jsonString and its two count tables through packBlockCounts, which
 * chains LEB128 and base64. utf8Length serves both jsonString and isUtf8, so the "exact" flags in
 * the JSON agree with whether any byte had to be replaced. isPageName stands apart and looks only
 * at a path's ending. The functions share constants but no mutable state, so they need no order of
 * calls.
 */
#include "map_page.h"

#include <array>
#include <cerrno>
#include <cstring>

#include "colour_scale.h"
#include "map_page_template.h"
#include "text.h"

namespace tazmel {
namespace {

// Where the template takes the data: the only text of its JSON block.
constexpr std::string_view kDataMarker = "@MAP_DATA@";
// Must stay in lower case: isPageName folds the path's letters but not these.
constexpr std::array<std::string_view, 2> kPageExtensions = {".html", ".htm"};
// A run of equal counts is packed as one when it is at least this long.
constexpr std::size_t kShortestRun = 3;
// Version of the data's layout, which the page checks.
constexpr int kDataFormat = 2;

constexpr unsigned kLeb128Bits = 7;
constexpr unsigned char kLeb128More = 0x80;
constexpr unsigned char kLeb128Low = 0x7F;

// Low seven bits go first, with the top bit set on each byte but the last. For example, 300 gives
// 0xAC (44 with the top bit) and then 0x02; 0 still gives one byte.
void appendLeb128(std::uint64_t value, std::string& out) {
  while (value > kLeb128Low) {
    out += static_cast<char>((value & kLeb128Low) | kLeb128More);
    value >>= kLeb128Bits;
  }
  out += static_cast<char>(value);
}

// Standard alphabet with padding: one byte left over gives two digits and "==", two give three
// digits and "=".
std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts to unsigned char matter: where char is signed, a byte from 0x80 up would otherwise
    // widen with its high bits set and spoil the rest of the group.
    const std::uint32_t group = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16 |
                                std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8 |
                                static_cast<unsigned char>(bytes[i + 2]);
    out += kDigits[group >> 18 & 63];
    out += kDigits[group >> 12 & 63];
    out += kDigits[group >> 6 & 63];
    out += kDigits[group & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t group = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16;
    if (rest == 2) group |= std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8;
    out += kDigits[group >> 18 & 63];
    out += kDigits[group >> 12 & 63];
    out += rest == 2 ? kDigits[group >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

// The length of the UTF-8 sequence at `i`, or 0 if none starts there.
std::size_t utf8Length(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    // Continuation bytes, the leads 0xC0 and 0xC1 (overlong forms only) and those from 0xF5 up end
    // here.
    return 0;
  }
  // Must come before the checks below, which read up to length - 1 bytes past the lead.
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

std::string jsonNumber(std::int64_t value) {
  return std::to_string(value);
}

std::string colourEntry(const char* name, const Rgb& colour) {
  return jsonString(name) + ":" + jsonString(hexColour(colour));
}

}  // namespace

bool isPageName(std::string_view path) {
  for (const std::string_view extension : kPageExtensions) {
    if (path.size() < extension.size()) continue;
    const std::string_view end = path.substr(path.size() - extension.size());
    bool same = true;
    for (std::size_t i = 0; i < end.size() && same; ++i) {
      const char c = end[i];
      // Folds ASCII letters only, by hand, so the locale has no say in the result.
      same = (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == extension[i];
    }
    if (same) return true;
  }
  return false;
}

// Splits the counts into stretches of equal values. For example, 0 0 0 0 5 5 becomes the numbers
// 9, 0 (a run of four zeros) and 10, 10 (two single fives), packed as "CQAKCg==". An empty vector
// gives an empty string.
std::string packBlockCounts(const std::vector<std::uint32_t>& counts) {
  std::string packed;
  for (std::size_t i = 0; i < counts.size();) {
    std::size_t end = i + 1;
    while (end < counts.size() && counts[end] == counts[i]) ++end;
    const std::size_t run = end - i;
    // A run costs two numbers, as many as two single blocks, so it pays only from three on.
    if (run >= kShortestRun) {
      appendLeb128(std::uint64_t{run} << 1 | 1, packed);
      appendLeb128(counts[i], packed);
    } else {
      // Widened before the shift, or a count of 2^31 or more would lose its top bit.
      for (std::size_t k = i; k < end; ++k) appendLeb128(std::uint64_t{counts[k]} << 1, packed);
    }
    i = end;
  }
  return base64(packed);
}

bool isUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8Length(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string jsonString(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8Length(text, i);
    if (length == 0) {
      out += "\\ufffd";
      // Steps over one byte only, so that a valid character right after a bad byte is still kept;
      // each bad byte gets its own replacement.
      ++i;
      continue;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (length > 1) {
      out.append(text.substr(i, length));
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&' || c == 0x7F) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
    i += length;
  }
  return out + "\"";
}

// The step without an upper end, stored as 0, is written as null. The packed counts go between
// plain quotes without jsonString, since base64 has no character that JSON or HTML would need
// escaped.
std::string mapPageJson(const MapPageData& data) {
  std::string steps;
  for (const ColourStep& step : colourScale()) {
    if (!steps.empty()) steps += ",";
    steps += "{\"least\":" + jsonNumber(step.least) +
             ",\"most\":" + (step.most == 0 ? std::string("null") : jsonNumber(step.most)) +
             ",\"colour\":" + jsonString(hexColour(step.colour)) +
             ",\"hatch\":" + jsonString(hexColour(step.hatch)) + "}";
  }
  std::string rectangles;
  for (const Rectangle& r : data.rectangles) {
    if (!rectangles.empty()) rectangles += ",";
    rectangles += "[" + jsonNumber(r.StartX) + "," + jsonNumber(r.StartY) + "," +
                  jsonNumber(r.EndX) + "," + jsonNumber(r.EndY) + "]";
  }
  return "{\"format\":" + jsonNumber(kDataFormat) +
         ",\n\"directory\":" + jsonString(data.directory) +
         ",\"directoryExact\":" + (isUtf8(data.directory) ? "true" : "false") +
         ",\"quoting\":" + jsonString(data.quoting == Quoting::kWindows ? "windows" : "posix") +
         ",\n\"mapid\":" + jsonString(data.mapid) +
         ",\"mapidExact\":" + (isUtf8(data.mapid) ? "true" : "false") +
         ",\n\"keepOnly\":" + (data.keepOnly ? "true" : "false") +
         ",\"offMap\":{\"map\":" + jsonNumber(data.mapEntriesOffMap) +
         ",\"sta\":" + jsonNumber(data.staEntriesOffMap) + "}" +
         ",\n\"columns\":" + jsonNumber(data.map.XBlock) +
         ",\"rows\":" + jsonNumber(data.map.YBlock) +
         ",\"cellsPerBlock\":" + jsonNumber(kCellsPerBlock) +
         ",\"gridBlocks\":" + jsonNumber(kPictureGridBlocks) + ",\n\"colours\":{" +
         colourEntry("background", kPictureBackground) + "," + colourEntry("grid", kPictureGrid) +
         "," + colourEntry("outline", kPictureOutline) + "},\n\"steps\":[" + steps +
         "],\n\"rectangles\":[" + rectangles + "],\n\"mapEntries\":\"" +
         packBlockCounts(data.entries.map) + "\",\n\"staEntries\":\"" +
         packBlockCounts(data.entries.sta) + "\"}";
}

std::string mapPage(const MapPageData& data) {
  const std::string_view page(reinterpret_cast<const char*>(kMapPageTemplate),
                              kMapPageTemplateSize);
  // Sought before the data goes in, so the same text inside a directory name or mapid cannot be
  // taken for the marker. The cut relies on the template holding it.
  const std::size_t marker = page.find(kDataMarker);
  std::string out(page.substr(0, marker));
  out += mapPageJson(data);
  out.append(page.substr(marker + kDataMarker.size()));
  return out;
}

}  // namespace tazmel
