// The web site's HTML: the tabbed explorer page rendered from the chain state and the transparent
// pool, and the two fixed pages (the mobile wallet and the join instructions).
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "node/records/block.hpp"
#include "node/records/mempool_tx.hpp"

namespace corvane {

// Text made safe for HTML content and quoted attribute values: & < > " ' as character references.
std::string html_escape(std::string_view text);
// The first `n` bytes (down to a character start) and "..." when the text is at least n + 1 bytes.
std::string shortened(std::string_view text, std::size_t n);

std::string explorer_page(const ChainState& state, const std::vector<MempoolTx>& pool);
const std::string& app_page();
const std::string& join_page();

}  // namespace corvane
