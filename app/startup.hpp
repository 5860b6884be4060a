// The program's start: one instance per user (a second start hands over to the running one), the
// settings loaded and corrected, the engine configured over its data folder, the chain copy
// loaded, the shared state built, the local node started when chosen and the refresh loop running.
// The front end (the window, or the headless JSON-lines program) runs once set-up is done.
#pragma once
#include <utility>  // before the coroutine headers under g++ 12

#include <boost/asio/any_io_executor.hpp>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "app/app_state.hpp"
#include "app/settings.hpp"
#include "platform/result.hpp"

namespace nimbo {

inline constexpr std::string_view kAppId = "org.zephyrium.wallet";
inline constexpr std::string_view kWindowTitle = "Nimbo Wallet — Zephyrium (ZPHR)";
inline constexpr std::string_view kMessageCaption = "Nimbo Wallet";
inline constexpr std::string_view kAlreadyOpen = "Nimbo Wallet est déjà ouvert. Utilisez la fenêtre existante.";
inline constexpr std::string_view kStartFailed = "erreur au lancement de Nimbo Wallet";
inline constexpr std::size_t kContextStack = 8u * 1024u * 1024u;

// The window or the headless program.
class Frontend {
 public:
  virtual ~Frontend() = default;
  // Where the backend's events go; plugged into the state before the refresh loop starts.
  virtual std::shared_ptr<EventSink> events() = 0;
  // Runs until the front end ends; the process's exit status.
  virtual int run(std::shared_ptr<AppState> state) = 0;
  // A second start asks to be shown; false when there is no window to show yet. Called on
  // another thread.
  virtual bool show() = 0;
  // The backend's monotonic clock (inactivity lock); none: the steady clock.
  virtual Clock clock() { return nullptr; }
};

// "nw_instance.lock" under $APPDATA (the temporary folder when unset) / org.zephyrium.wallet.
std::filesystem::path instance_lock_path();
// The hand-over socket beside the lock file.
std::filesystem::path handover_socket_path(const std::filesystem::path& lock_path);

// The configuration folder (the application data folder too): $APPDATA/org.zephyrium.wallet, with
// the platform layer's fallbacks for APPDATA.
Result<std::filesystem::path> app_config_dir();

// Set-up steps 3 to 6: the settings of "settings.json" in `config_dir` (the defaults over
// `default_data_dir` when missing or invalid), corrected in memory; a fresh file is written only
// when none exists.
Settings load_startup_settings(const std::filesystem::path& config_dir, const std::filesystem::path& default_data_dir);

// Set-up: settings, engine, chain copy, state, local node and refresh loop (started on `executor`).
Result<std::shared_ptr<AppState>> setup_app(boost::asio::any_io_executor executor, std::shared_ptr<EventSink> events,
                                             Clock clock = nullptr);

// The process entry: guard, runtime, set-up, front end. Answers the exit status.
int app_main(Frontend& frontend);

}  // namespace nimbo
