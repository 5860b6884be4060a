// Compact and indented writers appending to one caller-owned buffer, the string escaping and
// number forms they share, and the escaping of the diagnostic text. The compact bytes are what
// identifiers hash, so every form here is exact, not a matter of style.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::json {

// Appends `s` as a JSON string, quotes included.
void append_string(std::string& out, std::string_view s);
void append_u64(std::string& out, std::uint64_t v);
void append_i64(std::string& out, std::int64_t v);
void append_u128(std::string& out, unsigned __int128 v);
// The one double form: shortest round-trip digits, ".0" for whole values, exponent outside
// 1e-5..1e15, null when not finite.
void append_double(std::string& out, double v);
// A string as the diagnostic text shows it: in double quotes, with backslash escapes for
// quotes, backslashes and control characters, so outside bytes never reach a console raw.
void append_debug_string(std::string& out, std::string_view s);
// The same escaping without the surrounding quotes (names echoed inside error texts).
void append_debug_escaped(std::string& out, std::string_view s);

// Both writers offer the same calls, so value writers are templates over the writer.
// `need_comma` is true right after a value: a key or element then gets its separator, and a
// closing bracket knows the container is not empty.
class CompactWriter {
 public:
  static constexpr bool pretty = false;
  explicit CompactWriter(std::string& out) : out(out) {}
  void begin_object() { out.push_back('{'); need_comma_ = false; }
  void end_object() { out.push_back('}'); need_comma_ = true; }
  void begin_array() { out.push_back('['); need_comma_ = false; }
  void end_array() { out.push_back(']'); need_comma_ = true; }
  // A record key: a plain name that needs no escaping.
  void key(std::string_view name) {
    if (need_comma_) out.push_back(',');
    out.push_back('"');
    out.append(name);
    out.append("\":", 2);
    need_comma_ = false;
  }
  // A map key: any text, escaped.
  void map_key(std::string_view k) {
    if (need_comma_) out.push_back(',');
    append_string(out, k);
    out.push_back(':');
    need_comma_ = false;
  }
  void element() {
    if (need_comma_) out.push_back(',');
    need_comma_ = false;
  }
  // Where a scalar value is appended.
  std::string& value() {
    need_comma_ = true;
    return out;
  }
  std::string& out;

 private:
  bool need_comma_ = false;
};

class PrettyWriter {
 public:
  static constexpr bool pretty = true;
  explicit PrettyWriter(std::string& out) : out(out) {}
  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void key(std::string_view name) {
    separate();
    out.push_back('"');
    out.append(name);
    out.append("\": ", 3);
    need_comma_ = false;
  }
  void map_key(std::string_view k) {
    separate();
    append_string(out, k);
    out.append(": ", 2);
    need_comma_ = false;
  }
  void element() {
    separate();
    need_comma_ = false;
  }
  std::string& value() {
    need_comma_ = true;
    return out;
  }
  std::string& out;

 private:
  void open(char c) {
    out.push_back(c);
    ++level_;
    need_comma_ = false;
  }
  void close(char c) {
    --level_;
    if (need_comma_) newline();
    out.push_back(c);
    need_comma_ = true;
  }
  void separate() {
    if (need_comma_) out.push_back(',');
    newline();
  }
  void newline() {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(level_) * 2, ' ');
  }
  int level_ = 0;
  bool need_comma_ = false;
};

}  // namespace corvane::json
