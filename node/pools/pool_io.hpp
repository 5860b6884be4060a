// Whole-file reads for the pool files, with the system's error text on failure.
#pragma once
#include <filesystem>
#include <string>

#include "platform/result.hpp"

namespace corvane {

Result<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace corvane
