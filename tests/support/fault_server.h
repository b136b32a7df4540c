// Test servers on 127.0.0.1 with a free port, started and stopped by a test:
// the scriptable fault server (tests/e2e/fault_server.py) and a real nginx
// (tests/e2e/nginx.sh). Both serve a fixture folder and accept the proxy
// form of a request, so the download client reaches them through its proxy
// settings with made-up host names. Each names its port once it listens;
// the constructor waits for that (a server that ends first fails at once,
// one that hangs after kPatience), so a loaded machine that is slow to
// start one is waited for. Starting one costs a process start or more:
// a suite whose tests can share one starts it once (SetUpTestSuite).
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
  // Lets a "gated" answer send its body up to `bytes` (the gate starts at
  // 0; it is the server's, shared by every gated answer it sends).
  void allow(long long bytes);
  // The exact bytes of every request received so far, in order.
  std::vector<std::string> requests() const;

 private:
  std::string dir_;  // private folder: log and script
  pid_t owner_;      // the process that started the server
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
  // 0 when nginx could not be started.
  int port() const { return port_; }

 private:
  std::string prefix_;
  pid_t owner_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// The folder of the end-to-end tooling (tests/e2e/, ending in '/').
std::string e2e_dir();
