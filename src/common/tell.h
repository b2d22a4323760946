// How a run tells the user something while it goes on.
#pragma once

#include <functional>
#include <string>

namespace tazmel {

// Receives a line for the user (without the "tazmel: " prefix) while the run goes on.
using Tell = std::function<void(const std::string& line)>;

}  // namespace tazmel
