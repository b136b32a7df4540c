#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "foundation/UTL_thread.h"
#include "foundation/qz_thread.h"
#include "foundation/thread_test_util.h"
#include "shell/alert.h"
#include "support/alert_capture.h"

namespace {

using thread_test::gate;
using thread_test::log_to_temp;
using thread_test::wait_until;

void* as_ptr(std::intptr_t v) { return reinterpret_cast<void*>(v); }
std::intptr_t as_int(void* p) { return reinterpret_cast<std::intptr_t>(p); }

void* return_arg(void* arg) { return arg; }
void* pass_gate(void* g) {
  static_cast<gate*>(g)->pass();
  return as_ptr(1);
}
void* ask_pool(void*) {
  return as_ptr(THREAD_is_inited() * 10 + THREAD_is_main_thread());
}
void* raise_alert(void*) {
  MACIBM_ALERT(0, "First line", "Second line", "Third", "Fourth", kAlertMessage);
  return as_ptr(99);
}
void* fail_mutex_init(void*) {
  pthread_mutex_t cs;
  UTL_thread_fail_next("::pthread_mutex_init", 11);
  UTL_critical_section_create(&cs);
  return as_ptr(99);
}

// A running pool writing its log to a private file. The gate opens (and
// the pool stops) at the end of every test, whatever happened in it.
struct WorkerPool : ::testing::Test {
  log_to_temp log;
  alert_capture alerts;
  gate g;
  void SetUp() override { THREAD_init(); }
  void TearDown() override {
    g.open();
    if (THREAD_is_inited()) THREAD_shutdown();
  }
  // Runs a call to its end and hands it back; answers its result.
  static std::intptr_t run(void* (*func)(void*), void* arg) {
    THREAD_call* call = THREAD_run_async(func, arg);
    EXPECT_EQ(THREAD_is_done(call, -1), 1);
    return as_int(THREAD_cleanup(call));
  }
};

TEST_F(WorkerPool, StartsOneWorkerPerProcessorAndStopsWithLogLines) {
  const int n = UTL_count_processors();
  EXPECT_EQ(THREAD_is_inited(), 1);
  EXPECT_EQ(THREAD_is_main_thread(), 1);
  // On a worker: the pool runs, but this is not the main thread.
  EXPECT_EQ(run(ask_pool, nullptr), 10);
  int on_other = -1;
  std::thread([&] { on_other = THREAD_is_main_thread(); }).join();
  EXPECT_EQ(on_other, 0);

  // n calls run at once; call n + 1 waits for a free worker.
  std::vector<THREAD_call*> calls;
  for (int i = 0; i < n; ++i) calls.push_back(THREAD_run_async(pass_gate, &g));
  ASSERT_TRUE(g.wait_arrived(n));
  std::atomic<int> extra_ran{0};
  THREAD_call* extra = THREAD_run_async(
      [](void* flag) -> void* {
        static_cast<std::atomic<int>*>(flag)->store(1);
        return nullptr;
      },
      &extra_ran);
  EXPECT_EQ(THREAD_is_done(extra, 50), 0);
  EXPECT_EQ(extra_ran.load(), 0);
  EXPECT_EQ(g.arrived(), n);
  g.open();
  for (THREAD_call* c : calls) {
    EXPECT_EQ(THREAD_is_done(c, -1), 1);
    EXPECT_EQ(as_int(THREAD_cleanup(c)), 1);
  }
  EXPECT_EQ(THREAD_is_done(extra, -1), 1);
  THREAD_cleanup(extra);

  THREAD_shutdown();
  EXPECT_EQ(THREAD_is_inited(), 0);
  EXPECT_EQ(log.text(),
            "CPU count = " + std::to_string(n) + "\nClean exit from threads.\n");
  EXPECT_TRUE(alerts.alerts().empty());
}

TEST_F(WorkerPool, CallReturnsItsResultAndStaysDone) {
  THREAD_call* call = THREAD_run_async(return_arg, as_ptr(7));
  EXPECT_EQ(THREAD_is_done(call, -1), 1);
  EXPECT_EQ(THREAD_is_done(call, 0), 1);  // the cookie is already taken
  EXPECT_EQ(THREAD_is_done(call, -1), 1);
  EXPECT_EQ(as_int(THREAD_cleanup(call)), 7);
}

TEST_F(WorkerPool, RunningCallIsNotDoneAndCannotBeCleanedUp) {
  THREAD_call* call = THREAD_run_async(pass_gate, &g);
  ASSERT_TRUE(g.wait_arrived(1));
  EXPECT_EQ(THREAD_is_done(call, 0), 0);
  EXPECT_EQ(THREAD_is_done(call, 20), 0);
  try {
    THREAD_cleanup(call);
    ADD_FAILURE() << "no alert";
  } catch (const fatal_alert& a) {
    EXPECT_EQ(a.record.lines[0], "Thread cleanup called on not-done call.");
    EXPECT_EQ(a.record.lines[1], "");
    EXPECT_NE(a.record.file.find("qz_thread.cpp"), std::string::npos);
  }
  // The call is untouched by the refused clean-up and finishes normally.
  g.open();
  EXPECT_EQ(THREAD_is_done(call, -1), 1);
  EXPECT_EQ(as_int(THREAD_cleanup(call)), 1);
}

TEST_F(WorkerPool, CookiesAdvanceByFourAndSkipZero) {
  THREAD_set_next_cookie(0);
  std::vector<int> cookies;
  for (int i = 0; i < 3; ++i) {
    THREAD_call* call = THREAD_run_async(return_arg, nullptr);
    cookies.push_back(call->cookie);
    THREAD_is_done(call, -1);
    THREAD_cleanup(call);
  }
  EXPECT_EQ(cookies, (std::vector<int>{4, 8, 12}));

  THREAD_set_next_cookie(0xFFFFFFF8u);
  cookies.clear();
  for (int i = 0; i < 2; ++i) {
    THREAD_call* call = THREAD_run_async(return_arg, as_ptr(i + 1));
    cookies.push_back(call->cookie);
    EXPECT_EQ(THREAD_is_done(call, -1), 1);
    EXPECT_EQ(as_int(THREAD_cleanup(call)), i + 1);
  }
  EXPECT_EQ(static_cast<std::uint32_t>(cookies[0]), 0xFFFFFFFCu);
  EXPECT_EQ(cookies[1], 4);
}

TEST_F(WorkerPool, FreedRecordsAreReusedLastInFirstOut) {
  THREAD_call* a = THREAD_run_async(return_arg, as_ptr(1));
  THREAD_call* b = THREAD_run_async(return_arg, as_ptr(2));
  ASSERT_NE(a, b);
  THREAD_is_done(a, -1);
  THREAD_is_done(b, -1);
  THREAD_cleanup(a);
  THREAD_cleanup(b);
  THREAD_call* first = THREAD_run_async(return_arg, as_ptr(3));
  THREAD_call* second = THREAD_run_async(return_arg, as_ptr(4));
  EXPECT_EQ(first, b);
  EXPECT_EQ(second, a);
  // A reused record reports its own call, not the previous one.
  EXPECT_EQ(THREAD_is_done(first, -1), 1);
  EXPECT_EQ(THREAD_is_done(second, -1), 1);
  EXPECT_EQ(as_int(THREAD_cleanup(first)), 3);
  EXPECT_EQ(as_int(THREAD_cleanup(second)), 4);
}

// An alert raised on a worker is thrown there as an exception record, kept
// with the call, and raised as a fatal alert on the main thread when it
// asks for the call; the call itself still finishes.
TEST_F(WorkerPool, AlertRaisedOnWorkerIsRaisedFatalOnMainThread) {
  const struct {
    void* (*func)(void*);
    const char* lines[4];
  } cases[] = {
      {raise_alert, {"First line", "Second line", "Third", "Fourth"}},
      {fail_mutex_init, {"\"::pthread_mutex_init\" OS error", "err=11.000000", "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines[0]);
    alerts.clear();
    THREAD_call* call = THREAD_run_async(c.func, nullptr);
    try {
      THREAD_is_done(call, -1);
      ADD_FAILURE() << "no alert";
    } catch (const fatal_alert& a) {
      for (int i = 0; i < 4; ++i) EXPECT_EQ(a.record.lines[i], c.lines[i]) << i;
      EXPECT_EQ(a.record.kind, kAlertFatal);
    }
    ASSERT_EQ(alerts.alerts().size(), 1u);
    // Raised once only; the call is done and its result is the queued 0.
    EXPECT_EQ(THREAD_is_done(call, -1), 1);
    EXPECT_EQ(THREAD_cleanup(call), nullptr);
    EXPECT_EQ(alerts.alerts().size(), 1u);
  }
  // The record that carried an alert serves a later call cleanly.
  EXPECT_EQ(run(return_arg, as_ptr(5)), 5);
  EXPECT_EQ(alerts.alerts().size(), 1u);
}

TEST_F(WorkerPool, AlertOnMainThreadIsShownNotThrown) {
  MACIBM_ALERT(0, "On main", "", "", "", kAlertMessage);
  ASSERT_EQ(alerts.alerts().size(), 1u);
  EXPECT_EQ(alerts.last_line1(), "On main");
}

TEST_F(WorkerPool, CallQueuedBeforeShutdownRunsFirst) {
  std::atomic<int> ran{0};
  THREAD_call* call = THREAD_run_async(
      [](void* flag) -> void* {
        static_cast<std::atomic<int>*>(flag)->store(1);
        return nullptr;
      },
      &ran);
  THREAD_shutdown();
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(THREAD_is_inited(), 0);
  // A call never cleaned up is not freed by the pool; its owner does that.
  EXPECT_NE(UTL_message_queue_read(call->reply_queue, 0), nullptr);
  UTL_message_queue_destroy(call->reply_queue);
  UTL_critical_section_destroy(&call->call_lock);
  delete call;
}

TEST_F(WorkerPool, StopsAndStartsAgainInOneProcess) {
  EXPECT_EQ(run(return_arg, as_ptr(1)), 1);
  THREAD_shutdown();
  EXPECT_EQ(THREAD_is_inited(), 0);
  THREAD_init();
  EXPECT_EQ(run(return_arg, as_ptr(2)), 2);
  THREAD_shutdown();
  const std::string n = std::to_string(UTL_count_processors());
  EXPECT_EQ(log.text(), "CPU count = " + n + "\nClean exit from threads.\nCPU count = " + n +
                            "\nClean exit from threads.\n");
}

}  // namespace
