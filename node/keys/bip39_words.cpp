/*
 * Embeds the word list in the read-only data and serves it as raw bytes, as an indexed table and
 * through a reverse lookup. The table is cut from the bytes on first use and shared from then on.
 * Its entries are views into the embedded bytes, so no word is copied and the views hold for the
 * life of the process.
 */
#include "node/keys/bip39_words.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

// The list file is pulled in at build time by the assembler.
asm(".section .rodata\n"
    ".global zphr_bip39_english_begin\n"
    ".global zphr_bip39_english_end\n"
    "zphr_bip39_english_begin:\n"
    ".incbin \"" ZPHR_DATA_DIR "/bip39-english.txt\"\n"
    "zphr_bip39_english_end:\n"
    ".previous\n");

extern "C" const char zphr_bip39_english_begin[];
extern "C" const char zphr_bip39_english_end[];

namespace corvane {
namespace {

struct WordList {
  std::array<std::string_view, 2048> words;
};

// The function-local static makes the split run once, even when several threads ask first
// together.
const WordList& word_list() {
  static const WordList list = [] {
    WordList out;
    std::string_view all = bip39_list_bytes();
    std::size_t n = 0;
    while (!all.empty() && n < out.words.size()) {
      std::size_t nl = all.find('\n');
      // A last word without a line break still counts; the min below then keeps remove_prefix
      // within the text.
      if (nl == std::string_view::npos) nl = all.size();
      out.words[n++] = all.substr(0, nl);
      all.remove_prefix(std::min(all.size(), nl + 1));
    }
    // Too few words and leftover text both end the process, because a shifted list would turn the
    // same indexes into other words.
    if (n != out.words.size() || !all.empty()) {
      std::fputs("liste de mots BIP-39 corrompue\n", stderr);
      std::abort();
    }
    return out;
  }();
  return list;
}

}  // namespace

std::string_view bip39_list_bytes() {
  return std::string_view(zphr_bip39_english_begin,
                          static_cast<std::size_t>(zphr_bip39_english_end - zphr_bip39_english_begin));
}

std::span<const std::string_view> bip39_words() { return word_list().words; }

std::optional<int> bip39_index(std::string_view word) {
  const auto& w = word_list().words;
  // The list is in byte order, so a binary search finds exact words.
  auto it = std::lower_bound(w.begin(), w.end(), word);
  if (it == w.end() || *it != word) return std::nullopt;
  return static_cast<int>(it - w.begin());
}

}  // namespace corvane
