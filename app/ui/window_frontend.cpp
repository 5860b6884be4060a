// Placeholder until the window is built: no window front end.
#include "app/ui/window_frontend.hpp"

namespace nimbo {

std::unique_ptr<Frontend> make_window_frontend() { return nullptr; }

}  // namespace nimbo
