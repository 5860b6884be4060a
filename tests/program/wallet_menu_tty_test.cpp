// The balance and statistics boxes on a real terminal: the menu runs under tmux (a pseudo-terminal)
// and the captured screen is measured in terminal columns. Frames and value lines must end in the
// same column; the title lines are the system's own texts and end one column short of the frame.
// A pasted key's control characters show as text and leave the terminal's title alone; Ctrl-D in a
// dialog ends only that dialog.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <thread>

#include "node/common/settings.hpp"
#include "node/keys/address.hpp"
#include "node/keys/viewkey_export.hpp"
#include "node/program/wallet_menu.hpp"

namespace corvane {
namespace {

std::string run_capture(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

int columns(const std::string& line) {
  std::wstring w(line.size() + 1, L'\0');
  std::size_t n = std::mbstowcs(w.data(), line.c_str(), w.size());
  if (n == static_cast<std::size_t>(-1)) return -1;
  w.resize(n);
  return ::wcswidth(w.c_str(), w.size());
}

// Run by the tmux session: the menu on the terminal's own input and output.
TEST(MenuOnTerminal, Driver) {
  const char* dir = std::getenv("ZPHR_MENU_DIR");
  if (!dir) GTEST_SKIP() << "run by MenuOnTerminal.BoxesLineUp inside tmux";
  auto s = std::make_shared<NodeSettings>();
  s->data_dir = dir;
  s->seeds = {"127.0.0.1:1"};
  s->seeds_given = true;
  install_node_settings(s);
  Wallet w;
  w.keys = keys_from_secret_text("tty wallet");
  w.address = address_encode(w.keys.spend_public, false);
  w.network = "Mainnet";
  run_wallet_menu(std::move(w), BlockStore{std::make_shared<SharedChain>(), std::make_shared<StateCache>()}, {});
}

TEST(MenuOnTerminal, BoxesLineUp) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
  const std::string tag = "zphr-menu-" + std::to_string(::getpid());
  const auto dir = std::filesystem::temp_directory_path() / tag;
  std::filesystem::create_directories(dir);
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string tmux = "tmux -L " + tag + " ";
  ASSERT_EQ(std::system((tmux + "-f /dev/null new-session -d -x 100 -y 50 \"env LANG=C.UTF-8 ZPHR_MENU_DIR=" +
                         dir.string() + " " + exe + " --gtest_filter=MenuOnTerminal.Driver\"")
                            .c_str()),
            0);
  auto screen_after = [&](const std::string& keys, const std::string& until) {
    std::system((tmux + "send-keys -t 0 '" + keys + "' Enter").c_str());
    std::string text;
    for (int i = 0; i < 100; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      text = run_capture(tmux + "capture-pane -p -J -S -400 -t 0");
      if (text.find(until) != std::string::npos) break;
    }
    return text;
  };
  const std::string balance = screen_after("2", "Reward actuel");
  const std::string stats = screen_after("d", "Total Fees");
  // A pasted view key whose label would retitle the terminal and clear it: on the real terminal
  // it shows as text, and the title stays.
  const std::string title_before = run_capture(tmux + "display -p -t 0 '#{pane_title}'");
  const WalletKeys keys = keys_from_secret_text("tty wallet");
  auto scan = keys.scan_private.to_bytes();
  const std::string hostile = viewkey_export(viewkey_new(scan, keys.scan_public, address_encode(keys.spend_public, false),
                                                         "\x1b]0;TITLE\x07\x1b[2Jlabel", std::nullopt));
  screen_after("9", "ZPHR-VK-... :");
  const std::string imported = screen_after(hostile, "label");
  const std::string title_after = run_capture(tmux + "display -p -t 0 '#{pane_title}'");
  // Ctrl-D at a dialog's question ends that dialog; the menu reads on.
  screen_after("5", "Adresse à valider");
  std::system((tmux + "send-keys -t 0 C-d").c_str());
  const std::string after_end = screen_after("7", "Historique — Wallet");
  std::system((tmux + "send-keys -t 0 0 Enter").c_str());
  std::system((tmux + "kill-server 2>/dev/null").c_str());
  std::filesystem::remove_all(dir);

  auto check_box = [](const std::string& screen, const std::string& title_word) {
    // The last box on the screen with that title: from its top frame to its bottom frame.
    const auto title = screen.rfind(title_word);
    ASSERT_NE(title, std::string::npos) << screen;
    const auto top = screen.rfind("╔", title);
    const auto bottom = screen.find("╝", title);
    std::istringstream lines(screen.substr(top, bottom - top + 3));
    int checked = 0;
    for (std::string line; std::getline(lines, line);) {
      while (!line.empty() && line.back() == ' ') line.pop_back();
      const int width = columns(line);
      if (line.find(title_word) != std::string::npos)
        EXPECT_EQ(width, 59) << line;
      else
        EXPECT_EQ(width, 60) << line;
      ++checked;
    }
    EXPECT_GE(checked, 8);
  };
  check_box(balance, "SOLDE DÉTAILLÉ");
  check_box(stats, "ZEPHYRIUM NETWORK STATS");
  EXPECT_NE(imported.find("\\x1b]0;TITLE\\x07\\x1b[2Jlabel"), std::string::npos) << imported;
  EXPECT_NE(imported.find("Total Fees"), std::string::npos) << "the screen was cleared";
  EXPECT_EQ(title_after, title_before);
  EXPECT_NE(after_end.find("Historique — Wallet"), std::string::npos) << after_end;
}

}  // namespace
}  // namespace corvane
