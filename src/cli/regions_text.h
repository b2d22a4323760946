// A regions file's bytes as the text they stand for, whichever way Windows editors save it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "error.h"

namespace tazmel {

// Puts up to `room` bytes of a file into `into`: how many, 0 at its end.
using ReadSome = std::function<Result<std::size_t>(char* into, std::size_t room)>;

// The text of what `read` gives, as UTF-8: UTF-8 with or without a byte order mark (which goes),
// or UTF-16 of either byte order after its mark (as PowerShell 5.1's `>` and Out-File write).
// Other 8-bit text passes unchanged, as numbers are ASCII in every code page. Bytes that no text
// holds (a zero byte or character, half a UTF-16 unit, a lone surrogate) fail with one line
// that names `source`.
ReadSome decodedText(ReadSome read, std::string source);

}  // namespace tazmel
