// Putting a text on the desktop clipboard, for the terminal wallet's copy entries. On Linux the
// display's own clipboard tool takes it (wl-copy under Wayland, xclip under X11); without a display
// or a tool the copy fails and the caller shows the text instead.
#pragma once
#include <string_view>

namespace platform {

// True when the clipboard now holds the text.
bool copy_text_to_clipboard(std::string_view text);

}  // namespace platform
