// What the web site's pages and answers read: the chain state and the transparent pool, loaded as
// the node loads them, and kept between requests only while their files stay the same files.
#pragma once
#include <memory>
#include <optional>
#include <vector>

#include "node/records/block.hpp"
#include "node/records/mempool_tx.hpp"

namespace corvane {

struct ViewData {
  std::shared_ptr<const ChainState> state;
  std::shared_ptr<const std::vector<MempoolTx>> pool;
};

// Blocking (runs on the blocking pool). A file is read again as soon as its identity, size,
// modification or change time differ from the read kept, and always while it changed in the last
// two seconds, since a coarse file clock could hide a second write within one tick.
std::shared_ptr<const ChainState> load_state_view();
std::shared_ptr<const std::vector<MempoolTx>> load_pool_view();
ViewData load_view_data();

// The reads kept, when both files are still the ones read: only the files' metadata is looked at,
// so a request can take them without a trip to the blocking pool.
std::optional<ViewData> kept_view_data();
std::shared_ptr<const std::vector<MempoolTx>> kept_pool_view();

}  // namespace corvane
