// Stand-in for the scheduler program in the node manager's tests, installed as
// <root>/System32/schtasks.exe. It keeps one task in <root>/scheduler/ (the definition as given,
// UTF-16LE with its mark), checks definitions with xmllint, and on /Run starts the node program
// named in the task's command line, read with a strict pattern and never through a shell.
// Failure injection: a file scheduler/fail-<Verb> makes that verb print its content and exit 1.
// scheduler/node.env holds extra NAME=value lines for the started node (ports, no seeds).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/node_task.hpp"
#include "platform/process.hpp"
#include "platform/task_scheduler.hpp"

// Plays one scheduler command per process, so whatever must last between calls lives in files
// under state_dir. main logs the call, applies an injected failure if there is one, then picks the
// verb. Create checks and stores the definition, Change rewrites its enabled flag, Query prints it
// back, and Run turns it into a started process. Run leaves the process number in node.pid, which
// End reads to stop that process. Refusals go through one helper that gives the exit code.
extern char** environ;
namespace fs = std::filesystem;

namespace {

// Set at the start of main, before any helper uses it.
fs::path state_dir;

// A file that cannot be opened reads as an empty string. end_task relies on this to see that no
// process was recorded.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void write_file(const fs::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << s;
}
// Returns the exit code, so a caller can print the message and leave in one statement.
int refuse(const std::string& message) {
  std::cerr << message << "\n";
  return 1;
}

// Works in one pass from left to right and never rereads its output: "&amp;lt;" becomes "&lt;" and
// not "<". An ampersand that starts none of the five entities is copied as it stands.
std::string xml_unescape(std::string s) {
  const std::pair<std::string, std::string> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    bool done = false;
    for (const auto& [e, c] : entities) {
      if (s.compare(i, e.size(), e) == 0) {
        out += c;
        i += e.size();
        done = true;
        break;
      }
    }
    if (!done) out.push_back(s[i++]);
  }
  return out;
}

// Finds the first opening and the first closing tag, without attributes or nesting. The content
// comes back still escaped.
std::optional<std::string> element(const std::string& text, const std::string& tag) {
  auto a = text.find("<" + tag + ">");
  auto b = text.find("</" + tag + ">");
  if (a == std::string::npos || b == std::string::npos || b < a) return std::nullopt;
  // Skips the tag with its two brackets: 9 + 2 = 11 characters for "<Arguments>".
  a += tag.size() + 2;
  return text.substr(a, b - a);
}

struct NodeCommand {
  std::string data_dir, program, out_log, err_log;
};

