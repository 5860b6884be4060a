/*
 * Formats a time-stamped line, echoes it if the settings or the ERROR level call for it, and
 * appends it to the log file. Without settings it does nothing, not even the echo. The file is
 * opened and closed on each call.
 */
#include "node/wallet/activity_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <iostream>

#include "node/common/settings.hpp"

namespace corvane {

std::string utc_now_text() { return utc_time_text(static_cast<std::int64_t>(std::time(nullptr))); }

std::string activity_log_line(std::string_view time_text, std::string_view level, std::string_view message) {
  std::string line;
  // The 6 are the brackets and spaces: 1 for the opening one, 3 between time and level, 2 before
  // the message.
  line.reserve(time_text.size() + level.size() + message.size() + 6);
  line += '[';
  line += time_text;
  line += "] [";
  line += level;
  line += "] ";
  line += message;
  return line;
}

void log_activity(std::string_view level, std::string_view message) { log_activity(level, message, std::cout); }

void log_activity(std::string_view level, std::string_view message, std::ostream& echo) {
  const auto settings = activity_log_settings();
  if (!settings) return;
  std::string line = activity_log_line(utc_now_text(), level, message);
  // Done before the file is opened, so an error still shows when the open fails.
  if (settings->echo_all || level == "ERROR") echo << line << std::endl;
  line += '\n';
  // Amounts and recipients: the owner's alone, like the wallet's other files (a log left readable
  // by an earlier version is closed down too).
  int fd = ::open(settings->file_name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0 && st.st_uid == ::geteuid()) ::fchmod(fd, 0600);
  const char* p = line.data();
  std::size_t left = line.size();
  // A write may take only part of the line, so the loop goes on from there; an interrupted call is
  // retried, and another failure drops the rest.
  while (left > 0) {
    ssize_t w = ::write(fd, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    p += w;
    left -= static_cast<std::size_t>(w);
  }
  ::close(fd);
}

}  // namespace corvane
