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
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <algorithm>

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

// Starts argv with its standard output on a pipe and reads the first line
// (the port) within `timeout_ms`. Returns the port, or 0.
int spawn_and_read_port(const std::vector<std::string>& args, pid_t* pid, int timeout_ms) {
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
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  std::string line;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char c[64];
    const ssize_t n = read(fds[0], c, sizeof c);
    if (n <= 0) break;
    line.append(c, static_cast<size_t>(n));
  }
  close(fds[0]);
  return std::atoi(line.c_str());
}

void stop_child(pid_t* pid) {
  if (*pid <= 0) return;
  kill(*pid, SIGTERM);
  // Bounded wait; a child that does not go is killed.
  for (int i = 0; i < 200; ++i) {
    if (waitpid(*pid, nullptr, WNOHANG) == *pid) {
      *pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(*pid, SIGKILL);
  waitpid(*pid, nullptr, 0);
  *pid = -1;
}

bool accepts_connections(int port, int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<unsigned short>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace

std::string e2e_dir() {
  if (const char* env = std::getenv("VELKARO_E2E_DIR")) return std::string(env) + "/";
  return tests_source_folder() + "e2e/";
}

fault_server::fault_server(const std::string& root) : dir_(make_private_dir()) {
  if (dir_.empty()) return;
  port_ = spawn_and_read_port({"python3", e2e_dir() + "fault_server.py", "--root", root,
                               "--log-dir", dir_ + "log", "--script", dir_ + "script.json"},
                              &pid_, 10000);
}

fault_server::~fault_server() {
  stop_child(&pid_);
  remove_tree(dir_);
}

void fault_server::script(const std::string& json) {
  const std::string tmp = dir_ + "script.json.tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << json;
  }
  std::rename(tmp.c_str(), (dir_ + "script.json").c_str());
}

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

bool fault_server::wait_requests(size_t count, int timeout_ms) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (requests().size() < count) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool nginx_server::available() {
  return access("/usr/sbin/nginx", X_OK) == 0 || system("command -v nginx >/dev/null 2>&1") == 0;
}

nginx_server::nginx_server(const std::string& root) : prefix_(make_private_dir()) {
  if (prefix_.empty()) return;
  // The port is picked by the launcher just before nginx binds it; another
  // process may take it in between, so a start that fails is tried again.
  for (int attempt = 0; attempt < 3 && port_ == 0; ++attempt) {
    const int port = spawn_and_read_port({"bash", e2e_dir() + "nginx.sh", prefix_, root}, &pid_,
                                         10000);
    if (port > 0 && accepts_connections(port, 5000)) {
      port_ = port;
    } else {
      stop_child(&pid_);
    }
  }
}

nginx_server::~nginx_server() {
  stop_child(&pid_);
  remove_tree(prefix_);
}
