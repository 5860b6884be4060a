// Times as the records and the console write them: "%Y-%m-%d %H:%M:%S UTC".
#pragma once
#include <cstdint>
#include <string>

namespace corvane {

std::string utc_time_text(std::int64_t unix_seconds);
std::int64_t unix_seconds_now();

}  // namespace corvane
