// Rendering of user-supplied text inside one-line messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tazmel {

// 'text' in single quotes, with control bytes, quotes and backslashes escaped so that
// the message stays on one line and is unambiguous. A backslash stays as typed where it
// separates names, as no name holds one there.
std::string quote(std::string_view text);

// Whether a backslash separates the names of a path on this system (Windows); each system's side
// of the platform says.
bool backslashSeparatesNames();

// The columns that a terminal gives UTF-8 text: two for a wide character (CJK, Hangul, fullwidth
// forms, most emoji), none for a combining mark or a zero-width one, one for anything else, a
// byte that is not UTF-8 included.
std::size_t displayWidth(std::string_view text);

// "1 byte", "2 bytes": a count and its noun, singular for one.
// "a", "a and b", "a, b and c".
std::string listedInWords(const std::vector<std::string>& items);

std::string counted(std::int64_t count, const std::string& one, const std::string& many);
std::string counted(std::int64_t count, const std::string& noun);

// 'text' as a shell reads it back unchanged: in single quotes, each ' written as '\''.
std::string shellQuote(std::string_view text);
// "text", as cmd.exe and PowerShell pass a name on and the program reads it back: Windows names
// hold no '"', and backslashes at the end are doubled.
std::string windowsQuote(std::string_view text);

}  // namespace tazmel
