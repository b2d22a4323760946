// A digest of a file's bytes: it tells an edit from the file as it was where size and
// modification time cannot, as on file systems that keep times in whole seconds.
#pragma once

#include <cstdint>
#include <string>

#include "error.h"
#include "files.h"

namespace tazmel {

// Of every byte of `file`, from its start to its end; `shown` names it in messages.
Result<std::uint64_t> contentDigest(const FileHandle& file, const std::string& shown);

}  // namespace tazmel
