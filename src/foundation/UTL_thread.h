// Threads, critical sections and message queues over POSIX threads.
//
// A POSIX call that fails here is never returned to the caller: it raises a
// fatal alert whose first line names the call in double quotes followed by
// " OS error" and whose second line is the error number as "err=%f". On a
// worker of the running pool that alert travels to the main thread as an
// exception record. Only a failed join is logged instead.
#pragma once
#include <pthread.h>

#include <list>

// ---- Threads -----------------------------------------------------------
// A thread handle is the platform's pthread_t held in an unsigned long.
unsigned long UTL_get_current_thread();
// Starts `func(arg)` on a new joinable thread and stores its handle through
// `handle`, `id` and `join` alike.
void UTL_thread_create(void* (*func)(void*), void* arg, unsigned long* handle,
                       unsigned long* id, unsigned long* join);
// Waits for the thread `*handle` to end; its exit value is dropped. `join`
// is not used. A failure is logged and the call returns.
void UTL_thread_join(unsigned long* handle, unsigned long* join);
// Cancels the thread `*handle`.
void UTL_thread_murder(unsigned long* handle);
// Logical processors listed in "/proc/cpuinfo", at least 1.
int UTL_count_processors();
// The same count over another file (tests).
int UTL_count_processors_in(const char* cpuinfo_path);

// ---- Critical sections (plain, non-recursive mutexes) ------------------
void UTL_critical_section_create(pthread_mutex_t* cs);
void UTL_critical_section_destroy(pthread_mutex_t* cs);
void UTL_critical_section_lock(pthread_mutex_t* cs);
void UTL_critical_section_unlock(pthread_mutex_t* cs);

// Holds a critical section for its scope, releasing it on every way out.
class UTL_critical_section_guard {
 public:
  explicit UTL_critical_section_guard(pthread_mutex_t* cs) : cs_(cs) {
    UTL_critical_section_lock(cs_);
  }
  ~UTL_critical_section_guard() { release(); }
  // Lets go before the end of the scope; later calls do nothing.
  void release() {
    if (cs_) {
      pthread_mutex_t* cs = cs_;
      cs_ = nullptr;
      UTL_critical_section_unlock(cs);
    }
  }
  UTL_critical_section_guard(const UTL_critical_section_guard&) = delete;
  UTL_critical_section_guard& operator=(const UTL_critical_section_guard&) = delete;

 private:
  pthread_mutex_t* cs_;
};

// ---- Message queues ----------------------------------------------------
// An unbounded first-in first-out queue of opaque pointers. A read that
// gives up at its time-out answers NULL, so NULL is never sent as a message.
struct UTL_message_queue {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;  // guards the fields below
  pthread_cond_t cond = PTHREAD_COND_INITIALIZER;     // readers wait here
  std::list<void*> messages;                          // oldest first
  int waiting = 0;  // readers inside a read that have not taken a message
};

void UTL_message_queue_create(UTL_message_queue** out);
// The caller guarantees that no thread uses the queue any more. Messages
// still queued are dropped; what they point to is not touched.
void UTL_message_queue_destroy(UTL_message_queue* queue);
// Appends `message` and wakes one waiting reader; never waits for a reader.
void UTL_message_queue_write(UTL_message_queue* queue, void* message);
// Takes the oldest message. An empty queue is waited on: `timeout_ms` -1
// without limit, otherwise at most that many milliseconds (0 and any other
// negative value only look), after which the answer is NULL.
void* UTL_message_queue_read(UTL_message_queue* queue, int timeout_ms);

// Test seam: the next POSIX call of this unit made on the calling thread
// whose alert name is `call` (e.g. "::pthread_mutex_init", without quotes)
// is not made and fails with `err` instead. nullptr clears it.
void UTL_thread_fail_next(const char* call, int err);
