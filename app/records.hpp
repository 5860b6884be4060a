// The page's result records and event payloads in their compact JSON form: keys in the listed
// order, every key always written (absent values as null), u128 values as plain decimal numbers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "app/settings.hpp"
#include "engine/broadcast.hpp"
#include "engine/mining.hpp"
#include "engine/node_access.hpp"
#include "engine/send.hpp"
#include "engine/views.hpp"
#include "engine/wallet_files.hpp"
#include "node/json/record.hpp"

namespace nimbo {

// Gives the page's answers and events a fixed JSON shape: view structs group what the page needs,
// and one `json_record` overload per type lists its keys and the members behind them. The empty
// `Tag` argument carries only the type, so overload resolution picks the list when
// `corvane::json::to_compact` is given a value, as `refresh_tick` does for its events. Members
// that are records themselves are written through their own overload. A page that reads numbers as
// doubles keeps integers exact only up to 2^53: 9007199254740993 would read back as
// 9007199254740992.
struct SettingsView {
  // Written through the same record as "settings.json", where `auto_install_choice` is marked
  // `omit_absent`. A key renamed there changes both the file and this answer.
  Settings settings;
  std::string active_data_dir;
  bool restart_needed = false;
};

struct AppInfo {
  std::string version;
  std::string engine_commit;
  std::string data_dir;
  std::string node;
  bool wallet_open = false;
  std::uint64_t min_password_len = 0;
};

// `status_snapshot` fills the halves from two slots read one after the other, not under one lock,
// so they can come from different ticks. A half whose slot gives nothing keeps its defaults.
struct StatusView {
  SyncReport sync;
  NetStatus node;
};

struct ReceiveInfo {
  std::string address;
  std::string qr_svg;
};

// `create_wallet`'s answer (the engine's NewWallet also carries the wallet itself).
struct NewWalletView {
  WalletInfo info;
  // Plain strings: destroying the view frees them without erasing them, so any wiping is up to the
  // code that holds the view.
  std::vector<std::string> words;
};

// The engine's own progress payload of `sync_progress`.
struct SyncPhase {
  std::uint32_t local_height = 0;
  // Tells the two payloads of `sync_progress` apart: the steps during a sync carry this key, while
  // the `SyncReport` that ends the tick under the same event name has none. `local_height` is in
  // both.
  std::string phase = "sync";
};

namespace records_detail {
using corvane::json::field;
using corvane::json::record;
}  // namespace records_detail

// The deduced return type means the definition must be visible wherever the record is used, which
// is why the lists stand in the header. A new struct member reaches the page only once it has its
// own `field` call.
constexpr auto json_record(corvane::json::Tag<SettingsView>) {
  using namespace records_detail;
  return record("SettingsView", field("settings", &SettingsView::settings),
                field("active_data_dir", &SettingsView::active_data_dir),
                field("restart_needed", &SettingsView::restart_needed));
}
constexpr auto json_record(corvane::json::Tag<AppInfo>) {
  using namespace records_detail;
  return record("AppInfo", field("version", &AppInfo::version), field("engine_commit", &AppInfo::engine_commit),
                field("data_dir", &AppInfo::data_dir), field("node", &AppInfo::node),
                field("wallet_open", &AppInfo::wallet_open), field("min_password_len", &AppInfo::min_password_len));
}
constexpr auto json_record(corvane::json::Tag<SyncReport>) {
  using namespace records_detail;
  // When `sync_task` throws, `refresh_tick` still stores and sends a report: a default one with
  // only `error` filled in. `refresh_loop` takes `online` with `synced` false as catching up, and
  // shortens its pause if the chain tip also moved.
  return record("SyncReport", field("online", &SyncReport::online), field("local_height", &SyncReport::local_height),
                field("node_height", &SyncReport::node_height), field("added", &SyncReport::added),
                field("synced", &SyncReport::synced), field("error", &SyncReport::error).optional());
}
constexpr auto json_record(corvane::json::Tag<NetStatus>) {
  using namespace records_detail;
  // After a probe that throws, only `addr` and `error` are set; the other keys then hold the
  // struct's defaults, not measurements. This `node_height` comes from the probe and the one in
  // `SyncReport` from the sync step running beside it, so the two may differ.
  return record("NetStatus", field("addr", &NetStatus::addr), field("online", &NetStatus::online),
                field("peers", &NetStatus::peers), field("mempool", &NetStatus::mempool),
                field("node_height", &NetStatus::node_height), field("latency_ms", &NetStatus::latency_ms),
                field("error", &NetStatus::error).optional());
}
constexpr auto json_record(corvane::json::Tag<StatusView>) {
  using namespace records_detail;
  return record("StatusView", field("sync", &StatusView::sync), field("node", &StatusView::node));
}
constexpr auto json_record(corvane::json::Tag<ReceiveInfo>) {
  using namespace records_detail;
  return record("ReceiveInfo", field("address", &ReceiveInfo::address), field("qr_svg", &ReceiveInfo::qr_svg));
}
constexpr auto json_record(corvane::json::Tag<WalletInfo>) {
  using namespace records_detail;
  // Also nested under `info` in the new-wallet record, so a changed key shows up in both places.
  return record("WalletInfo", field("path", &WalletInfo::path), field("account_address", &WalletInfo::account_address),
                field("stealth_address", &WalletInfo::stealth_address),
                field("weak_format", &WalletInfo::weak_format), field("has_seed", &WalletInfo::has_seed));
}
constexpr auto json_record(corvane::json::Tag<NewWalletView>) {
  using namespace records_detail;
  return record("NewWallet", field("info", &NewWalletView::info), field("words", &NewWalletView::words));
}
constexpr auto json_record(corvane::json::Tag<WalletEntry>) {
  using namespace records_detail;
  return record("WalletEntry", field("path", &WalletEntry::path), field("name", &WalletEntry::name),
                field("folder", &WalletEntry::folder), field("format", &WalletEntry::format));
}
constexpr auto json_record(corvane::json::Tag<HistoryEntry>) {
  using namespace records_detail;
  // Seven of the thirteen keys can be null. `confirmations` is not among them, so an entry whose
  // `block` is null still carries a number there.
  return record("HistoryEntry", field("kind", &HistoryEntry::kind), field("tx_id", &HistoryEntry::tx_id).optional(),
                field("amount", &HistoryEntry::amount), field("fee", &HistoryEntry::fee).optional(),
                field("block", &HistoryEntry::block).optional(),
                field("block_hash", &HistoryEntry::block_hash).optional(),
                field("confirmations", &HistoryEntry::confirmations), field("status", &HistoryEntry::status),
                field("counterparty", &HistoryEntry::counterparty).optional(),
                field("time_ms", &HistoryEntry::time_ms).optional(),
                field("output_index", &HistoryEntry::output_index).optional(), field("spent", &HistoryEntry::spent),
                field("note", &HistoryEntry::note));
}
constexpr auto json_record(corvane::json::Tag<BalanceInfo>) {
  using namespace records_detail;
  // Figures for display: `migrate_public` loads the chain state again and takes a fixed fee of 1,
  // so a balance of 50 found then migrates 49, whatever this record showed earlier.
  return record("BalanceInfo", field("private_ready", &BalanceInfo::private_ready),
                field("private_maturing", &BalanceInfo::private_maturing),
                field("public_account", &BalanceInfo::public_account),
                field("outgoing_pending", &BalanceInfo::outgoing_pending), field("height", &BalanceInfo::height),
                field("privacy_active", &BalanceInfo::privacy_active),
                field("privacy_activation_height", &BalanceInfo::privacy_activation_height),
                field("min_fee", &BalanceInfo::min_fee));
}
constexpr auto json_record(corvane::json::Tag<RecipientStatus>) {
  using namespace records_detail;
  // `parse_recipient` answers with this record even when no wallet is open, and fails only on its
  // `input` argument; what it makes of the text comes back here.
  return record("RecipientStatus", field("state", &RecipientStatus::state),
                field("message", &RecipientStatus::message), field("warning", &RecipientStatus::warning).optional());
}
constexpr auto json_record(corvane::json::Tag<RecipientWarning>) {
  using namespace records_detail;
  return record("RecipientWarning", field("kind", &RecipientWarning::kind),
                field("message", &RecipientWarning::message),
                field("similar_to", &RecipientWarning::similar_to).optional());
}
constexpr auto json_record(corvane::json::Tag<PreparedTx>) {
  using namespace records_detail;
  // `prepare_tx` fills `warnings` last, comparing the recipient with the history's counterparties
  // and then the caller's `knownExtra`. A failed preview returns before that step and gives no
  // record.
  return record("PreparedTx", field("to", &PreparedTx::to), field("amount", &PreparedTx::amount),
                field("fee", &PreparedTx::fee), field("total", &PreparedTx::total),
                field("available", &PreparedTx::available), field("remaining", &PreparedTx::remaining),
                field("inputs", &PreparedTx::inputs), field("warnings", &PreparedTx::warnings));
}
constexpr auto json_record(corvane::json::Tag<BroadcastResult>) {
  using namespace records_detail;
  // `node_accepted` is null when unset, so a plain truth test would read null and false alike.
  // `finish_broadcast` does not look at it: any result counts as a right password and emits
  // `new_transaction` with this `tx_id`.
  return record("BroadcastResult", field("tx_id", &BroadcastResult::tx_id),
                field("node_accepted", &BroadcastResult::node_accepted).optional(),
                field("message", &BroadcastResult::message));
}
constexpr auto json_record(corvane::json::Tag<BlockView>) {
  using namespace records_detail;
  return record("BlockView", field("index", &BlockView::index), field("hash", &BlockView::hash),
                field("previous_hash", &BlockView::previous_hash), field("timestamp_ms", &BlockView::timestamp_ms),
                field("public_tx", &BlockView::public_tx), field("conf_tx", &BlockView::conf_tx),
                field("conf_tx_ids", &BlockView::conf_tx_ids), field("stealth_coinbase", &BlockView::stealth_coinbase));
}
constexpr auto json_record(corvane::json::Tag<ExplorerView>) {
  using namespace records_detail;
  return record("ExplorerView", field("height", &ExplorerView::height), field("difficulty", &ExplorerView::difficulty),
                field("stealth_outputs", &ExplorerView::stealth_outputs),
                field("key_images", &ExplorerView::key_images), field("conf_pool", &ExplorerView::conf_pool),
                field("blocks", &ExplorerView::blocks));
}
constexpr auto json_record(corvane::json::Tag<MiningResult>) {
  using namespace records_detail;
  return record("MiningResult", field("height", &MiningResult::height), field("hash", &MiningResult::hash),
                field("reward", &MiningResult::reward), field("stealth_reward", &MiningResult::stealth_reward));
}
// A free map: keys in alphabetical order.
constexpr auto json_record(corvane::json::Tag<SyncPhase>) {
  using namespace records_detail;
  // At height 1200 the payload is {"local_height":1200,"phase":"sync"}.
  return record("SyncPhase", field("local_height", &SyncPhase::local_height), field("phase", &SyncPhase::phase));
}

}  // namespace nimbo
