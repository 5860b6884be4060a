// The byte-exact texts under tests/golden/, shared by the tests of every folder.
#pragma once
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace golden_texts {

// Joined as a path: the text sum of the folder and the name trips a false array-bounds warning
// of g++ 12 for some folder lengths.
inline std::filesystem::path path(const std::string& name) {
  return std::filesystem::path(ZPHR_GOLDEN_DIR) / name;
}

inline std::string read(const std::string& name) {
  std::ifstream in(path(name), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace golden_texts
