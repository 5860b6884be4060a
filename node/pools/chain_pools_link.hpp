// Connects the chain's reconciliation and reorganisation steps to the two file-backed pools.
#pragma once

namespace corvane {

// Registers the transparent and confidential pools with the chain (set_chain_pools).
void install_chain_pools();

}  // namespace corvane
