#include "app/node_task.hpp"

#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "node/common/unicode_text.hpp"
#include "platform/process.hpp"

namespace nimbo {
namespace fs = std::filesystem;

const std::string_view NODE_TASK_DESCRIPTION =
    "Nimbo Wallet : demarre le noeud Zephyrium de ce PC a l'ouverture de session, en arriere-plan, sans fenetre "
    "(annonce DHT et UPnP coupes, ecoute 127.0.0.1:8001 seulement). Creee apres votre accord dans Nimbo Wallet ; "
    "pour l'arreter : Nimbo Wallet > Reglages > Noeud Zephyrium de ce PC > Passer en lecture seule, ou desactiver "
    "cette tache.";

std::string local_node_address(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

std::optional<std::string> NodeEnv::get(const std::string& name) const {
  auto it = vars.find(name);
  if (it == vars.end() || !corvane::valid_utf8(it->second)) return std::nullopt;
  return it->second;
}

NodeEnv NodeEnv::from_process() {
  NodeEnv env;
  for (const char* name : {"LOCALAPPDATA", "HOME", "SystemRoot", "USERNAME", "USERDOMAIN", "TEMP"}) {
    if (const char* v = std::getenv(name)) env.vars[name] = v;
  }
  if (!env.vars.count("USERNAME")) {
    if (const char* v = std::getenv("USER")) env.vars["USERNAME"] = v;
  }
  if (!env.vars.count("TEMP")) {
    const char* v = std::getenv("TMPDIR");
    env.vars["TEMP"] = v && *v ? v : "/tmp";
  }
  env.exe = platform::current_exe();
  return env;
}

fs::path node_exe_path(const NodeEnv& env) {
  if (!env.exe || !env.exe->has_parent_path() || env.exe->parent_path().empty()) return fs::path(NODE_PROGRAM_NAME);
  return env.exe->parent_path() / NODE_PROGRAM_NAME;
}

fs::path user_temp_dir(const NodeEnv& env) {
  if (auto t = env.get("TEMP"); t && !t->empty()) return *t;
  return fs::temp_directory_path();
}

fs::path node_home_dir(const NodeEnv& env) {
  if (auto l = env.get("LOCALAPPDATA")) return fs::path(*l) / "Zephyrium" / "node";
  fs::path home = env.get("HOME") ? fs::path(*env.get("HOME")) : user_temp_dir(env);
  return home / ".local" / "share" / "Zephyrium" / "node";
}

fs::path node_data_dir(const NodeEnv& env) { return node_home_dir(env) / "data"; }
fs::path node_out_log(const NodeEnv& env) { return node_home_dir(env) / "node.out.log"; }
fs::path node_err_log(const NodeEnv& env) { return node_home_dir(env) / "node.err.log"; }

fs::path system32_path(const NodeEnv& env, std::string_view file) {
  fs::path root = env.get("SystemRoot") ? fs::path(*env.get("SystemRoot")) : fs::path("C:\\Windows");
  return root / "System32" / file;
}

std::string path_text(const fs::path& p) { return platform::valid_utf8(p.native()); }

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string node_task_command_line(const fs::path& data_dir, const fs::path& program, const fs::path& out_log,
                                   const fs::path& err_log) {
  std::string s = "--headless cmd.exe /d /c netstat -an -p TCP | findstr /R /C:\":";
  s += std::to_string(LOCAL_NODE_PORT);
  s += "  *0\\.0\\.0\\.0:0 \" >nul && exit 0 || set \"ZEPHYRIUM_DHT_ANNOUNCE=0\" && set \"ZEPHYRIUM_NO_UPNP=1\" && "
       "set \"ZEPHYRIUM_BIND=127.0.0.1\" && set \"ZEPHYRIUM_WEB=0\" && set \"ZEPHYRIUM_DATA_DIR=";
  s += path_text(data_dir);
  s += "\" && \"";
  s += path_text(program);
  s += "\" node >>\"";
  s += path_text(out_log);
  s += "\" 2>>\"";
  s += path_text(err_log);
  s += "\"";
  return s;
}

std::string build_node_task_xml(std::string_view user, const fs::path& console_host, const fs::path& program,
                                const fs::path& home) {
  const std::string u = xml_escape(user);
  const std::string args = node_task_command_line(home / "data", program, home / "node.out.log", home / "node.err.log");
  std::string x;
  x += "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n";
  x += "<Task version=\"1.3\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n";
  x += "  <RegistrationInfo>\n";
  x += "    <Description>" + xml_escape(NODE_TASK_DESCRIPTION) + "</Description>\n";
  x += "    <URI>\\" + xml_escape(NODE_TASK_NAME) + "</URI>\n";
  x += "  </RegistrationInfo>\n";
  x += "  <Principals>\n";
  x += "    <Principal id=\"Author\">\n";
  x += "      <UserId>" + u + "</UserId>\n";
  x += "      <LogonType>InteractiveToken</LogonType>\n";
  x += "      <RunLevel>LeastPrivilege</RunLevel>\n";
  x += "    </Principal>\n";
  x += "  </Principals>\n";
  x += "  <Settings>\n";
  x += "    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\n";
  x += "    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\n";
  x += "    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>\n";
  x += "    <Hidden>true</Hidden>\n";
  x += "    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>\n";
  x += "    <RestartOnFailure>\n";
  x += "      <Count>3</Count>\n";
  x += "      <Interval>PT1M</Interval>\n";
  x += "    </RestartOnFailure>\n";
  x += "    <StartWhenAvailable>true</StartWhenAvailable>\n";
  x += "    <AllowStartOnDemand>true</AllowStartOnDemand>\n";
  x += "    <Enabled>true</Enabled>\n";
  x += "    <Priority>7</Priority>\n";
  x += "    <IdleSettings>\n";
  x += "      <StopOnIdleEnd>false</StopOnIdleEnd>\n";
  x += "      <RestartOnIdle>false</RestartOnIdle>\n";
  x += "    </IdleSettings>\n";
  x += "  </Settings>\n";
  x += "  <Triggers>\n";
  x += "    <LogonTrigger>\n";
  x += "      <Enabled>true</Enabled>\n";
  x += "      <Delay>PT30S</Delay>\n";
  x += "      <UserId>" + u + "</UserId>\n";
  x += "    </LogonTrigger>\n";
  x += "  </Triggers>\n";
  x += "  <Actions Context=\"Author\">\n";
  x += "    <Exec>\n";
  x += "      <Command>" + xml_escape(path_text(console_host)) + "</Command>\n";
  x += "      <Arguments>" + xml_escape(args) + "</Arguments>\n";
  x += "      <WorkingDirectory>" + xml_escape(path_text(home)) + "</WorkingDirectory>\n";
  x += "    </Exec>\n";
  x += "  </Actions>\n";
  x += "</Task>\n";
  return x;
}

Result<void> check_task_path(const fs::path& p) {
  for (unsigned char c : p.native()) {
    if (c == '"' || c == '%' || c < 0x20 || c == 0x7F) {
      return platform::fail("Chemin refusé pour la tâche du nœud (guillemet, % ou caractère de contrôle) : " +
                            path_text(p));
    }
  }
  return {};
}

// ---- driver ---------------------------------------------------------------------------------

std::string serialize_task_state(const TaskState& s) {
  auto b = [](bool v) { return v ? "true" : "false"; };
  return std::string("{\"exists\":") + b(s.exists) + ",\"enabled\":" + b(s.enabled) +
         ",\"points_here\":" + b(s.points_here) + "}";
}

ExpectedAction expected_node_action(const NodeEnv& env, const fs::path& program) {
  const fs::path home = node_home_dir(env);
  return {path_text(system32_path(env, "conhost.exe")),
          node_task_command_line(home / "data", program, home / "node.out.log", home / "node.err.log")};
}

namespace {

// The content of the first <tag>…</tag> inside `text`, when both occur in that order.
std::optional<std::string_view> element(std::string_view text, std::string_view tag) {
  const std::string open = "<" + std::string(tag) + ">";
  const std::string close = "</" + std::string(tag) + ">";
  auto a = text.find(open);
  if (a == std::string_view::npos) return std::nullopt;
  auto b = text.find(close, a + open.size());
  if (b == std::string_view::npos) return std::nullopt;
  return text.substr(a + open.size(), b - a - open.size());
}

// The action section: from "<Actions" (it carries an attribute) to "</Actions>".
std::optional<std::string_view> actions_section(std::string_view text) {
  auto a = text.find("<Actions");
  if (a == std::string_view::npos) return std::nullopt;
  auto b = text.find("</Actions>", a);
  if (b == std::string_view::npos) return std::nullopt;
  return text.substr(a, b - a);
}

}  // namespace

TaskState parse_task_xml(std::string_view text, const ExpectedAction& expected) {
  TaskState state;
  state.exists = true;
  std::string_view settings;
  auto a = text.find("<Settings>");
  auto b = text.find("</Settings>");
  if (a != std::string_view::npos && b != std::string_view::npos && a < b) settings = text.substr(a, b - a);
  state.enabled = settings.find("<Enabled>false</Enabled>") == std::string_view::npos;

  if (auto actions = actions_section(text)) {
    if (auto exec = element(*actions, "Exec")) {
      auto command = element(*exec, "Command");
      auto arguments = element(*exec, "Arguments");
      auto lower = [](std::string_view s) { return corvane::unicode_lowercase(corvane::trim_white_space(s)); };
      state.points_here = command && arguments && !expected.command.empty() &&
                          lower(*command) == lower(xml_escape(expected.command)) &&
                          lower(*arguments) == lower(xml_escape(expected.arguments));
    }
  }
  return state;
}

Result<platform::CommandOutput> run_schtasks(const NodeEnv& env, const std::vector<std::string>& args) {
  return platform::run_scheduler_program(system32_path(env, "schtasks.exe"), args);
}

TaskState query_node_task(const NodeEnv& env, const fs::path& program) {
  auto out = run_schtasks(env, {"/Query", "/TN", std::string(NODE_TASK_NAME), "/XML"});
  if (!out || !out->success) return {};
  return parse_task_xml(out->text, expected_node_action(env, program));
}

namespace {
std::string trimmed(std::string_view s) { return std::string(corvane::trim_white_space(s)); }
// One definition file per process at a time.
std::mutex create_mutex;
}  // namespace

Result<void> create_node_task(const NodeEnv& env, const fs::path& program, const fs::path& home) {
  auto user = env.get("USERNAME");
  if (!user) return platform::fail("Utilisateur Windows inconnu (USERNAME).");
  std::string task_user = *user;
  if (auto domain = env.get("USERDOMAIN"); domain && !domain->empty()) task_user = *domain + "\\" + *user;
  const fs::path console_host = system32_path(env, "conhost.exe");
  for (const fs::path& p : {console_host, program, home}) {
    if (auto ok = check_task_path(p); !ok) return ok;
  }
  const std::string document = build_node_task_xml(task_user, console_host, program, home);

  std::lock_guard lock(create_mutex);
  auto file = platform::TaskDefinitionFile::write(
      user_temp_dir(env), "nimbowallet-node-task-" + std::to_string(::getpid()) + ".xml",
      platform::encode_utf16le_with_bom(document));
  if (!file) return platform::fail("Fichier temporaire de la tâche : " + file.error());
  auto out = run_schtasks(
      env, {"/Create", "/TN", std::string(NODE_TASK_NAME), "/XML", path_text(file->path()), "/F"});
  if (!out) return platform::fail(out.error());
  if (!out->success) {
    return platform::fail("Création de la tâche « " + std::string(NODE_TASK_NAME) + " » impossible : " +
                          trimmed(out->text));
  }
  return {};
}

namespace {
Result<void> task_command(const NodeEnv& env, std::vector<std::string> args, std::string_view word) {
  auto out = run_schtasks(env, args);
  if (!out) return platform::fail(out.error());
  if (!out->success) {
    return platform::fail("Tâche « " + std::string(NODE_TASK_NAME) + " » (" + std::string(word) +
                          ") : " + trimmed(out->text));
  }
  return {};
}
}  // namespace

Result<void> set_node_task_enabled(const NodeEnv& env, std::string_view change) {
  return task_command(env, {"/Change", "/TN", std::string(NODE_TASK_NAME), std::string(change)}, change);
}

Result<void> run_node_task_verb(const NodeEnv& env, std::string_view verb) {
  return task_command(env, {std::string(verb), "/TN", std::string(NODE_TASK_NAME)}, verb);
}

}  // namespace nimbo
