// The node program's console: where its texts go (standard output and error, or a test's
// capture) and where typed answers come from (standard input, read line by line; secrets with the
// echo turned off when the input is a terminal).
#pragma once
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "node/common/secret.hpp"

namespace corvane {

struct Console {
  std::function<void(std::string_view)> out;
  std::function<void(std::string_view)> err;
  void say(std::string_view line) const;       // the line and a line break on `out`
  void complain(std::string_view line) const;  // the same on `err`
};
// Standard output and standard error, flushed after every text.
Console process_console();

// Typed answers. Each call prints its prompt without a line break on the console first.
// Nothing at the end of the input (or on a read error, which is reported on the error stream).
class LineInput {
 public:
  virtual ~LineInput() = default;
  // The next line with surrounding white space removed.
  virtual std::optional<std::string> prompt_line(std::string_view prompt) = 0;
  // The same for a secret: never echoed by a terminal, never copied outside a Secret.
  virtual std::optional<Secret> prompt_secret(std::string_view prompt) = 0;
};

// Reads `in` (standard input by default); the echo goes off for secrets only when `in` is a terminal.
class FileLineInput final : public LineInput {
 public:
  explicit FileLineInput(const Console& console, std::FILE* in = stdin) : console_(console), in_(in) {}
  std::optional<std::string> prompt_line(std::string_view prompt) override;
  std::optional<Secret> prompt_secret(std::string_view prompt) override;

 private:
  const Console& console_;
  std::FILE* in_;
};

// Surrounding white space removed from a secret, the untrimmed bytes wiped.
Secret trim_secret(Secret s);

}  // namespace corvane
