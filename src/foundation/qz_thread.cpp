#include "foundation/qz_thread.h"

#include <pthread.h>

namespace {
int threads_inited = 0;
pthread_t main_thread{};
}  // namespace

void THREAD_init() {
  main_thread = pthread_self();
  threads_inited = 1;
}

void THREAD_shutdown() { threads_inited = 0; }

int THREAD_is_inited() { return threads_inited; }

int THREAD_is_main_thread() {
  return threads_inited && pthread_equal(pthread_self(), main_thread) ? 1 : 0;
}
