// The tool's text is UTF-8; the system's wide functions take UTF-16.
#pragma once

#include <string>

namespace tazmel {

std::wstring widen(const std::string& text);
std::string narrow(const std::wstring& text);
// `path` from the root, by its text alone; empty when the system cannot make it so.
std::wstring fullPath(const std::wstring& path);

}  // namespace tazmel
