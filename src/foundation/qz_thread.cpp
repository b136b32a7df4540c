#include "foundation/qz_thread.h"

#include <atomic>
#include <cstdint>
#include <vector>

#include "shell/alert.h"
#include "shell/log.h"

namespace {

// Written only by THREAD_init and THREAD_shutdown on the main thread, read
// by any thread (the alert routine asks from wherever it runs).
std::atomic<int> threads_inited{0};
std::atomic<unsigned long> main_thread{0};

UTL_message_queue* call_queue = nullptr;
THREAD_call* free_calls = nullptr;
pthread_mutex_t free_calls_lock;
std::uint32_t next_cookie = 0;  // the last cookie handed out
std::vector<unsigned long> worker_threads;
std::vector<unsigned long> worker_threads_join;
std::vector<unsigned long> worker_threads_id;

// The message that ends a worker: every bit set, never a record or cookie.
void* const kStopToken = reinterpret_cast<void*>(~std::uintptr_t{0});

void* cookie_message(int cookie) {
  return reinterpret_cast<void*>(
      static_cast<std::uintptr_t>(static_cast<std::uint32_t>(cookie)));
}

void* xtaskproc(void* /*unused*/) {
  for (;;) {
    void* message = UTL_message_queue_read(call_queue, -1);
    if (message == kStopToken) return nullptr;
    THREAD_call* call = static_cast<THREAD_call*>(message);
    try {
      void* result = call->func(call->arg);
      UTL_critical_section_guard guard(&call->call_lock);
      call->result = result;
    } catch (exce_class& e) {
      // An alert raised by the call: keep it for the owner to raise. Any
      // other exception is not ours and ends the process.
      UTL_critical_section_guard guard(&call->call_lock);
      call->has_exception = 1;
      call->exception = e;
    }
    UTL_message_queue_write(call->reply_queue, cookie_message(call->cookie));
  }
}

// Raises the record `call` holds when it has one, clearing the mark.
// Called with call_lock held by `guard`, which it releases first.
void raise_stored(THREAD_call* call, UTL_critical_section_guard& guard) {
  if (!call->has_exception) return;
  call->has_exception = 0;
  exce_class stored = call->exception;
  guard.release();
  stored.ReportAndAbort();
}

}  // namespace

void THREAD_init() {
  main_thread = UTL_get_current_thread();
  UTL_critical_section_create(&free_calls_lock);
  UTL_message_queue_create(&call_queue);
  const int n = UTL_count_processors();
  xer << "CPU count = " << n << "\n";
  xer.flush();
  // A pool stopped earlier in this process left its workers listed.
  worker_threads.clear();
  worker_threads_join.clear();
  worker_threads_id.clear();
  for (int i = 0; i < n; ++i) {
    unsigned long handle = 0, id = 0, join = 0;
    UTL_thread_create(xtaskproc, nullptr, &handle, &id, &join);
    worker_threads.push_back(handle);
    worker_threads_join.push_back(join);
    worker_threads_id.push_back(id);
  }
  threads_inited = 1;
}

void THREAD_shutdown() {
  const size_t n = worker_threads.size();
  // Every stop token goes in before any join: a worker ends at the first
  // one it reads, so n tokens end n workers, after any calls queued ahead.
  for (size_t i = 0; i < n; ++i) UTL_message_queue_write(call_queue, kStopToken);
  for (size_t i = 0; i < n; ++i) UTL_thread_join(&worker_threads[i], &worker_threads_join[i]);

  UTL_critical_section_destroy(&free_calls_lock);
  UTL_message_queue_destroy(call_queue);
  call_queue = nullptr;
  while (free_calls) {
    THREAD_call* call = free_calls;
    free_calls = call->next_free;
    UTL_message_queue_destroy(call->reply_queue);
    UTL_critical_section_destroy(&call->call_lock);
    delete call;
  }
  threads_inited = 0;
  xer << "Clean exit from threads.\n";
  xer.flush();
}

int THREAD_is_inited() { return threads_inited; }

int THREAD_is_main_thread() {
  const unsigned long owner = main_thread;
  return owner != 0 && UTL_get_current_thread() == owner ? 1 : 0;
}

void THREAD_set_next_cookie(std::uint32_t last) {
  UTL_critical_section_guard guard(&free_calls_lock);
  next_cookie = last;
}

THREAD_call* THREAD_run_async(void* (*func)(void*), void* arg) {
  THREAD_call* call = nullptr;
  std::uint32_t cookie;
  {
    UTL_critical_section_guard guard(&free_calls_lock);
    next_cookie += 4;
    if (next_cookie == 0) next_cookie = 4;
    cookie = next_cookie;
    if (free_calls) {
      call = free_calls;
      free_calls = call->next_free;
    }
  }
  if (!call) {
    call = new THREAD_call;
    UTL_message_queue_create(&call->reply_queue);
    UTL_critical_section_create(&call->call_lock);
  }
  // A reused record keeps its last exception; only the mark is cleared.
  call->next_free = nullptr;
  call->done = 0;
  call->func = func;
  call->arg = arg;
  call->cookie = static_cast<int>(cookie);
  call->result = nullptr;
  call->has_exception = 0;
  UTL_message_queue_write(call_queue, call);
  return call;
}

int THREAD_is_done(THREAD_call* call, int timeout_ms) {
  {
    UTL_critical_section_guard guard(&call->call_lock);
    raise_stored(call, guard);
    if (call->done) return 1;
  }
  if (!UTL_message_queue_read(call->reply_queue, timeout_ms)) return 0;
  UTL_critical_section_guard guard(&call->call_lock);
  call->done = 1;
  // The worker stores a thrown record before it sends the cookie, so a
  // call that has just finished raises it now rather than at the clean-up.
  raise_stored(call, guard);
  return 1;
}

void* THREAD_cleanup(THREAD_call* call) {
  int done;
  {
    UTL_critical_section_guard guard(&call->call_lock);
    done = call->done;
  }
  if (!done)
    MACIBM_ALERT(0, "Thread cleanup called on not-done call.", "", "", "", kAlertFatal);
  void* result;
  {
    UTL_critical_section_guard guard(&call->call_lock);
    raise_stored(call, guard);
    result = call->result;
  }
  {
    UTL_critical_section_guard guard(&free_calls_lock);
    call->next_free = free_calls;
    free_calls = call;
  }
  return result;
}
