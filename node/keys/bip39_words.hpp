// The standard BIP-39 English word list (2,048 words), compiled into the program so a
// wallet never depends on the source tree at run time.
#pragma once
#include <optional>
#include <span>
#include <string_view>

namespace corvane {

// The list file exactly as shipped (one word per line, each followed by a line break).
std::string_view bip39_list_bytes();
// The 2,048 words in list order.
std::span<const std::string_view> bip39_words();
// Index 0 to 2,047 of an exact (case-sensitive) word, or nothing.
std::optional<int> bip39_index(std::string_view word);

}  // namespace corvane
