/*
 * Takes a confidential send from typed text to a preview, stopping at the first check that fails.
 * build_confidential_transfer runs check_send_request, which classifies the text through
 * parse_recipient_input, parses its keys and loads the chain state; the balance and the trial
 * transfer are then both computed from that one loaded state. The lookalike functions form a
 * separate path: they compare addresses purely as text and never parse them. Nothing is kept
 * between calls, so a later call may see another chain state or pool.
 */
#include "engine/send.hpp"

#include "node/chain/chain_state.hpp"
#include "node/common/unicode_text.hpp"
#include "node/keys/address.hpp"
#include "node/pools/confpool.hpp"
#include "node/privacy/scan.hpp"
#include "node/privacy/tx_build.hpp"

namespace nimbo {

namespace {

// The text without any white-space character.
std::string without_white_space(std::string_view text) {
  std::string out;
  for (const std::string& w : corvane::split_white_space(text)) out += w;
  return out;
}

// Bytes outside a to z pass through unchanged, so the result has the input's length and byte
// offsets taken in one hold in the other; address_fingerprint relies on this.
std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) { return ascii_upper(a) == ascii_upper(b); }

// Byte offsets of each character start.
std::vector<std::size_t> char_starts(std::string_view s) {
  std::vector<std::size_t> starts;
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so the two bytes C3 A9 of "é"
  // give one start, at the first of them.
  for (std::size_t i = 0; i < s.size(); ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) starts.push_back(i);
  return starts;
}

}  // namespace

RecipientStatus parse_recipient_input(const OpenWallet* wallet, std::string_view text) {
  std::string_view t = corvane::trim_white_space(text);
  if (t.empty()) return {"vide", "", std::nullopt};
  // Account addresses are sorted out before the stealth parser sees them, so a well-formed one
  // gets its own state and explanation. That state is not "valide", so check_send_request still
  // refuses it.
  if (t.starts_with("CV1-") || t.starts_with("CVT-")) {
    if (corvane::address_parse(t))
      return {"public",
              "Adresse de compte publique (ancien modèle) : les envois se font vers une adresse furtive ZS1-…",
              std::nullopt};
    return {"invalide", "Adresse CV1- invalide (somme de contrôle).", std::nullopt};
  }
  auto parsed = corvane::parse_stealth_address(t);
  if (!parsed) return {"invalide", "Adresse invalide : " + parsed.error(), std::nullopt};
  RecipientStatus st{"valide", "Adresse furtive valide.", std::nullopt};
  if (parsed->testnet) st.warning = "Adresse de TESTNET (ZST-).";
  // There is one warning slot: for the wallet's own test-network address, this warning replaces
  // the one set above. The comparison uses the network and both public keys, not the text.
  if (wallet) {
    const corvane::StealthAddress own = network_params(*wallet);
    if (own.testnet == parsed->testnet && own.scan_public == parsed->scan_public &&
        own.spend_public == parsed->spend_public)
      st.warning = "C'est votre propre adresse.";
  }
  return st;
}

Result<SendRequest> check_send_request(const OpenWallet& wallet, std::string_view recipient, std::uint64_t amount,
                                       std::uint64_t fee) {
  RecipientStatus st = parse_recipient_input(&wallet, recipient);
  // Only "vide" carries an empty message, hence the fallback text.
  if (st.state != "valide") return platform::fail(st.message.empty() ? "Adresse vide." : st.message);
  // The status holds only texts, so the keys come from a second parse of the same trimmed input.
  auto keys = corvane::parse_stealth_address(corvane::trim_white_space(recipient));
  if (!keys) return platform::fail(keys.error());
  if (amount == 0) return platform::fail("Montant nul.");
  if (fee == 0) return platform::fail("Frais minimum : " + std::to_string(kMinFee) + " ZPHR.");
  // Loading comes after the checks on the arguments, so a bad recipient, amount or fee costs no
  // load. With activation at 60, height 59 passes because the next block is 60, and height 58 is
  // refused.
  corvane::ChainState state = corvane::load_chain_state();
  // The next block, height + 1, must reach the activation height (a height without successor
  // fails too).
  if (state.block_height < kPrivacyActivationHeight - 1 || state.block_height == UINT64_MAX)
    return platform::fail("Envois confidentiels actifs à partir du bloc " + std::to_string(kPrivacyActivationHeight) +
                          ".");
  return SendRequest{*keys, std::move(state)};
}

