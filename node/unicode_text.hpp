// Unicode handling for typed texts: UTF-8 checks, splitting and trimming at White_Space
// characters, and full lower-casing.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

bool is_white_space(char32_t cp);
bool valid_utf8(std::string_view s);
std::string_view trim_white_space(std::string_view s);
// Runs of white space and white space at either end give no empty words.
std::vector<std::string> split_white_space(std::string_view s);
// Bytes that are not valid UTF-8 are kept as they are.
std::string unicode_lowercase(std::string_view word);

}  // namespace corvane
