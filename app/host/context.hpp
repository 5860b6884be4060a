// The desktop wallet's application context, fixed at build time: identity, the one window, the
// content security policy and the names of the page's scheme and call channel.
#pragma once
#include <string_view>

namespace nimbo::context {

inline constexpr std::string_view identifier = "org.zephyrium.wallet";
inline constexpr std::string_view product_name = "Nimbo Wallet";
inline constexpr std::string_view version = "0.1.5";
inline constexpr std::string_view package_name = "nimbo-wallet-pc";
inline constexpr std::string_view package_description =
    "Nimbo Wallet PC - portefeuille Zephyrium (ZPHR) pour Windows";

inline constexpr std::string_view window_label = "main";
inline constexpr std::string_view window_title = "Nimbo Wallet \xE2\x80\x94 Zephyrium (ZPHR)";
inline constexpr int window_width = 1240;
inline constexpr int window_height = 800;
inline constexpr int window_min_width = 1000;
inline constexpr int window_min_height = 660;
inline constexpr std::string_view start_page = "index.html";

// The page is served from this scheme; its origin is the only one whose calls are answered.
inline constexpr std::string_view app_scheme = "nimbo";
inline constexpr std::string_view app_origin = "nimbo://localhost";
// Where page calls travel; named in connect-src so the bridge keeps working under the policy.
inline constexpr std::string_view ipc_origin = "http://ipc.localhost";

inline constexpr std::string_view content_security_policy =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self'; "
    "connect-src ipc: http://ipc.localhost; object-src 'none'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

}  // namespace nimbo::context
