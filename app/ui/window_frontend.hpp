// The desktop window as the program's front end (built in this folder; the backend stays free of
// any window toolkit).
#pragma once
#include <memory>

#include "app/startup.hpp"

namespace nimbo {

// The window front end, or none when this build has no window.
std::unique_ptr<Frontend> make_window_frontend();

}  // namespace nimbo
