/*
 * Moves whole files between disk and memory for the services and supplies the clock and box
 * borders they share. Reading separates an absent file from one that exists but yields no text,
 * and writing relies on that difference to decide what to set aside.
 */
#include "node/services/service_file.hpp"

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <istream>
#include <ostream>
#include <sstream>
#include <system_error>

#include "node/common/store_file.hpp"
#include "node/common/unicode_text.hpp"

namespace corvane {

namespace {
// One override per thread, so a clock fixed in one thread leaves the others on system time.
thread_local std::optional<std::int64_t> fixed_now;
}

std::optional<std::string> read_service_file(const std::filesystem::path& path) {
  std::error_code ec;
  (void)std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  // Empty text instead of nothing, because the file exists. Empty text is not valid JSON, so a
  // JSON check refuses it and the writer tries to set the file aside.
  if (!in) return std::string();
  std::ostringstream ss;
  ss << in.rdbuf();
  // Tests the input stream, since copying a file of zero bytes sets the fail bit on ss without any
  // read error.
  if (in.bad()) return std::string();
  return std::move(ss).str();
}

std::optional<std::filesystem::path> write_service_file(
    const std::filesystem::path& path, std::string_view text, bool restrict,
    const std::function<bool(std::string_view)>& holds_form) {
  std::optional<std::filesystem::path> kept;
  if (auto old = read_service_file(path); old && !holds_form(*old)) {
    std::string name = path.has_filename() ? path.filename().string() : std::string("service.json");
    // The copy stays in the same directory. With the clock at 1000, stakes.json becomes
    // stakes.json.corrupt.1000.
    std::filesystem::path aside = path.parent_path() / fmt::format("{}.corrupt.{}", name, service_now());
    std::error_code ec;
    // Must come before store_file, which puts the new text under the original name.
    std::filesystem::rename(path, aside, ec);
    if (!ec) kept = aside;
  }
  (void)store_file(path, text, restrict ? StoreWrite::replace_private : StoreWrite::replace);
  return kept;
}

std::int64_t service_now() {
  if (fixed_now) return *fixed_now;
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

namespace service_testing {
void set_now(std::optional<std::int64_t> now) {
  fixed_now = now;
}
}  // namespace service_testing

// Built during static initialisation, so static initialisers in other source files must not read
// these strings.
const std::string kFrameTop = "╔" + repeat_text("═", 58) + "╗";
const std::string kFrameMiddle = "╠" + repeat_text("═", 58) + "╣";
const std::string kFrameBottom = "╚" + repeat_text("═", 58) + "╝";

void tell_kept_aside(std::ostream& out, const std::optional<std::filesystem::path>& kept) {
  if (!kept) return;
  out << "⚠️  Ancien fichier illisible conservé sous " << kept->string() << "\n";
}

}  // namespace corvane
