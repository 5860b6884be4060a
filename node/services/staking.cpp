/*
 * Moves coins between the wallet's in-memory balance and two lists, stakes and masternodes, each
 * kept in its own file. Every operation takes the loaded list and the balance by reference, checks
 * its conditions first, then changes both and saves the list; a refusal leaves both as they were.
 * Records are never erased: a withdrawal or deactivation only changes their state, and searches
 * skip the closed ones. The balance itself is not written here, while locked_in_services derives
 * from the files how much is currently held out of it.
 */
#include "node/services/staking.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <ostream>

#include "node/common/settings.hpp"
#include "node/common/unicode_text.hpp"
#include "platform/random.hpp"

namespace corvane {

namespace {

constexpr std::string_view kStakeSimulation =
    "   ⚠️  Simulation : le montant staké reste hors du solde tant que le stake est actif ; aucune "
    "transaction n'est envoyée au réseau.";
constexpr std::string_view kCollateralSimulation =
    "   ⚠️  Simulation : le collatéral reste hors du solde tant que le masternode est actif ; aucune "
    "transaction n'est envoyée au réseau.";

// A double turned into whole coins: NaN and negatives give 0, too large gives the largest count.
std::uint64_t saturating_u64(double v) {
  // Written as a negated comparison because every comparison with NaN is false, so NaN lands here
  // together with zero and the negatives.
  if (!(v > 0)) return 0;
  // The constant is 2^64, which a double holds exactly, unlike the largest 64-bit count.
  // Converting a value at or above it to an integer would be undefined behaviour.
  if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

// Callers must make sure that now is before unlock_time, as a negative difference would turn into
// a huge unsigned number. Days are truncated: 86'399 seconds left are shown as 0 days.
std::uint64_t whole_days_left(std::int64_t unlock_time, std::int64_t now) {
  return static_cast<std::uint64_t>((unlock_time - now) / 86'400);
}

std::uint64_t days_since(std::int64_t since, std::int64_t now) {
  std::int64_t d = (now - since) / 86'400;
  // A start time in the future, as after the clock was set back, counts as 0 days.
  return d < 0 ? 0 : static_cast<std::uint64_t>(d);
}

// The width complements the label: labels of 15 columns go with 40 and labels of 13 with 42, so
// that with the two leading spaces and the closing one each row fills the 58 bars.
void box_line(std::ostream& out, std::string_view label, std::string_view value, std::size_t width) {
  out << "║  " << label << pad_right(value, width) << " ║\n";
}

}  // namespace

std::filesystem::path stakes_path() {
  return data_dir() / "zephyrium_stakes.json";
}
std::filesystem::path masternodes_path() {
  return data_dir() / "zephyrium_masternodes.json";
}

std::vector<Stake> load_stakes() {
  // A missing file and one that does not parse both give an empty list. In the second case the
  // next save moves the old file aside before writing.
  return load_service_value<std::vector<Stake>>(stakes_path()).value_or(std::vector<Stake>{});
}
std::vector<Masternode> load_masternodes() {
  return load_service_value<std::vector<Masternode>>(masternodes_path()).value_or(std::vector<Masternode>{});
}
std::optional<std::filesystem::path> save_stakes(const std::vector<Stake>& stakes) {
  return save_service_value(stakes_path(), stakes, false);
}
std::optional<std::filesystem::path> save_masternodes(const std::vector<Masternode>& nodes) {
  return save_service_value(masternodes_path(), nodes, false);
}

// Reads both files anew at each call, so it reflects what was last saved and not a list some
// caller is still changing.
std::uint64_t locked_in_services(const std::string& address) {
  std::uint64_t locked = 0;
  // Stops at the largest count, so amounts read from the files cannot wrap the sum to a small
  // value.
  auto add = [&locked](std::uint64_t v) {
    locked = locked > std::numeric_limits<std::uint64_t>::max() - v ? std::numeric_limits<std::uint64_t>::max()
                                                                     : locked + v;
  };
  // Stakes count until they are withdrawn, even past their unlock time.
  for (const Stake& s : load_stakes())
    if (s.active && s.address == address) add(s.amount);
  // Only active masternodes count; a deactivated one remains in the file but holds nothing.
  for (const Masternode& m : load_masternodes())
    if (m.status == MasternodeStatus::Active && m.owner == address) add(m.collateral);
  return locked;
}

// Total accrued since the stake was locked, whatever has been paid. It is simple interest with
// fractional days: at a daily rate of 0.001, 1000 coins over 2.5 days give 2.5, truncated to 2. As
// each call starts again from locked_since, the fraction cut off now is still counted later. A
// clock earlier than locked_since gives a negative product and hence 0.
std::uint64_t stake_accrual(const Stake& stake, std::int64_t now) {
  double elapsed_days = static_cast<double>(now - stake.locked_since) / 86'400.0;
  return saturating_u64((static_cast<double>(stake.amount) * STAKE_DAILY_RATE) * elapsed_days);
}

std::uint64_t stake_unpaid(const Stake& stake, std::int64_t now) {
  std::uint64_t accrued = stake_accrual(stake, now);
  // With 10 accrued and 7 already paid, 3 remain. If the clock moved back and accrued is below
  // rewards, the comparison gives 0 where the unsigned subtraction would wrap.
  return accrued > stake.rewards ? accrued - stake.rewards : 0;
}

bool stake_create(std::ostream& out, std::vector<Stake>& stakes, const std::string& address,
                  std::uint64_t amount, std::uint64_t& balance) {
  // Comes before the minimum, so an amount that is both too large for the balance and below the
  // minimum is reported as insufficient balance. It also guarantees that the subtraction below
  // cannot wrap.
  if (balance < amount) {
    out << fmt::format("❌ Solde insuffisant ({} ZPHR disponible)\n", balance);
    return false;
  }
  if (amount < STAKE_MINIMUM) {
    out << fmt::format("❌ Minimum {} ZPHR requis pour staker\n", STAKE_MINIMUM);
    return false;
  }
  balance -= amount;
  const std::int64_t now = service_now();
  // Both dates derive from the same reading, so the lock lasts exactly STAKE_LOCK_SECONDS. The
  // reward counter starts at 0, meaning nothing paid yet.
  stakes.push_back(Stake{address, amount, now, now + STAKE_LOCK_SECONDS, 0, true});
  tell_kept_aside(out, save_stakes(stakes));
  out << fmt::format("✅ {} ZPHR stakés avec succès !\n", amount);
  out << fmt::format("   APY        : {}%\n", STAKE_APY);
  out << "   Unlock dans : 30 jours\n";
  out << "   Récompenses : calculées quotidiennement\n";
  return true;
}

// Each claim records in `rewards` what the stake has paid so far, so the same days are never paid
// twice: a later claim or the withdrawal pays only what accrued beyond it.
std::uint64_t stake_claim_rewards(std::ostream& out, std::vector<Stake>& stakes, const std::string& address,
                                  std::uint64_t& balance) {
  // One reading for all stakes, so they accrue up to the same second.
  const std::int64_t now = service_now();
  std::uint64_t sum = 0;
  for (Stake& s : stakes) {
    // Every active stake of the address takes part, locked or not: claiming does not wait for the
    // unlock time.
    if (s.address != address || !s.active) continue;
    std::uint64_t unpaid = stake_unpaid(s, now);
    if (unpaid == 0) continue;
    // Cannot overflow: unpaid is accrued minus rewards, so the result is exactly the accrued
    // amount.
    s.rewards += unpaid;
    sum = sum > std::numeric_limits<std::uint64_t>::max() - unpaid ? std::numeric_limits<std::uint64_t>::max()
                                                                   : sum + unpaid;
  }
  // Nothing was changed in this case, so the file is not rewritten. Less than one whole coin
  // accrued beyond the last payment also ends here and stays claimable later.
  if (sum == 0) {
    out << "   Aucune récompense disponible\n";
    return 0;
  }
  balance = balance > std::numeric_limits<std::uint64_t>::max() - sum
                ? std::numeric_limits<std::uint64_t>::max()
                : balance + sum;
  tell_kept_aside(out, save_stakes(stakes));
  out << fmt::format("✅ {} ZPHR de récompenses réclamées !\n", sum);
  return sum;
}

bool stake_withdraw(std::ostream& out, std::vector<Stake>& stakes, const std::string& address,
                    std::uint64_t& balance) {
  // Takes the first active stake in list order, which is the oldest as new ones are appended. Each
  // call closes at most one stake, and only this one's unlock time is examined.
  Stake* stake = nullptr;
  for (Stake& s : stakes) {
    if (s.address == address && s.active) {
      stake = &s;
      break;
    }
  }
  if (!stake) {
    out << "❌ Aucun stake actif trouvé\n";
    return false;
  }
  const std::int64_t now = service_now();
  // At unlock_time itself the withdrawal is allowed. This test also meets the precondition of
  // whole_days_left.
  if (now < stake->unlock_time) {
    out << fmt::format("❌ Stake verrouillé encore {} jours\n", whole_days_left(stake->unlock_time, now));
    return false;
  }
  // Must be computed before rewards is raised below; afterwards the same call would give 0.
  std::uint64_t paid = stake_unpaid(*stake, now);
  stake->active = false;
  // Leaves the closed record with everything it ever paid, which stake_info shows for an inactive
  // stake.
  stake->rewards += paid;
  // Only the rest is added to the capital. For 1000 coins with 30 accrued and 20 claimed earlier,
  // paid is 10 and total is 1010.
  std::uint64_t total = stake->amount > std::numeric_limits<std::uint64_t>::max() - paid
                            ? std::numeric_limits<std::uint64_t>::max()
                            : stake->amount + paid;
  balance = balance > std::numeric_limits<std::uint64_t>::max() - total
                ? std::numeric_limits<std::uint64_t>::max()
                : balance + total;
  tell_kept_aside(out, save_stakes(stakes));
  out << "✅ Unstake réussi !\n";
  out << fmt::format("   Capital récupéré : {} ZPHR\n", stake->amount);
  out << fmt::format("   Récompenses      : {} ZPHR\n", paid);
  out << fmt::format("   Total reçu       : {} ZPHR\n", total);
  return true;
}

void stake_info(std::ostream& out, const Stake& stake) {
  const std::int64_t now = service_now();
  out << "\n" << kFrameTop << "\n";
  out << "║              💎 ZEPHYRIUM STAKING INFO                  ║\n";
  out << kFrameMiddle << "\n";
  box_line(out, "Staké        : ", fmt::format("{} ZPHR", stake.amount), 40);
  box_line(out, "APY          : ", fmt::format("{}%", STAKE_APY), 40);
  // The same row means two things: for an active stake what could be claimed now, for a closed one
  // the sum paid over its life.
  std::uint64_t rewards = stake.active ? stake_unpaid(stake, now) : stake.rewards;
  box_line(out, "Récompenses  : ", fmt::format("{} ZPHR", rewards), 40);
  box_line(out, "Staké depuis : ", fmt::format("{} jours", days_since(stake.locked_since, now)), 40);
  box_line(out, "Unlock dans  : ",
           now < stake.unlock_time ? fmt::format("{} jours", whole_days_left(stake.unlock_time, now))
                                   : std::string("✅ Disponible maintenant"),
           40);
  box_line(out, "Status       : ", stake.active ? "✅ Actif" : "❌ Inactif", 40);
  out << kFrameBottom << "\n";
}

// Locks the fixed collateral and appends a new active record. An owner may hold one active
// masternode at a time; earlier inactive ones stay in the list and do not block a new
// registration.
bool masternode_register(std::ostream& out, std::vector<Masternode>& nodes, const std::string& owner,
                         const std::string& network_address, std::uint64_t& balance) {
  // Passing this test is what keeps the later subtraction of the collateral from wrapping.
  if (balance < MASTERNODE_COLLATERAL) {
    out << fmt::format("❌ {} ZPHR requis comme collatéral\n", MASTERNODE_COLLATERAL);
    out << fmt::format("   Ton solde : {} ZPHR\n", balance);
    return false;
  }
  for (const Masternode& m : nodes) {
    if (m.owner == owner && m.status == MasternodeStatus::Active) {
      out << "❌ Tu as déjà un masternode actif\n";
      return false;
    }
  }
  Masternode node;
  // The random number is padded with zeros to 16 hex digits, so every id made here has 19
  // characters and fits the 20 shown by masternode_list.
  node.id = fmt::format("mn_{:016x}", platform::random_u64());
  node.owner = owner;
  node.address = network_address;
  node.collateral = MASTERNODE_COLLATERAL;
  node.started_at = service_now();
  node.last_reward = service_now();
  node.total_earned = 0;
  node.status = MasternodeStatus::Active;
  out << "✅ Masternode activé !\n";
  balance -= MASTERNODE_COLLATERAL;
  out << "✅ Masternode enregistré !\n";
  out << fmt::format("   Collatéral verrouillé : {} ZPHR\n", MASTERNODE_COLLATERAL);
  out << fmt::format("   Reward : {}% des frais de chaque bloc\n", MASTERNODE_REWARD_SHARE);
  // The node is moved into the list, so its fields must not be read after this line. The save
  // follows because it writes the list.
  nodes.push_back(std::move(node));
  tell_kept_aside(out, save_masternodes(nodes));
  return true;
}

// Closes the owner's first active masternode and credits the fixed collateral. The status changes
// in the same step as the credit, so a second call finds no active node and pays nothing.
bool masternode_deactivate(std::ostream& out, std::vector<Masternode>& nodes, const std::string& owner,
                           std::uint64_t& balance) {
  for (Masternode& m : nodes) {
    if (m.owner != owner || m.status != MasternodeStatus::Active) continue;
    m.status = MasternodeStatus::Inactive;
    balance = balance > std::numeric_limits<std::uint64_t>::max() - MASTERNODE_COLLATERAL
                  ? std::numeric_limits<std::uint64_t>::max()
                  : balance + MASTERNODE_COLLATERAL;
    tell_kept_aside(out, save_masternodes(nodes));
    out << "✅ Masternode désactivé\n";
    out << fmt::format("   {} ZPHR collatéral récupéré\n", MASTERNODE_COLLATERAL);
    // Returning inside the loop limits one call to one refund, even if the file holds several
    // active nodes of this owner.
    return true;
  }
  out << "❌ Aucun masternode actif trouvé\n";
  return false;
}

// Shows the nodes of every owner in the list, inactive ones included, while the headline counts
// only the active ones.
void masternode_list(std::ostream& out, const std::vector<Masternode>& nodes) {
  std::size_t active = 0;
  for (const Masternode& m : nodes) active += m.status == MasternodeStatus::Active ? 1 : 0;
  out << "\n" << fmt::format("🖥️  ZEPHYRIUM MASTERNODES — {} actif(s)\n", active);
  const std::int64_t now = service_now();
  for (const Masternode& m : nodes) {
    out << "\n" << kFrameTop << "\n";
    out << "║              🖥️  ZEPHYRIUM MASTERNODE                   ║\n";
    out << kFrameMiddle << "\n";
    box_line(out, "ID         : ", first_bytes(m.id, 20), 42);
    box_line(out, "Owner      : ", first_bytes(m.owner, 42), 42);
    box_line(out, "Collatéral : ", fmt::format("{} ZPHR", m.collateral), 42);
    // Any status other than active or inactive is shown as waiting.
    std::string_view status = m.status == MasternodeStatus::Active     ? "✅ Actif"
                              : m.status == MasternodeStatus::Inactive ? "❌ Inactif"
                                                                       : "⏳ En attente";
    box_line(out, "Status     : ", status, 42);
    box_line(out, "Actif dep. : ", fmt::format("{} jours", days_since(m.started_at, now)), 42);
    box_line(out, "Total gagné: ", fmt::format("{} ZPHR", m.total_earned), 42);
    out << kFrameMiddle << "\n";
    out << "║  Services   : InstantSend, PrivateSend, Gouvernance     ║\n";
    out << fmt::format("║  Reward     : {}% des frais de chaque bloc           ║\n", MASTERNODE_REWARD_SHARE);
    out << kFrameBottom << "\n";
  }
}

// The balance is the caller's own variable and is changed in place by staking, claiming and
// withdrawing; viewing leaves it alone.
void run_staking_entry(MenuConsole& io, const std::string& address, std::uint64_t& balance) {
  io.out() << "\n💎 ZEPHYRIUM STAKING\n";
  io.out() << fmt::format("   Min: {} ZPHR | APY: {}%\n", STAKE_MINIMUM, STAKE_APY);
  io.out() << kStakeSimulation << "\n";
  io.out() << "  1. Staker  2. Voir stake  3. Réclamer  4. Unstake\n";
  std::string choice = io.ask("Choix : ");
  // Loaded after the menu answer, so the time spent at that prompt does not age the list.
  std::vector<Stake> stakes = load_stakes();
  if (choice == "1") {
    std::string typed = io.ask("Montant (ZPHR) : ");
    // Text that is not a number becomes 0 and is left for stake_create to judge, so this dialog
    // needs no error path of its own.
    std::uint64_t amount = parse_plus_digits(typed, std::numeric_limits<std::uint64_t>::max()).value_or(0);
    stake_create(io.out(), stakes, address, amount, balance);
    tell_kept_aside(io.out(), save_stakes(stakes));
  } else if (choice == "2") {
    for (const Stake& s : stakes) {
      // Shows the first active stake of the address and stops, the same one that a withdrawal
      // would pick.
      if (s.address == address && s.active) {
        stake_info(io.out(), s);
        return;
      }
    }
    io.out() << "   Aucun stake actif\n";
  } else if (choice == "3") {
    stake_claim_rewards(io.out(), stakes, address, balance);
  } else if (choice == "4") {
    stake_withdraw(io.out(), stakes, address, balance);
  } else {
    io.out() << "❌ Invalide\n";
  }
}

void run_masternode_entry(MenuConsole& io, const std::string& address, std::uint64_t& balance) {
  std::vector<Masternode> nodes = load_masternodes();
  io.out() << "\n🖥️  ZEPHYRIUM MASTERNODE\n";
  io.out() << fmt::format("   Collatéral : {} ZPHR | Reward : {}% des frais\n", MASTERNODE_COLLATERAL,
                          MASTERNODE_REWARD_SHARE);
  io.out() << kCollateralSimulation << "\n";
  io.out() << "  1. Enregistrer  2. Voir  3. Désactiver\n";
  std::string choice = io.ask("Choix : ");
  if (choice == "1") {
    std::string network_address = io.ask("Adresse réseau (IP:port) : ");
    // Only an empty answer is refused. Any other text is stored as the network address exactly as
    // typed, without a check of its form.
    if (network_address.empty()) {
      io.out() << "❌ Invalide\n";
      return;
    }
    masternode_register(io.out(), nodes, address, network_address, balance);
  } else if (choice == "2") {
    masternode_list(io.out(), nodes);
  } else if (choice == "3") {
    masternode_deactivate(io.out(), nodes, address, balance);
  } else {
    io.out() << "❌ Invalide\n";
  }
}

}  // namespace corvane
