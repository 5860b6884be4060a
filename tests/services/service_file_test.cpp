#include "node/services/service_file.hpp"

#include <gmock/gmock.h>

#include "node/services/governance.hpp"
#include "node/services/portfolio.hpp"
#include "node/services/staking.hpp"
#include "services_fixture.hpp"

namespace corvane::testing {
namespace {

using ::testing::HasSubstr;

class ServiceFileTest : public ServiceTest {};

// Every service file: a file that does not hold its form is kept aside, whole, before the first
// save writes the new one; a readable file is simply replaced.
TEST_F(ServiceFileTest, UnparsableFilesAreKeptAsideBeforeASave) {
  const std::string me = "CV1-keeper";
  struct Case {
    std::string name;
    std::function<std::string(MenuConsole&)> save;  // a visit that saves, answering its screens
  } cases[] = {
      {"zephyrium_stakes.json",
       [&](MenuConsole& io) {
         std::uint64_t balance = 500;
         run_staking_entry(io, me, balance);
         return std::string();
       }},
      {"zephyrium_masternodes.json",
       [&](MenuConsole& io) {
         std::uint64_t balance = 5'000;
         run_masternode_entry(io, me, balance);
         return std::string();
       }},
      {"zephyrium_governance.json",
       [&](MenuConsole& io) {
         run_governance_entry(io, me, 500);
         return std::string();
       }},
      {portfolio_path(me).filename().string(),
       [&](MenuConsole& io) {
         run_portfolio_entry(io.out(), me, 500, PriceTable{});
         return std::string();
       }},
  };
  const std::string answers[] = {"1\n200\n", "1\n1.2.3.4:1\n", "3\nt\nd\nc\n", ""};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    write(c.name, "{\"half\": [1, 2");
    const std::string screen = session(answers[i], [&](MenuConsole& io) { c.save(io); });
    const std::string aside = c.name + ".corrupt." + std::to_string(kServiceNow);
    EXPECT_EQ(read(aside), "{\"half\": [1, 2") << c.name;
    EXPECT_THAT(screen, HasSubstr("⚠️  Ancien fichier illisible conservé sous ")) << c.name;
    EXPECT_THAT(read(c.name), ::testing::StartsWith(c.name.rfind("portfolio", 0) == 0 ? "{" : "[")) << c.name;

    // The next save finds a good file and keeps nothing more aside.
    service_testing::set_now(kServiceNow + 1);
    session(answers[i], [&](MenuConsole& io) { c.save(io); });
    EXPECT_EQ(files_starting(c.name + ".corrupt.").size(), 1u) << c.name;
    service_testing::set_now(kServiceNow);
  }
  // Nothing but the four files, their kept copies, and no temporary file left behind.
  EXPECT_EQ(files_starting(".").size(), 0u);
}

TEST_F(ServiceFileTest, MissingAndUnreadableFiles) {
  EXPECT_EQ(read_service_file(path("absent.json")), std::nullopt);
  write("empty.json", "");
  EXPECT_EQ(read_service_file(path("empty.json")), std::string());
  std::filesystem::create_directory(path("dir.json"));
  EXPECT_EQ(read_service_file(path("dir.json")), std::string());  // present, but no text to read
}

}  // namespace
}  // namespace corvane::testing
