// The console explorer's views: the chain summary box, the block table, one block and one
// transaction in detail, the wallet menu's block explorer box, the time and identifier formatters
// and the explorer's error texts. Each view is built as text (so it can be checked byte for byte)
// and printed by its caller; texts that came from a peer or a file are printed terminal-safe.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "node/chain/block_store.hpp"
#include "node/json/record.hpp"
#include "node/records/block.hpp"
#include "node/records/messages.hpp"

namespace corvane {

// Now, for the ages: Unix milliseconds (0 before 1970).
json::u128 unix_now_ms();

// "jamais" for 0; "il y a {}s", "{} min", "{} h", "{} j" below 60 s, 3,600 s, 86,400 s, beyond.
std::string relative_time(std::uint64_t unix_secs, std::uint64_t now_secs);
// "" for 0; "il y a {} s", "{} min", "{} h", "{} j" below 2 min, 2 h, 48 h, beyond.
std::string relative_age_ms(json::u128 ms, json::u128 now_ms);
// "%Y-%m-%d %H:%M:%S +hh:mm" in the local time zone; "-" for 0 or a time past year 9999.
std::string local_time_text(json::u128 ms);
// At most 16 bytes, cut at a character boundary, then "…" when anything was cut.
std::string abbreviate(std::string_view text);

std::string chain_summary_text(const ChainSummary& summary, std::string_view label, json::u128 now_ms);
std::string block_table_header();
std::string block_row(const MinedBlock& block);
std::string block_detail_text(const MinedBlock& block, json::u128 now_ms);
std::string tx_detail_text(const TxLookup& lookup);
// The two lines of a failed explorer read (standard error; the command then ends with status 1).
std::string explorer_fail_text(std::string_view error);
// The wallet menu's box: the chain state's height, the blocks in memory and the last five blocks.
// Holds the chain lock while the chain state is loaded and the text built.
std::string block_explorer_text(SharedChain& chain);

// The same views on standard output, aged against the system clock.
void print_chain_summary(const ChainSummary& summary, std::string_view label);
void print_block_table_header();
void print_block_rows(const MinedBlock& block);
void print_block_detail(const MinedBlock& block);
void print_tx_detail(const TxLookup& lookup);
void show_block_explorer(SharedChain& chain);

}  // namespace corvane
