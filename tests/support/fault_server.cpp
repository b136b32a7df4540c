#include "support/fault_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <algorithm>

#include "support/patience.h"
#include "support/test_env.h"

namespace {

std::string make_private_dir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/velkaro-srv-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) return std::string();
  return std::string(buf.data()) + "/";
}

void remove_tree(const std::string& path) {
  if (path.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

// Stops a server started by spawn_and_read_port: the whole process group
// (nginx.sh and the nginx it started), killed when it does not go.
void stop_child(pid_t* pid) {
  if (*pid <= 0) return;
  kill(-*pid, SIGTERM);
  const auto end = std::chrono::steady_clock::now() + kPatience;
  bool gone = false;
  while (!(gone = waitpid(*pid, nullptr, WNOHANG) != 0) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!gone) {
    kill(-*pid, SIGKILL);
    waitpid(*pid, nullptr, 0);
  }
  *pid = -1;
}

// Starts `args` in a process group of its own with its standard output on a
// pipe and reads the first line, which the server writes once it listens:
// its port. Returns the port, or 0 (and the process is stopped) when the
// process ends before naming one or names none within kPatience.
int spawn_and_read_port(const std::vector<std::string>& args, pid_t* pid) {
  // Made before fork: the child of a program with threads may not allocate.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return 0;
  *pid = fork();
  if (*pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return 0;
  }
  if (*pid == 0) {
    dup2(fds[1], 1);
    setpgid(0, 0);
    // A test program that ctest kills at its time limit takes its server
    // with it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  setpgid(*pid, *pid);  // also here, so that stop_child finds the group at once
  close(fds[1]);
  const std::string line = first_line(fds[0]);
  close(fds[0]);
  const int port = std::atoi(line.c_str());
  if (port <= 0 || port > 65535) {
    stop_child(pid);
    return 0;
  }
  return port;
}

// A port on 127.0.0.1 that is free now (0 when none can be had). Picked
// here rather than by nginx.sh, which would start an interpreter for it.
int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  close(fd);
  return ok ? ntohs(a.sin_port) : 0;
}

}  // namespace

std::string e2e_dir() {
  if (const char* env = std::getenv("VELKARO_E2E_DIR")) return std::string(env) + "/";
  return tests_source_folder() + "e2e/";
}

fault_server::fault_server(const std::string& root)
    : dir_(make_private_dir()), owner_(getpid()) {
  if (dir_.empty()) return;
  port_ = spawn_and_read_port({"python3", e2e_dir() + "fault_server.py", "--root", root,
                               "--log-dir", dir_ + "log", "--script", dir_ + "script.json",
                               "--gate", dir_ + "gate"},
                              &pid_);
}

fault_server::~fault_server() {
  // A child forked by a death test that ends through exit() runs this too;
  // the server is its parent's, which still uses it.
  if (getpid() != owner_) return;
  stop_child(&pid_);
  remove_tree(dir_);
}

namespace {

// Replaces the file at `path` with `text` in one step, so that the server
// never reads it half written.
void replace_file(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << text;
  }
  std::rename(tmp.c_str(), path.c_str());
}

}  // namespace

void fault_server::script(const std::string& json) { replace_file(dir_ + "script.json", json); }

void fault_server::allow(long long bytes) { replace_file(dir_ + "gate", std::to_string(bytes)); }

std::vector<std::string> fault_server::requests() const {
  std::vector<std::string> names;
  if (DIR* d = opendir((dir_ + "log").c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".req") == 0) names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> out;
  for (const auto& n : names) {
    std::ifstream f(dir_ + "log/" + n, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    out.push_back(s.str());
  }
  return out;
}

bool nginx_server::available() {
  return access("/usr/sbin/nginx", X_OK) == 0 || system("command -v nginx >/dev/null 2>&1") == 0;
}

nginx_server::nginx_server(const std::string& root)
    : prefix_(make_private_dir()), owner_(getpid()) {
  if (prefix_.empty()) return;
  // The port is picked just before nginx binds it; another
  // process may take it in between, and nginx then ends at once, so a start
  // that fails is tried again.
  for (int attempt = 0; attempt < 3 && port_ == 0; ++attempt) {
    const int port = free_port();  // 0: nginx.sh picks one
    port_ = spawn_and_read_port(
        {"bash", e2e_dir() + "nginx.sh", prefix_, root, port ? std::to_string(port) : ""}, &pid_);
  }
}

nginx_server::~nginx_server() {
  if (getpid() != owner_) return;
  stop_child(&pid_);
  remove_tree(prefix_);
}
