#include "foundation/UTL_thread.h"

#include <errno.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "shell/alert.h"
#include "shell/log.h"

static_assert(sizeof(pthread_t) <= sizeof(unsigned long),
              "a thread handle must fit in an unsigned long");

namespace {

// Names of the calls as the alerts show them.
constexpr const char kCreate[] = "pthread_create";
constexpr const char kMutexInit[] = "::pthread_mutex_init";
constexpr const char kMutexDestroy[] = "::pthread_mutex_destroy";
constexpr const char kLock[] = "pthread_mutex_lock";
constexpr const char kUnlock[] = "pthread_mutex_unlock";
constexpr const char kCondInit[] = "::pthread_cond_init";
constexpr const char kCondDestroy[] = "::pthread_cond_desroy";
constexpr const char kSignal[] = "pthread_cond_signal";
constexpr const char kWait[] = "pthread_cond_timedwait";
constexpr const char kJoin[] = "pthread_join";

thread_local const char* t_fail_name = nullptr;
thread_local int t_fail_err = 0;

// The injected error for `name`, once, or 0.
int take_injected(const char* name) {
  if (t_fail_name && std::strcmp(t_fail_name, name) == 0) {
    t_fail_name = nullptr;
    return t_fail_err;
  }
  return 0;
}

// Runs `expr` (a POSIX call answering an error number) unless a failure was
// injected for `name`.
#define UTL_OS_CALL(name, expr)            \
  ([&]() -> int {                          \
    const int injected_ = take_injected(name); \
    return injected_ ? injected_ : (expr); \
  }())

// Raises the fatal alert of a failed call. It does not come back: on the
// main thread the program ends, on a worker it is thrown to the pool.
void os_error(const char* name, int err, const char* file, int line) {
  char text[64];
  std::snprintf(text, sizeof text, "err=%f", static_cast<double>(err));
  __MACIBM_alert(0, std::string("\"") + name + "\" OS error", text, "", "",
                 kAlertFatal, file, line);
}
#define UTL_OS_FAIL(name, err) os_error((name), (err), __FILE__, __LINE__)

pthread_t to_pthread(unsigned long handle) {
  pthread_t t{};
  std::memcpy(&t, &handle, sizeof t);
  return t;
}

unsigned long from_pthread(pthread_t t) {
  unsigned long handle = 0;
  std::memcpy(&handle, &t, sizeof t);
  return handle;
}

// Time-outs are measured on the monotonic clock, so that setting the
// system time neither cuts a wait short nor stretches it.
int init_monotonic_cond(pthread_cond_t* cond) {
  pthread_condattr_t attr;
  int rc = pthread_condattr_init(&attr);
  if (rc) return rc;
  rc = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  if (rc == 0) rc = pthread_cond_init(cond, &attr);
  pthread_condattr_destroy(&attr);
  return rc;
}

}  // namespace

void UTL_thread_fail_next(const char* call, int err) {
  t_fail_name = call;
  t_fail_err = err;
}

// ---- Threads -----------------------------------------------------------

unsigned long UTL_get_current_thread() { return from_pthread(pthread_self()); }

void UTL_thread_create(void* (*func)(void*), void* arg, unsigned long* handle,
                       unsigned long* id, unsigned long* join) {
  pthread_t t{};
  const int rc = UTL_OS_CALL(kCreate, pthread_create(&t, nullptr, func, arg));
  if (rc) {
    UTL_OS_FAIL(kCreate, rc);
    return;
  }
  *handle = from_pthread(t);
  *id = *handle;
  *join = *handle;
}

void UTL_thread_join(unsigned long* handle, unsigned long* /*join*/) {
  const int rc = UTL_OS_CALL(kJoin, pthread_join(to_pthread(*handle), nullptr));
  if (rc) {
    xer << "Warning: wait on thread cleanup failed with error " << rc << "\n";
    xer.flush();
  }
}

void UTL_thread_murder(unsigned long* handle) { pthread_cancel(to_pthread(*handle)); }

int UTL_count_processors() { return UTL_count_processors_in("/proc/cpuinfo"); }

int UTL_count_processors_in(const char* cpuinfo_path) {
  FILE* f = std::fopen(cpuinfo_path, "r");
  if (!f) {
    std::fprintf(stderr,
                 "LINUX: I could not open /proc/cpuinfo to determine how many CPUs you "
                 "have!\nPlease make sure that I have read access to that file if you "
                 "want SMP\nsupport. I'll assume for right now that you have one CPU. "
                 "The error that\nI got was:\n\t%s\n",
                 std::strerror(errno));
    xer << "Linux CPU detect failed -- /proc/cpuinfo couldn't be opened\n";
    xer.flush();
    return 1;
  }
  // A line longer than the buffer comes in pieces; each piece is looked at
  // on its own, as every processor's "model name" line is short.
  char piece[512];
  int count = 0;
  while (std::fgets(piece, sizeof piece, f))
    if (std::strncmp(piece, "model name", 10) == 0) ++count;
  std::fclose(f);
  if (count == 0) {
    std::fprintf(stderr,
                 "LINUX: I found no processors listed in /proc/cpuinfo!\nPlease send "
                 "this message to Velkaro support so that this machine can be\n"
                 "recognised. I'll assume for right now that you have one CPU.\n");
    xer << "Linux CPU detect failed -- no processors in /proc/cpuinfo\n";
    xer.flush();
    return 1;
  }
  return count;
}

