// The operating system's task scheduler, reached through its command-line program: one run with
// captured and decoded output, and the task definition handed over as a UTF-16 file that only
// this user can read and that no other process can plant or swap beforehand.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace platform {

struct CommandOutput {
  bool success = false;  // exit code 0
  std::string text;      // decoded standard output immediately followed by decoded standard error
};

// UTF-16LE (with or without byte-order mark) when at least 8 of the first 64 odd-offset bytes are
// zero and there are at least 4 bytes, else UTF-8; invalid parts become U+FFFD.
std::string decode_command_output(std::string_view bytes);
// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view text);
// UTF-8 text as UTF-16LE preceded by the byte-order mark FF FE (invalid UTF-8 becomes U+FFFD).
std::string encode_utf16le_with_bom(std::string_view utf8);

// Runs the scheduler program; "Planificateur de tâches indisponible : {}" when it cannot be started.
Result<CommandOutput> run_scheduler_program(const std::filesystem::path& program,
                                            const std::vector<std::string>& args);

// A definition file in a fresh folder of its own (0700) below `temp_root`, created exclusively
// (0600, symlinks refused); file and folder are removed when the value is dropped.
class TaskDefinitionFile {
 public:
  static Result<TaskDefinitionFile> write(const std::filesystem::path& temp_root, const std::string& file_name,
                                          std::string_view bytes);
  TaskDefinitionFile(TaskDefinitionFile&& other) noexcept;
  TaskDefinitionFile& operator=(TaskDefinitionFile&&) = delete;
  TaskDefinitionFile(const TaskDefinitionFile&) = delete;
  ~TaskDefinitionFile();
  const std::filesystem::path& path() const { return path_; }

 private:
  TaskDefinitionFile(std::filesystem::path folder, std::filesystem::path path)
      : folder_(std::move(folder)), path_(std::move(path)) {}
  std::filesystem::path folder_;
  std::filesystem::path path_;
};

}  // namespace platform
