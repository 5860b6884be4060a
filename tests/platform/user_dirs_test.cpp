/*
 * Checks which environment variable decides each user folder, and the fallback when none is
 * usable. Each case runs under a ScopedEnv that first clears the variables in kVars, so the
 * caller's own environment cannot sway the result, and puts them back before the next case.
 */
#include "platform/user_dirs.hpp"

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

const char* const kVars[] = {"APPDATA", "XDG_CONFIG_HOME", "LOCALAPPDATA", "XDG_DATA_HOME",
                             "USERPROFILE", "HOME", "TMPDIR"};

// Sets exactly the given variables of kVars for one scope, restoring them afterwards.
class ScopedEnv {
 public:
  explicit ScopedEnv(const std::map<std::string, std::string>& values) {
    for (const char* name : kVars) {
      // The value is copied before unsetenv can invalidate the pointer; a variable that was unset
      // gets no entry and so stays unset after the destructor.
      if (const char* v = std::getenv(name)) saved_[name] = v;
      unsetenv(name);
    }
    // Names outside kVars would be set here but never restored, so a new variable must be added
    // there first.
    for (const auto& [k, v] : values) setenv(k.c_str(), v.c_str(), 1);
  }
  ~ScopedEnv() {
    for (const char* name : kVars) unsetenv(name);
    for (const auto& [k, v] : saved_) setenv(k.c_str(), v.c_str(), 1);
  }

 private:
  std::map<std::string, std::string> saved_;
};

std::string shown(const std::optional<std::filesystem::path>& p) { return p ? p->string() : "(none)"; }

}  // namespace

TEST(UserDirs, WindowsVariableThenXdgThenHome) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* roaming;
    const char* local;
    const char* profile;
  };
  const Case cases[] = {
      {{{"APPDATA", "/w/roam"}, {"LOCALAPPDATA", "/w/local"}, {"USERPROFILE", "/w/me"},
        {"XDG_CONFIG_HOME", "/x/c"}, {"XDG_DATA_HOME", "/x/d"}, {"HOME", "/h"}},
       "/w/roam", "/w/local", "/w/me"},
      {{{"XDG_CONFIG_HOME", "/x/c"}, {"XDG_DATA_HOME", "/x/d"}, {"HOME", "/h"}}, "/x/c", "/x/d", "/h"},
      {{{"HOME", "/h"}}, "/h/.config", "/h/.local/share", "/h"},
      // Empty or non-UTF-8 values count as unset.
      {{{"APPDATA", ""}, {"USERPROFILE", "\xFF"}, {"HOME", "/h"}}, "/h/.config", "/h/.local/share", "/h"},
      {{}, "(none)", "(none)", "(none)"},
  };
  for (const auto& c : cases) {
    ScopedEnv env(c.env);
    EXPECT_EQ(shown(platform::roaming_app_data_dir()), c.roaming);
    EXPECT_EQ(shown(platform::local_app_data_dir()), c.local);
    EXPECT_EQ(shown(platform::user_profile_dir()), c.profile);
  }
  {
    ScopedEnv env(std::map<std::string, std::string>{{"TMPDIR", "/var/tmp/me"}});
    EXPECT_EQ(platform::temp_dir(), "/var/tmp/me");
  }
  // TMPDIR is cleared even with no values given, so the fallback shows whatever the caller had
  // set.
  ScopedEnv env(std::map<std::string, std::string>{});
  EXPECT_EQ(platform::temp_dir(), "/tmp");
}
