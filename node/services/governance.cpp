/*
 * Runs the governance dialog on a list of proposals that is loaded whole at each visit, changed in
 * memory and written back whole. run_governance_entry loads the list, asks for one action and
 * hands the same vector to list_proposals, vote or create. The last two refuse by printing a
 * message and returning before they touch the stored file, and save only after a successful
 * change. Votes live inside their proposal, so tallies are recomputed from them at display time
 * and no running count is stored.
 */
#include "node/services/governance.hpp"

#include <fmt/format.h>

#include <limits>
#include <ostream>

#include "node/common/settings.hpp"
#include "node/common/unicode_text.hpp"

namespace corvane {

namespace {

std::string_view status_label(ProposalStatus s) {
  // The switch has no default; a status value outside the four enumerators falls through to the
  // empty label.
  switch (s) {
    case ProposalStatus::Active:
      return "🟢 Active";
    case ProposalStatus::Passed:
      return "✅ Adoptée";
    case ProposalStatus::Rejected:
      return "❌ Rejetée";
    case ProposalStatus::Expired:
      return "⏰ Expirée";
  }
  return "";
}

// Tests a against max - b before adding, because the unsigned sum itself would wrap. With b = 10,
// an a above max - 10 gives max. Weights come from a file, so their sum has no other bound.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

// The 44 fits labels 11 columns wide: two spaces, label, value and one closing space fill the 58
// bars of the frame. A label of another width would shift the right border.
void box_line(std::ostream& out, std::string_view label, std::string_view value) {
  out << "║  " << label << pad_right(value, 44) << " ║\n";
}

void list_proposals(std::ostream& out, const std::vector<Proposal>& proposals) {
  out << "\n" << fmt::format("🗳️  ZEPHYRIUM GOUVERNANCE — {} proposition(s)\n", proposals.size());
  for (const Proposal& p : proposals) {
    std::uint64_t yes = 0, no = 0, total = 0;
    for (const Vote& v : p.votes) {
      if (v.choice == VoteChoice::Yes) yes = saturating_add(yes, v.weight);
      if (v.choice == VoteChoice::No) no = saturating_add(no, v.weight);
      // Abstentions enter the total but neither side, so the yes percentage is a share of all
      // weight cast, not of yes plus no.
      total = saturating_add(total, v.weight);
    }
    std::uint64_t percent = 0;
    // The first test avoids dividing by zero when nobody has voted, the second keeps yes * 100
    // from wrapping. The division truncates: 2 yes out of a total of 3 gives 66.
    if (total != 0 && yes <= std::numeric_limits<std::uint64_t>::max() / 100) percent = yes * 100 / total;
    out << "\n" << kFrameTop << "\n";
    out << "║  🗳️  PROPOSITION #" << pad_right(std::to_string(p.id), 49) << " ║\n";
    out << kFrameMiddle << "\n";
    // Titles are typed with no length limit, so this one is cut to the field width before padding.
    box_line(out, "Titre    : ", first_bytes(p.title, 44));
    box_line(out, "Catégorie: ", p.category);
    box_line(out, "Status   : ", status_label(p.status));
    out << kFrameMiddle << "\n";
    box_line(out, "✅ Oui   : ", fmt::format("{} ZPHR ({}%)", yes, percent));
    box_line(out, "❌ Non   : ", fmt::format("{} ZPHR", no));
    box_line(out, "Total    : ", fmt::format("{} ZPHR", total));
    box_line(out, "Votants  : ", std::to_string(p.votes.size()));
    out << kFrameBottom << "\n";
  }
}

void vote(MenuConsole& io, std::vector<Proposal>& proposals, const std::string& address, std::uint64_t balance) {
  // Text that does not parse as a number becomes id 0, which then goes through the same lookup as
  // any other id and is reported as not found if no proposal carries it.
  std::uint64_t id =
      parse_plus_digits(io.ask("ID proposition : "), std::numeric_limits<std::uint64_t>::max()).value_or(0);
  io.out() << "  1. ✅ Oui  2. ❌ Non  3. ⬜ Abstention\n";
  std::string answer = io.ask("Choix : ");
  // Only the exact answers "1" and "2" take a side; anything else, an empty line included, is
  // recorded as an abstention.
  VoteChoice choice = answer == "1" ? VoteChoice::Yes : answer == "2" ? VoteChoice::No : VoteChoice::Abstain;
  if (balance < VOTE_MINIMUM_BALANCE) {
    io.out() << fmt::format("❌ Minimum {} ZPHR requis pour voter\n", VOTE_MINIMUM_BALANCE);
    return;
  }
  // Points into the caller's vector so that the vote lands in the list that is saved below. The
  // pointer holds because no proposal is added or removed before its last use.
  Proposal* target = nullptr;
  for (Proposal& p : proposals) {
    if (p.id == id) {
      target = &p;
      break;
    }
  }
  if (!target) {
    io.out() << fmt::format("❌ Proposition #{} non trouvée\n", id);
    return;
  }
  if (target->status != ProposalStatus::Active) {
    io.out() << "❌ Proposition fermée\n";
    return;
  }
  const std::int64_t now = service_now();
  // The comparison is strict, so a vote in the very second of expires_at still counts. A proposal
  // created at 1000 accepts votes up to and including 605800.
  if (now > target->expires_at) {
    target->status = ProposalStatus::Expired;  // in this visit only; the file keeps its status
    io.out() << "❌ Proposition expirée\n";
    return;
  }
  // One vote per address and proposal: a second attempt is refused whatever its choice, so a vote
  // cannot be changed or increased later.
  for (const Vote& v : target->votes) {
    if (v.voter == address) {
      io.out() << "❌ Tu as déjà voté pour cette proposition\n";
      return;
    }
  }
  // The weight is the balance at this moment and is stored with the vote; later changes of the
  // balance leave it as it is.
  target->votes.push_back(Vote{address, choice, balance, service_now()});
  io.out() << "✅ Vote enregistré !\n";
  tell_kept_aside(io.out(), save_governance(proposals));
}

void create(MenuConsole& io, std::vector<Proposal>& proposals, const std::string& address,
            std::uint64_t balance) {
  std::string title = io.ask("Titre : ");
  std::string description = io.ask("Description : ");
  std::string category = io.ask("Catégorie : ");
  // Checked after the three questions, so a refusal discards the typed texts.
  if (balance < PROPOSAL_MINIMUM_BALANCE) {
    io.out() << "❌ Minimum 100 ZPHR requis pour créer une proposition\n";
    return;
  }
  // Ids follow the length of the list: with the three built-in proposals the next one is 4. This
  // relies on proposals staying in the list, closed ones included.
  std::uint64_t id = proposals.size() + 1;
  Proposal p = new_proposal(id, std::move(title), std::move(description), address, std::move(category));
  io.out() << fmt::format("✅ Proposition #{} créée !\n", id);
  proposals.push_back(std::move(p));
  tell_kept_aside(io.out(), save_governance(proposals));
}

}  // namespace

std::filesystem::path governance_path() {
  return data_dir() / "zephyrium_governance.json";
}

Proposal new_proposal(std::uint64_t id, std::string title, std::string description, std::string proposer,
                      std::string category) {
  // One clock reading serves both dates, so the lifetime is exactly PROPOSAL_LIFETIME seconds.
  const std::int64_t now = service_now();
  Proposal p;
  p.id = id;
  p.title = std::move(title);
  p.description = std::move(description);
  p.proposer = std::move(proposer);
  p.created_at = now;
  p.expires_at = now + PROPOSAL_LIFETIME;
  p.status = ProposalStatus::Active;
  p.category = std::move(category);
  return p;
}

// The dates are taken at each call, so the built-in proposals start a fresh lifetime at every
// visit until a vote or a creation saves them with fixed dates.
std::vector<Proposal> default_proposals() {
  std::vector<Proposal> out;
  out.push_back(new_proposal(1, "Augmenter la taille des blocs",
                             "Passer de 1MB à 2MB pour plus de TX par bloc", "genesis", "Technique"));
  out.push_back(new_proposal(2, "Réduire la difficulté de minage",
                             "Difficulté 4 → 3 pour accélérer les blocs", "genesis", "Consensus"));
  out.push_back(new_proposal(3, "Ajouter support Tor obligatoire",
                             "Rendre Tor obligatoire pour tous les noeuds", "genesis", "Privacy"));
  return out;
}

std::vector<Proposal> load_governance() {
  auto proposals = load_service_value<std::vector<Proposal>>(governance_path());
  // A file that holds an empty list is a valid value and stays empty; only a failed load brings in
  // the built-in proposals.
  if (!proposals) return default_proposals();
  return std::move(*proposals);
}

std::optional<std::filesystem::path> save_governance(const std::vector<Proposal>& proposals) {
  return save_service_value(governance_path(), proposals, false);
}

void run_governance_entry(MenuConsole& io, const std::string& address, std::uint64_t balance) {
  std::vector<Proposal> proposals = load_governance();
  io.out() << "\n🗳️  ZEPHYRIUM GOUVERNANCE\n";
  io.out() << "  1. Voir propositions  2. Voter  3. Créer\n";
  std::string choice = io.ask("Choix : ");
  if (choice == "1") {
    list_proposals(io.out(), proposals);
  } else if (choice == "2") {
    vote(io, proposals, address, balance);
  } else if (choice == "3") {
    create(io, proposals, address, balance);
  } else {
    io.out() << "❌ Invalide\n";
  }
}

}  // namespace corvane
