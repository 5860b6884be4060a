// Wallet files as found on disk, every format. Inputs that would make the reader pay a costly
// key derivation (v3, v4 above the smallest costs) are passed over to keep the runs fast; costs
// out of bounds are still read, since they are refused before any derivation.
#include <cstddef>
#include <cstdint>
#include <span>

#include "node/wallet/wallet_file.hpp"

namespace {

std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> file(data, size);
  const corvane::WalletFormat format = corvane::wallet_file_format(file);
  if (format == corvane::WalletFormat::v3) return 0;
  if (format == corvane::WalletFormat::v4 && size >= corvane::kWalletV4MinSize) {
    const corvane::Argon2Costs costs{u32_at(file, 6), u32_at(file, 10), u32_at(file, 14)};
    if (corvane::wallet_costs_accepted(costs) && (costs.memory_kib > 8192 || costs.passes > 1)) return 0;
  }
  // The passwords of the seed files, so that the seeds reach the record reader.
  for (std::string_view password : {"ancien-v1-password", "ancien-v2-password", "mot de passe été"}) {
    if (auto w = corvane::decrypt_legacy_wallet(file, password)) {
      if (w->format != format) __builtin_trap();
    }
    if (format == corvane::WalletFormat::v4) break;  // one derivation per input is enough
  }
  return 0;
}
