// Test servers on 127.0.0.1 with a free port, started and stopped by a test:
// the scriptable fault server (tests/e2e/fault_server.py) and a real nginx
// (tests/e2e/nginx.sh). Both serve a fixture folder and accept the proxy
// form of a request, so the download client reaches them through its proxy
// settings with made-up host names.
#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

class fault_server {
 public:
  // Serves `root`: <root>/<host>/<path>, else <root>/<path>.
  explicit fault_server(const std::string& root);
  ~fault_server();
  fault_server(const fault_server&) = delete;
  fault_server& operator=(const fault_server&) = delete;

  // 0 when the server could not be started.
  int port() const { return port_; }
  // Replaces the per-path behaviours (a JSON object, see fault_server.py).
  void script(const std::string& json);
  // The exact bytes of every request received so far, in order.
  std::vector<std::string> requests() const;
  // Waits (bounded) until `count` requests have been logged.
  bool wait_requests(size_t count, int timeout_ms = 5000) const;

 private:
  std::string dir_;  // private folder: log and script
  pid_t pid_ = -1;
  int port_ = 0;
};

class nginx_server {
 public:
  // Serves `root` (every host name alike). Check available() first.
  explicit nginx_server(const std::string& root);
  ~nginx_server();
  nginx_server(const nginx_server&) = delete;
  nginx_server& operator=(const nginx_server&) = delete;

  static bool available();
  int port() const { return port_; }

 private:
  std::string prefix_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// The folder of the end-to-end tooling (tests/e2e/, ending in '/').
std::string e2e_dir();
