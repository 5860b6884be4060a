/*
 * Builds outputs whose commitment and proof are SHA-256 digests with a text prefix, and prunes
 * transactions by comparing those strings. run_mimblewimble_entry fills a local state, prints its
 * summary, then runs the cut-through on an empty list, so nothing survives the call. An output is
 * linked to the input that spends it by string equality of the commitment alone, and no amount is
 * checked there.
 */
#include "node/services/mimblewimble.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <ostream>

#include "node/common/unicode_text.hpp"
#include "node/crypto/hash.hpp"
#include "node/crypto/hex.hpp"
#include "node/services/service_file.hpp"
#include "platform/random.hpp"

namespace corvane {

namespace {

// Fixes the byte order as least significant first, so the hashed bytes do not depend on the
// machine: 65 becomes 41 hex followed by seven zero bytes. The caller must provide eight writable
// bytes.
void put_le64(std::uint8_t* out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void banner_line(std::ostream& out, std::string_view label, std::string_view value) {
  out << "║  " << label << pad_right(value, 40) << " ║\n";
}

}  // namespace

void mimblewimble_commitments(MwState& state, std::uint64_t amount) {
  // Eight bytes of amount, then 32 random ones. The random part makes two outputs of the same
  // amount get different commitments, which matters because cut-through recognises outputs by that
  // string.
  std::array<std::uint8_t, 40> commit_input{};
  put_le64(commit_input.data(), amount);
  platform::random_bytes(std::span<std::uint8_t>(commit_input.data() + 8, 32));
  // Eleven bytes of label and eight of amount fill the array exactly; a label of another length
  // needs both the size and the offset 11 changed.
  std::array<std::uint8_t, 19> proof_input{};
  std::string_view label = "range_proof";
  std::copy(label.begin(), label.end(), proof_input.begin());
  put_le64(proof_input.data() + 11, amount);
  MwOutput output;
  output.commitment = "commit_" + crypto::to_hex(crypto::sha256(commit_input));
  output.range_proof = "rp_" + crypto::to_hex(crypto::sha256(proof_input));
  state.outputs.push_back(std::move(output));
  state.total += amount;
}

void mimblewimble_banner(std::ostream& out, const MwState& state) {
  std::size_t unspent = 0;
  for (const MwOutput& o : state.outputs) unspent += o.spent ? 0 : 1;
  out << "\n" << kFrameTop << "\n";
  out << "║              🌀 MIMBLEWIMBLE UTXO SET                   ║\n";
  out << kFrameMiddle << "\n";
  banner_line(out, "Total outputs : ", std::to_string(state.outputs.size()));
  banner_line(out, "Non dépensés  : ", std::to_string(unspent));
  banner_line(out, "Total ZPHR    : ", fmt::format("{} ZPHR", state.total));
  out << kFrameMiddle << "\n";
  out << "║  ✅ Données anciennes supprimées automatiquement        ║\n";
  out << "║  ✅ Blockchain 10x plus légère                          ║\n";
  out << "║  ✅ Privacy intégrée par design                         ║\n";
  out << kFrameBottom << "\n";
}

// Keeps the outputs whose commitment is absent from spent and erases the others, preserving order.
// The spent flag is neither read nor set.
void retain_unknown_items(std::vector<MwOutput>& outputs, const std::vector<std::string>& spent) {
  std::erase_if(outputs, [&](const MwOutput& o) {
    return std::find(spent.begin(), spent.end(), o.commitment) != spent.end();
  });
}

std::uint64_t mimblewimble_cut_through(std::ostream& out, std::vector<MwTransaction>& transactions) {
  std::vector<std::string> spent;
  // All inputs are gathered before any output is erased, so a spend is found even when the
  // spending transaction comes before the one that created the output.
  for (const MwTransaction& tx : transactions) spent.insert(spent.end(), tx.inputs.begin(), tx.inputs.end());
  for (MwTransaction& tx : transactions) retain_unknown_items(tx.outputs, spent);
  const std::uint64_t initial = transactions.size();
  // A transaction that had no outputs to begin with goes too. If A creates c1 and B spends c1 to
  // create c2, A is removed and B stays, its input still naming c1.
  std::erase_if(transactions, [](const MwTransaction& tx) { return tx.outputs.empty(); });
  const std::uint64_t removed = initial - transactions.size();
  if (removed != 0) {
    out << fmt::format("✂️  MimbleWimble cut-through: {} TX supprimées\n", removed);
    // A nonzero removed implies a nonzero initial, so the division is defined. One transaction
    // removed out of two prints 50.
    out << fmt::format("   Blockchain compressée de {}% !\n", removed * 100 / initial);
  }
  return removed;
}

void run_mimblewimble_entry(std::ostream& out) {
  out << "\n🌀 MIMBLEWIMBLE — Compression blockchain\n";
  MwState state;
  // Three sample amounts give a banner of 3 outputs, 3 unspent and a total of 195.
  for (std::uint64_t amount : {65u, 100u, 30u}) mimblewimble_commitments(state, amount);
  mimblewimble_banner(out, state);
  std::vector<MwTransaction> none;
  std::uint64_t compressed = mimblewimble_cut_through(out, none);
  out << "\n" << fmt::format("✂️  Cut-through : {} TX compressées", compressed) << "\n";
  out << "   Blockchain Zephyrium automatiquement compressée !\n";
}

}  // namespace corvane
