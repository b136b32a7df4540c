/*
 * Reads the pipe in chunks until a newline arrives, working out the time left before each poll, so
 * kPatience bounds the whole wait rather than each poll.
 */
#include "support/patience.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

std::string first_line(int fd) {
  std::string text;
  const auto end = std::chrono::steady_clock::now() + kPatience;
  while (text.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now()).count();
    if (left <= 0) return "";
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    // An interrupted poll or read retries against the same deadline.
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return "";
    char c[64];
    const ssize_t n = read(fd, c, sizeof c);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return "";
    text.append(c, static_cast<size_t>(n));
  }
  return text.substr(0, text.find('\n'));
}