// ---- Critical sections -------------------------------------------------

void UTL_critical_section_create(pthread_mutex_t* cs) {
  const int rc = UTL_OS_CALL(kMutexInit, pthread_mutex_init(cs, nullptr));
  if (rc) UTL_OS_FAIL(kMutexInit, rc);
}

void UTL_critical_section_destroy(pthread_mutex_t* cs) {
  const int rc = UTL_OS_CALL(kMutexDestroy, pthread_mutex_destroy(cs));
  if (rc) UTL_OS_FAIL(kMutexDestroy, rc);
}

void UTL_critical_section_lock(pthread_mutex_t* cs) {
  const int rc = UTL_OS_CALL(kLock, pthread_mutex_lock(cs));
  if (rc) UTL_OS_FAIL(kLock, rc);
}

void UTL_critical_section_unlock(pthread_mutex_t* cs) {
  const int rc = UTL_OS_CALL(kUnlock, pthread_mutex_unlock(cs));
  if (rc) UTL_OS_FAIL(kUnlock, rc);
}

// ---- Message queues ----------------------------------------------------

void UTL_message_queue_create(UTL_message_queue** out) {
  UTL_message_queue* q = new UTL_message_queue;
  *out = q;
  int rc = UTL_OS_CALL(kMutexInit, pthread_mutex_init(&q->mutex, nullptr));
  if (rc) {
    UTL_OS_FAIL(kMutexInit, rc);
    return;
  }
  rc = UTL_OS_CALL(kCondInit, init_monotonic_cond(&q->cond));
  if (rc) UTL_OS_FAIL(kCondInit, rc);
}

void UTL_message_queue_destroy(UTL_message_queue* queue) {
  int rc = UTL_OS_CALL(kMutexDestroy, pthread_mutex_destroy(&queue->mutex));
  if (rc) {
    UTL_OS_FAIL(kMutexDestroy, rc);
    return;
  }
  rc = UTL_OS_CALL(kCondDestroy, pthread_cond_destroy(&queue->cond));
  if (rc) {
    UTL_OS_FAIL(kCondDestroy, rc);
    return;
  }
  delete queue;
}

void UTL_message_queue_write(UTL_message_queue* queue, void* message) {
  int rc = UTL_OS_CALL(kLock, pthread_mutex_lock(&queue->mutex));
  if (rc) {
    UTL_OS_FAIL(kLock, rc);
    return;
  }
  // Signalled only when a reader waits; the reader finds the message once
  // it has the mutex back, since both happen under it.
  if (queue->waiting > 0) {
    rc = UTL_OS_CALL(kSignal, pthread_cond_signal(&queue->cond));
    if (rc) {
      // Let go of the queue first: on a worker the alert unwinds to the
      // pool, and a queue left locked would hang every other user.
      pthread_mutex_unlock(&queue->mutex);
      UTL_OS_FAIL(kSignal, rc);
      return;
    }
  }
  queue->messages.push_back(message);
  rc = UTL_OS_CALL(kUnlock, pthread_mutex_unlock(&queue->mutex));
  if (rc) UTL_OS_FAIL(kUnlock, rc);
}

void* UTL_message_queue_read(UTL_message_queue* queue, int timeout_ms) {
  int rc = UTL_OS_CALL(kLock, pthread_mutex_lock(&queue->mutex));
  if (rc) {
    UTL_OS_FAIL(kLock, rc);
    return nullptr;
  }
  ++queue->waiting;

  const bool forever = timeout_ms == -1;
  const bool only_look = !forever && timeout_ms <= 0;
  timespec deadline{};
  if (!forever && !only_look) {
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeout_ms / 1000;
    deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
  }

  while (queue->messages.empty()) {
    if (only_look) {
      rc = ETIMEDOUT;
    } else if (forever) {
      rc = UTL_OS_CALL(kWait, pthread_cond_wait(&queue->cond, &queue->mutex));
    } else {
      rc = UTL_OS_CALL(kWait,
                       pthread_cond_timedwait(&queue->cond, &queue->mutex, &deadline));
    }
    if (rc == ETIMEDOUT && !forever) {
      // A message that came exactly at the deadline is still taken.
      if (!queue->messages.empty()) break;
      --queue->waiting;
      rc = UTL_OS_CALL(kUnlock, pthread_mutex_unlock(&queue->mutex));
      if (rc) UTL_OS_FAIL(kUnlock, rc);
      return nullptr;
    }
    if (rc) {
      // As in the write: the queue is released before the alert unwinds.
      --queue->waiting;
      pthread_mutex_unlock(&queue->mutex);
      UTL_OS_FAIL(kWait, rc);
      return nullptr;
    }
    // Woken with the queue still empty (spurious, or another reader was
    // first): wait again, until the same deadline.
  }

  void* message = queue->messages.front();
  queue->messages.pop_front();
  --queue->waiting;
  rc = UTL_OS_CALL(kUnlock, pthread_mutex_unlock(&queue->mutex));
  if (rc) UTL_OS_FAIL(kUnlock, rc);
  return message;
}
