// The terminal wallet's activity log: one line "[time] [LEVEL] text" appended to the file that the
// interactive start named (zephyrium.log in the working directory). Until then nothing is written.
#pragma once
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "node/common/time_text.hpp"

namespace corvane {

// "%Y-%m-%d %H:%M:%S UTC" of the current second.
std::string utc_now_text();

// The line without its line break, for the given time text.
std::string activity_log_line(std::string_view time_text, std::string_view level, std::string_view message);

// Appends the line when the activity log has been set up; an ERROR line (or every line with echo
// on) is also written to `echo`. A failed write is not reported.
void log_activity(std::string_view level, std::string_view message);
void log_activity(std::string_view level, std::string_view message, std::ostream& echo);

}  // namespace corvane
