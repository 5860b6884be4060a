// Text from outside (paths, program output) made safe to show: invalid UTF-8 replaced.
#pragma once
#include <string>
#include <string_view>

namespace platform {

// The text with every invalid UTF-8 sequence replaced by U+FFFD (one per maximal invalid subpart).
std::string valid_utf8(std::string_view text);

}  // namespace platform
