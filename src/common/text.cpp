/*
 * Measures text for terminals and words it for messages and command lines. displayWidth() decodes
 * UTF-8 by hand, one sequence at a time, and looks each code point up in the two range tables
 * above it. The quoting functions differ in their reader: quote() escapes for a person reading one
 * line, while shellQuote() and windowsQuote() keep the text intact for a program to read back.
 * Nothing here holds state between calls.
 */
#include "text.h"

#include <cstdio>

namespace tazmel {

namespace {

struct CodeRange {
  char32_t first, last;
};

// Unicode's East Asian Wide and Fullwidth characters, as terminals draw them.
constexpr CodeRange kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
    {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
    {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
    {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4},
    {0x17000, 0x18CFF}, {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F251}, {0x1F300, 0x1F320},
    {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393}, {0x1F3A0, 0x1F3CA},
    {0x1F3CF, 0x1F3D3}, {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4}, {0x1F3F8, 0x1F43E},
    {0x1F440, 0x1F440}, {0x1F442, 0x1F4FC}, {0x1F4FF, 0x1F53D}, {0x1F54B, 0x1F54E},
    {0x1F550, 0x1F567}, {0x1F57A, 0x1F57A}, {0x1F595, 0x1F596}, {0x1F5A4, 0x1F5A4},
    {0x1F5FB, 0x1F64F}, {0x1F680, 0x1F6C5}, {0x1F6CC, 0x1F6CC}, {0x1F6D0, 0x1F6D2},
    {0x1F6D5, 0x1F6D7}, {0x1F6EB, 0x1F6EC}, {0x1F6F4, 0x1F6FC}, {0x1F7E0, 0x1F7EB},
    {0x1F90C, 0x1F93A}, {0x1F93C, 0x1F945}, {0x1F947, 0x1F9FF}, {0x1FA70, 0x1FAFF},
    {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

// Marks that join the character before them, and characters of no width.
constexpr CodeRange kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1160, 0x11FF}, {0x1AB0, 0x1AFF},
    {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x2060, 0x2064}, {0x20D0, 0x20FF}, {0x302A, 0x302D},
    {0x3099, 0x309A}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

// Both bounds are inclusive, so a single character is written as a range with equal ends. The scan
// is linear and does not rely on the order of the table.
template <std::size_t N>
bool within(const CodeRange (&ranges)[N], char32_t code) {
  for (const CodeRange& range : ranges) {
    if (code >= range.first && code <= range.last) return true;
  }
  return false;
}

}  // namespace

std::size_t displayWidth(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // A length of 0 marks a byte that cannot start a character: 0x80 to 0xBF only continue one,
    // 0xC0 and 0xC1 could only start overlong forms, and 0xF5 upwards would pass 0x10FFFF.
    const std::size_t length = lead < 0x80                   ? 1
                               : lead >= 0xF0 && lead < 0xF5 ? 4
                               : lead >= 0xE0 && lead < 0xF0 ? 3
                               : lead >= 0xC2 && lead < 0xE0 ? 2
                                                             : 0;
    // Keeps the payload bits of the lead byte. A length of 0 also takes the last mask, but `whole`
    // is then false and the code goes unused.
    char32_t code = length == 1   ? lead
                    : length == 2 ? lead & 0x1F
                    : length == 3 ? lead & 0x0F
                                  : lead & 0x07;
    // The length is checked against the end first, so the loop below never reads past the text.
    bool whole = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; whole && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      whole = (next & 0xC0) == 0x80;
      // Each continuation byte adds six bits: E4 B8 AD goes from 0x4 to 0x138 to 0x4E2D, which is
      // in kWide and takes two columns.
      code = code << 6 | (next & 0x3F);
    }
    // Overlong forms, surrogates and code points past Unicode's are no UTF-8 either.
    const char32_t least = length == 4 ? 0x10000 : length == 3 ? 0x800 : length == 2 ? 0x80 : 0;
    whole = whole && code >= least && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
    if (!whole) {  // a byte that is not UTF-8 shows as one replacement character
      ++width;
      // Only the one byte is skipped, so a valid character right after it is still found. A
      // sequence cut short counts once per byte: E4 B8 at the end of the text takes two columns.
      ++i;
      continue;
    }
    // Zero width must be tested first, because the tables overlap: 0x302A to 0x302D and 0x3099 to
    // 0x309A also lie inside ranges of kWide.
    width += within(kZeroWidth, code) ? 0 : within(kWide, code) ? 2 : 1;
    i += length;
  }
  return width;
}

std::string listedInWords(const std::vector<std::string>& items) {
  std::string listed;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The separator goes before its item. The first item is tested before the last, so a list of
    // one gets no " and "; an empty list gives an empty string.
    listed += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
  }
  return listed;
}

// Only exactly 1 takes the singular; 0 and negative counts take `many`.
std::string counted(std::int64_t count, const std::string& one, const std::string& many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Forms the plural with a bare "s", so a noun such as "entry" needs the overload that takes both
// forms.
std::string counted(std::int64_t count, const std::string& noun) {
  return counted(count, noun, noun + "s");
}

std::string quote(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control bytes below.
    // As unsigned values they are copied unchanged, which keeps UTF-8 text readable.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\n':
        quoted += "\\n";
        break;
      case '\t':
        quoted += "\\t";
        break;
      case '\r':
        quoted += "\\r";
        break;
      case '\\':
        quoted += backslashSeparatesNames() ? "\\" : "\\\\";
        break;
      case '\'':
        quoted += "\\'";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          // Room for the backslash, the x, two hex digits and the final NUL: byte 0x1b becomes
          // \x1b.
          char escaped[5];
          std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
          quoted += escaped;
        } else {
          quoted += c;
        }
    }
  }
  quoted += "'";
  return quoted;
}

std::string shellQuote(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      // Closes the quotes, adds an escaped quote and opens them again, as nothing can be escaped
      // inside single quotes: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string windowsQuote(std::string_view text) {
  // Backslashes before the closing quote are doubled, or the last would escape it.
  std::size_t trailing = 0;
  while (trailing < text.size() && text[text.size() - 1 - trailing] == '\\') ++trailing;
  return "\"" + std::string(text) + std::string(trailing, '\\') + "\"";
}

}  // namespace tazmel
