// The fixed pieces of the web site's pages: the explorer page's head, hero, footer and script,
// and the two constant pages.
#pragma once
#include <string>
#include <string_view>

namespace corvane {

// Link targets of the pages.
inline constexpr std::string_view kRepositoryUrl = "https://github.com/zephyrium-project/zephyrium";
inline constexpr std::string_view kReleasesUrl = "https://github.com/zephyrium-project/zephyrium/releases";
inline constexpr std::string_view kWhitepaperUrl =
    "https://github.com/zephyrium-project/zephyrium/blob/main/docs/whitepaper-v0.1.pdf";
// The charting library, a fixed build checked by the browser against its digest.
inline constexpr std::string_view kChartLibraryUrl = "https://cdn.jsdelivr.net/npm/chart.js@4.4.1/dist/chart.umd.js";
inline constexpr std::string_view kChartLibraryIntegrity =
    "sha384-dug+JxfBvklEQdJ4AYuBBAIScUz0bVN73xpy273gcAwHjb3qI0fXmuYNaNfdyYJG";
inline constexpr std::string_view kPriceServiceUrl = "https://api.coingecko.com";

const std::string& explorer_head();
const std::string& explorer_hero();
const std::string& explorer_footer();
const std::string& explorer_script();

}  // namespace corvane
