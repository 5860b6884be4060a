// The program's facts for the page's information screen.
#pragma once
#include <string>
#include <string_view>

namespace nimbo {

inline constexpr std::string_view kAppVersion = "0.1.5";

// The engine's commit for display: trimmed, cut to its first 10 bytes (the whole trimmed text
// when the cut would split a character).
std::string engine_commit_text(std::string_view raw);
// The commit as compiled in: 40 hexadecimal digits and a line break.
std::string_view engine_commit_raw();

}  // namespace nimbo
