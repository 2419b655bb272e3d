// Paths are UTF-8 text inside the program. A std::filesystem::path made from
// a plain std::string reads it in the C library's narrow encoding, which on
// Windows is not UTF-8 (MinGW converts byte by byte), so a folder named
// "José" would come out as another name; .string() converts back a third
// way. Every conversion between the program's text and a path goes through
// this pair, on every system.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace common {

// The path named by UTF-8 text.
std::filesystem::path PathFromUtf8(std::string_view utf8);
// A path's name as UTF-8 text.
std::string Utf8FromPath(const std::filesystem::path& path);

}  // namespace common
