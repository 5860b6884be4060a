// Errors as values: an operation gives its result or a message text.
#pragma once
#include <string>
#include <tl/expected.hpp>

namespace platform {
template <class T>
using Result = tl::expected<T, std::string>;
using tl::unexpected;
inline tl::unexpected<std::string> fail(std::string message) { return tl::unexpected<std::string>(std::move(message)); }
}  // namespace platform

namespace corvane {
using platform::fail;
using platform::Result;
using tl::unexpected;
}  // namespace corvane
