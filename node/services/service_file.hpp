// What the terminal wallet's service files (stakes, masternodes, governance, portfolio) share:
// whole-file reads that tell a missing file from a present one, whole-file writes through a
// temporary file, a present file that does not hold its form kept aside before a write replaces
// it, the clock the services read, and the console their dialogs talk to.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "node/common/console.hpp"
#include "node/json/record.hpp"

namespace corvane {

// Nothing when the file's metadata cannot be read (no file); else its text, the empty text when
// reading fails.
std::optional<std::string> read_service_file(const std::filesystem::path& path);

// Writes `text` whole through a hidden temporary file (flushed, then renamed over the old file),
// readable by its owner only when `restrict` is set. A present file that cannot be read or that
// `holds_form` refuses is first renamed to "{name}.corrupt.{unix seconds}": a write never destroys
// what a reader could not make sense of. Answers the kept-aside path, if any; a failed write is
// not reported.
std::optional<std::filesystem::path> write_service_file(
    const std::filesystem::path& path, std::string_view text, bool restrict,
    const std::function<bool(std::string_view)>& holds_form);

// The file's value; nothing when it is missing, unreadable or does not parse as a T.
template <class T>
std::optional<T> load_service_value(const std::filesystem::path& path) {
  auto text = read_service_file(path);
  if (!text) return std::nullopt;
  auto parsed = json::from_json<T>(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// Writes the indented JSON of `value` through write_service_file.
template <class T>
std::optional<std::filesystem::path> save_service_value(const std::filesystem::path& path, const T& value,
                                                        bool restrict) {
  std::string text;
  json::write_pretty(value, text);
  return write_service_file(path, text, restrict,
                            [](std::string_view old) { return json::from_json<T>(old).has_value(); });
}

// The services' "now": the current UTC time in whole Unix seconds.
std::int64_t service_now();
namespace service_testing {
// Fixes the clock for the calling thread (nothing goes back to the system clock).
void set_now(std::optional<std::int64_t> now);
}  // namespace service_testing

// The double frame of the service screens, 58 bars between its corners.
extern const std::string kFrameTop;     // "╔═…═╗"
extern const std::string kFrameMiddle;  // "╠═…═╣"
extern const std::string kFrameBottom;  // "╚═…═╝"

// The notice of a file kept aside by write_service_file.
void tell_kept_aside(std::ostream& out, const std::optional<std::filesystem::path>& kept);

}  // namespace corvane
