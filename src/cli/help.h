// What --help prints.
#pragma once

#include <string>

namespace tazmel {

std::string helpText();

}  // namespace tazmel
