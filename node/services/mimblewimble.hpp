// Menu entry O: a MimbleWimble presentation over a small set of outputs held in memory for one
// visit (hash-based commitment and range-proof labels), its summary box and a cut-through over a
// list of transactions. Nothing is read from or written to the chain, a file or the network.
#pragma once
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace corvane {

struct MwOutput {
  std::string commitment;   // "commit_" and 64 hex digits
  std::string range_proof;  // "rp_" and 64 hex digits, a function of the amount alone
  bool spent = false;
};

struct MwState {
  std::vector<MwOutput> outputs;
  std::uint64_t total = 0;
};

struct MwTransaction {
  std::vector<std::string> inputs;  // commitments spent
  std::vector<MwOutput> outputs;
  std::string kernel_excess;
  std::string kernel_signature;
  std::string offset;
  std::uint64_t fee = 0;
};

void mimblewimble_commitments(MwState& state, std::uint64_t amount);
void mimblewimble_banner(std::ostream& out, const MwState& state);
// Removes the outputs spent by any transaction of the list, then the transactions left without
// outputs; answers how many transactions went.
std::uint64_t mimblewimble_cut_through(std::ostream& out, std::vector<MwTransaction>& transactions);
void retain_unknown_items(std::vector<MwOutput>& outputs, const std::vector<std::string>& spent);

void run_mimblewimble_entry(std::ostream& out);

}  // namespace corvane