Result<PreparedTx> build_confidential_transfer(const OpenWallet& wallet, std::string_view recipient,
                                               std::uint64_t amount, std::uint64_t fee) {
  auto req = check_send_request(wallet, recipient, amount, fee);
  if (!req) return tl::unexpected(req.error());
  // One reading of the pool serves both the balance and the builder, so the two work from the same
  // set of pending key images.
  const std::set<std::string> pending = corvane::pooled_key_images();
  const corvane::ConfidentialBalance balance = corvane::confidential_balance(req->state, wallet.keys.keys, pending);
  const std::uint64_t spendable = balance.spendable;
  // Tested before adding, since unsigned addition wraps: with amount UINT64_MAX and fee 1 the
  // total would be 0 and would pass the balance test below.
  if (amount > UINT64_MAX - fee) return platform::fail("Montant trop grand.");
  const std::uint64_t total = amount + fee;
  if (spendable < total) {
    std::string text = "Solde confidentiel disponible insuffisant : " + std::to_string(spendable) + " ZPHR, " +
                       std::to_string(total) + " requis";
    if (balance.pending > 0)
      text += " (" + std::to_string(balance.pending) + " ZPHR en attente de confirmation du bloc précédent)";
    return platform::fail(text + ".");
  }
  auto built = corvane::build_conf_transfer(wallet.keys.keys, req->state, req->recipient, amount, fee,
                                            is_testnet(wallet), pending);
  if (!built) return tl::unexpected(built.error());
  PreparedTx p;
  p.to = std::string(corvane::trim_white_space(recipient));
  p.amount = amount;
  p.fee = fee;
  p.total = total;
  p.available = spendable;
  // Cannot wrap: a spendable balance below the total has already returned.
  p.remaining = spendable - total;
  p.inputs = built->inputs.size();
  return p;
}

std::optional<std::pair<std::string, std::string>> address_fingerprint(std::string_view text) {
  const std::string s = without_white_space(text);
  const std::vector<std::size_t> starts = char_starts(s);
  // Twelve characters are the least for which the first 8 and the last 4 do not overlap: with
  // exactly 12, starts[8] both ends the first part and begins the second. Cutting at character
  // starts keeps multi-byte characters whole.
  if (starts.size() <= 11) return std::nullopt;
  const std::string up = ascii_upper(s);
  return std::make_pair(up.substr(0, starts[8]), up.substr(starts[starts.size() - 4]));
}

bool addresses_look_alike(std::string_view a, std::string_view b) {
  const std::string x = without_white_space(a), y = without_white_space(b);
  if (x.empty() || y.empty() || same_ignoring_ascii_case(x, y)) return false;
  // Both must hold a value before they are dereferenced: a text of 11 characters or fewer has no
  // fingerprint, so it never looks like another.
  auto fx = address_fingerprint(x), fy = address_fingerprint(y);
  return fx && fy && *fx == *fy;
}

std::vector<RecipientWarning> lookalike_warning(std::string_view recipient, const std::vector<std::string>& known) {
  std::string_view r = corvane::trim_white_space(recipient);
  if (r.empty()) return {};
  const std::string bare = without_white_space(r);
  bool is_known = false;
  for (const std::string& k : known) {
    const std::string kb = without_white_space(k);
    if (!kb.empty() && same_ignoring_ascii_case(kb, bare)) is_known = true;
  }
  // This runs even for a known recipient, so an address already used is still reported when it
  // resembles another known one. It does not match itself, because addresses_look_alike returns
  // false for equal texts.
  for (const std::string& k : known)
    if (addresses_look_alike(r, k))
      return {RecipientWarning{"lookalike",
                               "Cette adresse ressemble à une adresse que vous avez déjà utilisée, mais ce n'est pas la "
                               "même (le milieu est différent). Vérifiez chaque caractère avant de signer : il peut "
                               "s'agir d'un piège.",
                               std::string(corvane::trim_white_space(k))}};
  if (!is_known)
    return {RecipientWarning{"first_time", "Premier envoi vers cette adresse. Vérifiez-la en entier avant de signer.",
                             std::nullopt}};
  return {};
}

}  // namespace nimbo