// The command line must be exactly the wallet's form; the four paths are read between its
// fixed pieces.
std::optional<NodeCommand> parse_command_line(const std::string& line) {
  // The expected form comes from the wallet's own builder, with four control bytes in place of the
  // paths. A change in that builder is therefore followed here without a second copy of the text.
  const std::string head = nimbo::node_task_command_line("\x01", "\x02", "\x03", "\x04");
  std::vector<std::string> pieces;
  std::string cur;
  for (char c : head) {
    if (c >= '\x01' && c <= '\x04') {
      pieces.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  pieces.push_back(cur);  // the closing quote
  // Four marks cut the form into five pieces: the start, three separators and the end.
  if (pieces.size() != 5 || line.compare(0, pieces[0].size(), pieces[0]) != 0) return std::nullopt;
  std::size_t at = pieces[0].size();
  std::vector<std::string> values;
  for (std::size_t k = 1; k < pieces.size(); ++k) {
    // The last piece is matched at the very end of the line, the others at their first place after
    // the previous value. Nothing can then follow the closing piece.
    auto end = k + 1 == pieces.size() ? line.size() - pieces[k].size() : line.find(pieces[k], at);
    if (end == std::string::npos || end < at || line.compare(end, pieces[k].size(), pieces[k]) != 0) return std::nullopt;
    std::string v = line.substr(at, end - at);
    // A quote inside a value would mean that the path ended earlier and other text follows, so it
    // is refused, as is an empty path.
    if (v.empty() || v.find('"') != std::string::npos) return std::nullopt;
    values.push_back(v);
    at = end + pieces[k].size();
  }
  if (at != line.size()) return std::nullopt;
  // Values are taken in the order they stand in the line, so the builder must write the data
  // directory, program, output log and error log in that order.
  return NodeCommand{values[0], values[1], values[2], values[3]};
}

// Any listener on the loopback port counts, whatever program it belongs to. The connection is
// closed at once.
bool port_answers(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

int run_task() {
  const std::string xml = platform::decode_command_output(read_file(state_dir / "task.xml"));
  // Without such an element, find gives npos, the largest size, so the comparison is false and the
  // run goes on.
  if (xml.find("<Enabled>false</Enabled>") < xml.find("</Settings>")) return refuse("ERREUR : la tâche est désactivée.");
  auto args = element(xml, "Arguments");
  if (!args) return refuse("ERREUR : tâche sans action.");
  // The quotes around the paths may be written as entities in the XML, so they are restored before
  // the exact match.
  auto cmd = parse_command_line(xml_unescape(*args));
  if (!cmd) return refuse("ERREUR : ligne de commande inattendue.");
  // The node gets this list and not the environment of the caller, so settings of the test machine
  // do not reach it.
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "ZEPHYRIUM_DHT_ANNOUNCE=0", "ZEPHYRIUM_NO_UPNP=1",
                                  "ZEPHYRIUM_BIND=127.0.0.1", "ZEPHYRIUM_WEB=0", "ZEPHYRIUM_DATA_DIR=" + cmd->data_dir};
  int port = 8001;
  std::ifstream extra(state_dir / "node.env");
  for (std::string line; std::getline(extra, line);) {
    if (line.empty()) continue;
    env.push_back(line);
    // The name with its equals sign has 19 characters, so "ZEPHYRIUM_P2P_PORT=18123" gives 18123.
    // The port probed below must be the one the node will use.
    if (line.rfind("ZEPHYRIUM_P2P_PORT=", 0) == 0) port = std::stoi(line.substr(19));
  }
  // The task's own guard: nothing starts while something listens on the port.
  if (port_answers(port)) return 0;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, cmd->out_log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, cmd->err_log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A session of its own keeps the node apart from this short-lived program, which exits while the
  // node goes on.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::vector<char*> argv = {cmd->program.data(), const_cast<char*>("node"), nullptr};
  std::vector<char*> envp;
  // These pointers lead into the strings of env, which must not grow or change from here until the
  // spawn.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns the error number itself, so rc is tested and not errno.
  int rc = ::posix_spawn(&pid, cmd->program.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return refuse("ERREUR : démarrage impossible.");
  write_file(state_dir / "node.pid", std::to_string(pid));
  return 0;
}

int end_task() {
  std::string pid_text = read_file(state_dir / "node.pid");
  // With no recorded process there is nothing to stop, and End still succeeds.
  if (!pid_text.empty()) {
    pid_t pid = std::stoi(pid_text);
    ::kill(pid, SIGTERM);
    // Waits up to 100 × 50 ms = 5 s for a normal stop. Signal 0 only asks whether the process
    // exists, and the loop ends early once it does not.
    for (int i = 0; i < 100 && ::kill(pid, 0) == 0; ++i) ::usleep(50'000);
    ::kill(pid, SIGKILL);
    fs::remove(state_dir / "node.pid");
  }
  return 0;
}

int create_task(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a symbolic link is refused even if it leads to a regular file.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return refuse("ERREUR : fichier XML introuvable.");
  // The mask covers the rights of group and others: mode 0600 passes, 0644 is refused.
  if ((st.st_mode & 077) != 0) return refuse("ERREUR : fichier XML lisible par d'autres utilisateurs.");
  struct stat dir {};
  if (::stat(fs::path(path).parent_path().c_str(), &dir) != 0 || (dir.st_mode & 077) != 0) {
    return refuse("ERREUR : dossier du fichier XML ouvert aux autres utilisateurs.");
  }
  const std::string bytes = read_file(path);
  if (bytes.size() < 2 || bytes.compare(0, 2, "\xFF\xFE") != 0) return refuse("ERREUR : marque d'ordre des octets absente.");
  auto lint = platform::run_captured("/usr/bin/xmllint", {"--noout", path});
  // Also refuses when xmllint could not be run at all, in which case the message carries that
  // error.
  if (!lint || lint->exit_code != 0) return refuse("ERREUR : XML mal formé. " + (lint ? lint->err : lint.error()));
  // Stored only after the checks above, so a refused definition leaves the previous task in place.
  write_file(state_dir / "task.xml", bytes);
  return 0;
}

int change_task(const std::string& change) {
  std::string xml = platform::decode_command_output(read_file(state_dir / "task.xml"));
  auto settings = xml.find("<Settings>");
  // Searching from <Settings> passes over any <Enabled> that stands earlier in the text. If one
  // search fails, the next starts at npos and fails too, so a single test afterwards is enough.
  auto a = xml.find("<Enabled>", settings);
  auto b = xml.find("</Enabled>", a);
  if (settings == std::string::npos || a == std::string::npos || b == std::string::npos) return refuse("ERREUR : définition illisible.");
  // The 10 is the length of "</Enabled>", so the old element goes as a whole. Any change other
  // than /DISABLE enables the task.
  xml.replace(a, b - a + 10, change == "/DISABLE" ? "<Enabled>false</Enabled>" : "<Enabled>true</Enabled>");
  // Encoded again with its mark, so that the stored file keeps the form that Create demanded.
  write_file(state_dir / "task.xml", platform::encode_utf16le_with_bom(xml));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Two steps up from <root>/System32/schtasks.exe give <root>. The program must therefore be
  // started by its path.
  state_dir = fs::absolute(argv[0]).parent_path().parent_path() / "scheduler";
  fs::create_directories(state_dir);
  std::vector<std::string> args(argv + 1, argv + argc);
  {
    // The call is logged before any check, so refused calls appear too. The block closes the file
    // before the verb runs.
    std::ofstream log(state_dir / "calls.log", std::ios::app);
    for (std::size_t i = 0; i < args.size(); ++i) log << (i ? " " : "") << args[i];
    log << "\n";
  }
  if (args.size() < 3) return refuse("ERREUR : syntaxe.");
  const std::string verb = args[0].substr(1);
  // Comes before the verbs are handled, so an injected failure leaves the stored task untouched.
  if (fs::exists(state_dir / ("fail-" + verb))) return refuse(read_file(state_dir / ("fail-" + verb)));
  const bool known = fs::exists(state_dir / "task.xml");
  // Create is handled before the test for a stored task, since it is the one verb that works
  // without one.
  if (verb == "Create" && args.size() == 6 && args[3] == "/XML" && args[5] == "/F") return create_task(args[4]);
  if (!known) return refuse("ERREUR : Le fichier spécifié est introuvable.");
  if (verb == "Query" && args.size() == 4 && args[3] == "/XML") {
    // The stored bytes go out unchanged, with the mark and in UTF-16LE.
    std::cout << read_file(state_dir / "task.xml");
    return 0;
  }
  if (verb == "Change" && args.size() == 4) return change_task(args[3]);
  if (verb == "Run") return run_task();
  if (verb == "End") return end_task();
  return refuse("ERREUR : syntaxe.");
}
