// The tool's text is UTF-8; the system's wide functions take UTF-16.
#pragma once

#include <string>

namespace tazmel {

std::wstring widen(const std::string& text);
std::string narrow(const std::wstring& text);

}  // namespace tazmel
