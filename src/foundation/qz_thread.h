// The worker pool: one worker per processor, running functions handed to
// it asynchronously. An alert raised on a worker while the pool runs is
// thrown as an exception record (only the main thread may show alerts); the
// worker keeps it with the call and the owner's thread raises it as a fatal
// alert when it asks for the call.
//
// One call, all on its owner's thread: THREAD_run_async; THREAD_is_done
// until it answers 1; THREAD_cleanup exactly once, after which the record
// belongs to the pool again.
#pragma once
#include <pthread.h>

#include <cstdint>

#include "foundation/UTL_thread.h"
#include "foundation/exce.h"

// Once on the main thread, at start-up: starts the workers and writes
// "CPU count = n" to the log.
void THREAD_init();
// Once on the main thread, only after THREAD_init: stops and joins every
// worker and writes "Clean exit from threads." to the log. Calls queued and
// never cleaned up are not freed.
void THREAD_shutdown();
// 1 while the pool runs, else 0.
int THREAD_is_inited();
// 1 on the thread that started the pool, else 0 (0 everywhere before).
int THREAD_is_main_thread();

// One asynchronous call. Records are recycled through the pool's free list.
struct THREAD_call {
  THREAD_call* next_free = nullptr;
  UTL_message_queue* reply_queue = nullptr;  // the worker writes the cookie here
  pthread_mutex_t call_lock;  // guards result, done, has_exception, exception
  void* (*func)(void*) = nullptr;
  void* arg = nullptr;
  void* result = nullptr;
  int done = 0;           // 1 once the owner has received the cookie
  int has_exception = 0;  // 1 when func threw the exception record
  exce_class exception;   // the record func threw
  int cookie = 0;         // this call's token, a non-zero multiple of 4
};

// Queues `func(arg)` for the next free worker.
THREAD_call* THREAD_run_async(void* (*func)(void*), void* arg);
// 1 when the call has run. `timeout_ms`: -1 waits until it has, 0 only
// looks, a positive value waits at most that long. A record thrown by the
// call is raised here as a fatal alert.
int THREAD_is_done(THREAD_call* call, int timeout_ms);
// Hands the record back to the pool and answers what `func` returned. A
// call that is not done, or one whose thrown record was not raised yet,
// raises a fatal alert.
void* THREAD_cleanup(THREAD_call* call);

// Test seam: the last cookie handed out, so that the next one is
// `last` + 4 (4 where that wraps round to 0).
void THREAD_set_next_cookie(std::uint32_t last);
