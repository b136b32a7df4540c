/*
 * Exercises the POSIX thread helpers. These are a message queue of void pointers guarded by a
 * mutex and condition variable with a count of blocked readers, critical sections and their scope
 * guard, thread creation and join, processor counting from a cpuinfo-style file, and the fatal
 * alerts raised when a checked system call fails. The fixture creates one queue per test and
 * destroys it unless the test destroyed it itself and cleared the pointer. Tests read the queue's
 * mutex and waiting field directly. UTL_thread_fail_next makes the next call of a named function
 * fail with a chosen error, which drives error paths without a real fault. Cross-thread waits use
 * bounded polling, so a failing test ends instead of hanging.
 */
#include "foundation/UTL_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/thread_test_util.h"
#include "support/alert_capture.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using thread_test::log_to_temp;
using thread_test::wait_until;
using clk = std::chrono::steady_clock;

// Messages are just addresses, so comparing what a read returns with &x tells which write it was.
void* msg(int& x) { return &x; }

// Reads the count of readers blocked in UTL_message_queue_read under the queue's own mutex; tests
// poll it to be sure a reader is really waiting before they write.
int waiting_of(UTL_message_queue* q) {
  pthread_mutex_lock(&q->mutex);
  const int w = q->waiting;
  pthread_mutex_unlock(&q->mutex);
  return w;
}

// A queue for one test, destroyed at its end.
struct queue_fixture : ::testing::Test {
  // Null after a test has destroyed the queue itself, which keeps TearDown from destroying it a
  // second time.
  UTL_message_queue* q = nullptr;
  void SetUp() override { UTL_message_queue_create(&q); }
  void TearDown() override {
    if (q) UTL_message_queue_destroy(q);
  }
};

using MessageQueue = queue_fixture;

TEST_F(MessageQueue, KeepsWriteOrderAndAnswersNullWhenEmpty) {
  int a = 1, b = 2, c = 3;
  UTL_message_queue_write(q, msg(a));
  UTL_message_queue_write(q, msg(b));
  UTL_message_queue_write(q, msg(c));
  // Messages already queued come back at once, whatever the time-out.
  EXPECT_EQ(UTL_message_queue_read(q, 0), &a);
  EXPECT_EQ(UTL_message_queue_read(q, 5000), &b);
  EXPECT_EQ(UTL_message_queue_read(q, -1), &c);
  // With the queue drained, a zero time-out returns null instead of waiting, and no reader is left
  // counted as waiting.
  EXPECT_EQ(UTL_message_queue_read(q, 0), nullptr);
  EXPECT_EQ(waiting_of(q), 0);
  EXPECT_EQ(a + b + c, 6);  // the queue never touches what messages point to
}

TEST_F(MessageQueue, DestroyDropsMessagesStillQueued) {
  int a = 41, b = 42;
  UTL_message_queue_write(q, msg(a));
  UTL_message_queue_write(q, msg(b));
  // Two messages are still queued here; the ints they point to must come through unchanged, and
  // clearing q stops TearDown from destroying the queue again.
  UTL_message_queue_destroy(q);
  q = nullptr;
  EXPECT_EQ(a, 41);
  EXPECT_EQ(b, 42);
}

TEST_F(MessageQueue, BlockedReaderWakesOnWrite) {
  int a = 7;
  void* got = nullptr;
  clk::duration took{};
  std::thread reader([&] {
    const auto start = clk::now();
    got = UTL_message_queue_read(q, -1);
    took = clk::now() - start;
  });
  // Writing before the reader is counted would only test the already-queued path; waiting for
  // waiting==1 forces the write to wake a reader that is blocked with no time limit (-1).
  ASSERT_TRUE(wait_until([&] { return waiting_of(q) == 1; }));
  UTL_message_queue_write(q, msg(a));
  reader.join();
  EXPECT_EQ(got, &a);
  EXPECT_EQ(waiting_of(q), 0);

  // The same with a long time-out: the message ends the wait, not the clock.
  std::thread timed([&] {
    const auto start = clk::now();
    got = UTL_message_queue_read(q, 30000);
    took = clk::now() - start;
  });
  ASSERT_TRUE(wait_until([&] { return waiting_of(q) == 1; }));
  UTL_message_queue_write(q, msg(a));
  timed.join();
  EXPECT_EQ(got, &a);
  // 20 s is well under the 30 s time-out, so a read that ended by timing out instead of by the
  // write fails here.
  EXPECT_LT(took, 20s);
}

TEST_F(MessageQueue, OneWriteReleasesOneOfTwoBlockedReaders) {
  int a = 1, b = 2;
  std::atomic<void*> got[2] = {{nullptr}, {nullptr}};
  std::vector<std::thread> readers;
  for (int i = 0; i < 2; ++i)
    readers.emplace_back([&, i] { got[i] = UTL_message_queue_read(q, -1); });
  // Both readers must be blocked before the first write, so that write has two waiters to choose
  // from.
  ASSERT_TRUE(wait_until([&] { return waiting_of(q) == 2; }));

  UTL_message_queue_write(q, msg(a));
  ASSERT_TRUE(wait_until([&] { return got[0] || got[1]; }));
  // One write frees exactly one reader: the other is still counted and its slot still null, and
  // the != check holds only when exactly one slot got &a.
  EXPECT_EQ(waiting_of(q), 1);
  EXPECT_TRUE((got[0] == &a) != (got[1] == &a));
  EXPECT_TRUE(got[0] == nullptr || got[1] == nullptr);

  UTL_message_queue_write(q, msg(b));
  for (auto& t : readers) t.join();
  // The second write frees the other reader; which reader got which message is not fixed, so both
  // assignments are accepted.
  EXPECT_TRUE((got[0] == &a && got[1] == &b) || (got[0] == &b && got[1] == &a));
  EXPECT_EQ(waiting_of(q), 0);
}

TEST_F(MessageQueue, TimedReadGivesUpAfterItsTimeOut) {
  // Only -1 waits without limit: 0 and -5 both return null, and only the positive time-out is
  // checked against elapsed time (a lower bound, no upper bound).
  for (int timeout_ms : {0, -5, 120}) {
    const auto start = clk::now();
    EXPECT_EQ(UTL_message_queue_read(q, timeout_ms), nullptr) << timeout_ms;
    const auto took = clk::now() - start;
    if (timeout_ms > 0) {
      EXPECT_GE(took, std::chrono::milliseconds(timeout_ms));
    }
    // A reader that gives up must take itself back out of the waiting count.
    EXPECT_EQ(waiting_of(q), 0) << timeout_ms;
  }
  // The queue still works after readers gave up on it.
  int a = 5;
  UTL_message_queue_write(q, msg(a));
  EXPECT_EQ(UTL_message_queue_read(q, 0), &a);
}

TEST_F(MessageQueue, ManyWritersOneReaderLoseNothing) {
  // 4 writers × 2000 messages = 8000 reads; each message is the address of its own slot in values,
  // so the slot index recovers the sender and its sequence number.
  constexpr int kWriters = 4, kEach = 2000;
  std::vector<int> values(kWriters * kEach);
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i) UTL_message_queue_write(q, &values[w * kEach + i]);
    });
  // Per writer, messages come out in the order that writer sent them.
  std::vector<int> next_of(kWriters, 0);
  for (int n = 0; n < kWriters * kEach; ++n) {
    // The 10 s time-out keeps a lost message from hanging the test; ASSERT stops at the first
    // null.
    int* m = static_cast<int*>(UTL_message_queue_read(q, 10000));
    ASSERT_NE(m, nullptr);
    const long index = m - values.data();
    const int w = static_cast<int>(index / kEach);
    // index / kEach is the writer and index % kEach its sequence number; e.g. index 4003 is writer
    // 2's message 3, which must come right after that writer's message 2.
    EXPECT_EQ(index % kEach, next_of[w]++);
  }
  for (auto& t : writers) t.join();
  // All 8000 messages were read above, so nothing is left.
  EXPECT_EQ(UTL_message_queue_read(q, 0), nullptr);
}

TEST(CriticalSection, ExcludesOtherThreadsAndGuardReleasesOnThrow) {
  pthread_mutex_t cs;
  UTL_critical_section_create(&cs);
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        UTL_critical_section_guard guard(&cs);
        ++counter;
      }
    });
  for (auto& t : threads) t.join();
  // 4 threads × 20000 guarded increments; any lost update from unexcluded access would leave the
  // total under 80000.
  EXPECT_EQ(counter, 80000);

  try {
    UTL_critical_section_guard guard(&cs);
    throw 1;
  } catch (int) {
  }
  // The guard's destructor must unlock during unwinding from the throw; trylock returning 0 shows
  // the mutex is free again.
  ASSERT_EQ(pthread_mutex_trylock(&cs), 0);
  pthread_mutex_unlock(&cs);
  UTL_critical_section_destroy(&cs);
}

// Thread body: stores the id the new thread sees for itself, for comparison with the handle create
// returned.
void* report_self(void* arg) {
  *static_cast<unsigned long*>(arg) = UTL_get_current_thread();
  return nullptr;
}

TEST(Thread, CreateStoresOneHandleThreeTimesAndJoinWaits) {
  // id and join start non-zero and unequal so the test can see create overwrote both with the same
  // handle.
  unsigned long seen = 0, handle = 0, id = 1, join = 2;
  UTL_thread_create(report_self, &seen, &handle, &id, &join);
  EXPECT_NE(handle, 0u);
  EXPECT_EQ(id, handle);
  EXPECT_EQ(join, handle);
  UTL_thread_join(&handle, &join);
  // seen was written by the thread before it returned, so after the join it holds the thread's own
  // id, which equals the handle.
  EXPECT_EQ(seen, handle);  // the join waited for the thread to finish
  EXPECT_NE(UTL_get_current_thread(), handle);
}

TEST(Thread, FailedJoinIsLoggedAndReturns) {
  log_to_temp log;
  // Joining oneself fails with the system's own error.
  unsigned long self = UTL_get_current_thread(), unused = 0;
  // Joining the current thread fails with EDEADLK; the call logs the first warning line and
  // returns instead of raising.
  UTL_thread_join(&self, &unused);

  unsigned long seen = 0, handle = 0, id = 0, join = 0;
  UTL_thread_create(report_self, &seen, &handle, &id, &join);
  // The injected failure makes the next pthread_join report error 3 without joining, so the thread
  // can still be joined by the second call.
  UTL_thread_fail_next("pthread_join", 3);
  UTL_thread_join(&handle, &join);
  UTL_thread_join(&handle, &join);  // the real join, not failed this time

  // Each failed join logs one warning with its error number; the successful join logs nothing.
  EXPECT_EQ(log.text(),
            "Warning: wait on thread cleanup failed with error " + std::to_string(EDEADLK) +
                "\nWarning: wait on thread cleanup failed with error 3\n");
}

TEST(CountProcessors, CountsPiecesStartingWithModelName) {
  temp_dir dir;
  // 511 'x' bytes followed by "model name": the expected count of 1 shows text after the first 511
  // bytes is checked as a piece of its own.
  const std::string long_line = std::string(511, 'x') + "model name\n";
  const struct {
    const char* name;
    std::string text;
    int want;
  } cases[] = {
      {"eight", [] {
         std::string s;
         for (int i = 0; i < 8; ++i)
           s += "processor\t: " + std::to_string(i) + "\nmodel name\t: Test CPU\nflags\t: a b\n";
         return s;
       }(), 8},
      {"case and leading blank", "model name : x\n model name : y\nModel name : z\n", 1},
      {"piece of a long line", long_line, 1},
      {"no newline at end", "model name", 1},
  };
  // Only lines starting exactly with lower-case "model name" count: a leading blank or a capital M
  // does not, and a last line with no newline still counts.
  for (const auto& c : cases) {
    write_file(dir / c.name, c.text);
    EXPECT_EQ(UTL_count_processors_in((dir / c.name).c_str()), c.want) << c.name;
  }
  // On the machine running the test at least one processor is reported.
  EXPECT_GE(UTL_count_processors(), 1);
}

TEST(CountProcessors, UnreadableOrEmptyListMeansOneWithWarnings) {
  temp_dir dir;
  log_to_temp log;
  testing::internal::CaptureStderr();
  // A missing file gives 1, a stderr notice with the strerror text for ENOENT after a tab, and a
  // log line.
  EXPECT_EQ(UTL_count_processors_in((dir / "missing").c_str()), 1);
  const std::string err_missing = testing::internal::GetCapturedStderr();
  EXPECT_NE(err_missing.find("LINUX: I could not open /proc/cpuinfo"), std::string::npos);
  EXPECT_NE(err_missing.find(std::string("\t") + std::strerror(ENOENT) + "\n"),
            std::string::npos);

  write_file(dir / "none", "processor\t: 0\nvendor_id\t: x\n");
  testing::internal::CaptureStderr();
  // A file with no "model name" lines also falls back to 1, with a stderr notice starting "LINUX:
  // ".
  EXPECT_EQ(UTL_count_processors_in((dir / "none").c_str()), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("LINUX: ", 0), 0u);

  // Each fallback adds exactly one log line, in the order they happened.
  EXPECT_EQ(log.text(),
            "Linux CPU detect failed -- /proc/cpuinfo couldn't be opened\n"
            "Linux CPU detect failed -- no processors in /proc/cpuinfo\n");
}

// Every checked POSIX call that fails raises a fatal alert naming the call,
// with the error number as a floating-point value, and leaves no queue
// locked behind it.
TEST(ThreadOsErrors, RaiseFatalAlertNamingTheCall) {
  // Fatal alerts reach the test as a thrown fatal_alert, which the loop below catches and
  // inspects.
  alert_capture alerts;
  UTL_message_queue* q = nullptr;
  pthread_mutex_t cs;
  int x = 0;
  // In each case, setup builds the state the failing call needs, run makes the call that must
  // raise, and after releases what is left so the next case starts clean.
  const struct {
    const char* call;
    int err;
    std::function<void()> setup, run, after;
  } cases[] = {
      {"::pthread_mutex_init", 11, [] {}, [&] { UTL_critical_section_create(&cs); }, [] {}},
      {"::pthread_mutex_destroy", 16, [&] { UTL_critical_section_create(&cs); },
       [&] { UTL_critical_section_destroy(&cs); }, [&] { UTL_critical_section_destroy(&cs); }},
      {"pthread_mutex_lock", 35, [&] { UTL_critical_section_create(&cs); },
       [&] { UTL_critical_section_lock(&cs); }, [&] { UTL_critical_section_destroy(&cs); }},
      {"pthread_mutex_unlock", 1,
       [&] {
         UTL_critical_section_create(&cs);
         // Locked first so the failing unlock has something to release; after does the real
         // unlock.
         UTL_critical_section_lock(&cs);
       },
       [&] { UTL_critical_section_unlock(&cs); },
       [&] {
         UTL_critical_section_unlock(&cs);
         UTL_critical_section_destroy(&cs);
       }},
      {"pthread_create", 11, [] {},
       [&] {
         unsigned long h = 0, i = 0, j = 0;
         UTL_thread_create(report_self, &x, &h, &i, &j);
       },
       [] {}},
      {"::pthread_mutex_init", 12, [] {}, [&] { UTL_message_queue_create(&q); },
       [&] { UTL_message_queue_destroy(q); }},
      {"::pthread_cond_init", 12, [] {}, [&] { UTL_message_queue_create(&q); },
       [&] { UTL_message_queue_destroy(q); }},
      {"::pthread_mutex_destroy", 16, [&] { UTL_message_queue_create(&q); },
       [&] { UTL_message_queue_destroy(q); }, [&] { UTL_message_queue_destroy(q); }},
      {"::pthread_cond_desroy", 16, [&] { UTL_message_queue_create(&q); },
       [&] { UTL_message_queue_destroy(q); },
       [&] {
         pthread_mutex_init(&q->mutex, nullptr);
         UTL_message_queue_destroy(q);
       }},
      {"pthread_mutex_lock", 22, [&] { UTL_message_queue_create(&q); },
       [&] { UTL_message_queue_write(q, &x); }, [&] { UTL_message_queue_destroy(q); }},
      {"pthread_cond_signal", 22,
       [&] {
         UTL_message_queue_create(&q);
         q->waiting = 1;  // as if a reader were inside a read
       },
       [&] { UTL_message_queue_write(q, &x); },
       [&] {
         q->waiting = 0;
         UTL_message_queue_destroy(q);
       }},
      {"pthread_mutex_unlock", 1, [&] { UTL_message_queue_create(&q); },
       [&] { UTL_message_queue_write(q, &x); },
       [&] {
         pthread_mutex_unlock(&q->mutex);
         UTL_message_queue_destroy(q);
       }},
      {"pthread_mutex_lock", 22, [&] { UTL_message_queue_create(&q); },
       [&] { UTL_message_queue_read(q, -1); }, [&] { UTL_message_queue_destroy(q); }},
      {"pthread_cond_timedwait", 22, [&] { UTL_message_queue_create(&q); },
       [&] { UTL_message_queue_read(q, -1); }, [&] { UTL_message_queue_destroy(q); }},
      {"pthread_cond_timedwait", 22, [&] { UTL_message_queue_create(&q); },
       [&] { UTL_message_queue_read(q, 200); }, [&] { UTL_message_queue_destroy(q); }},
      {"pthread_mutex_unlock", 1, [&] { UTL_message_queue_create(&q); },
       [&] { UTL_message_queue_read(q, 0); },
       [&] {
         pthread_mutex_unlock(&q->mutex);
         UTL_message_queue_destroy(q);
       }},
  };
  for (const auto& c : cases) {
    // Several cases share a call name, so failures are labelled with call and error number.
    SCOPED_TRACE(std::string(c.call) + " err " + std::to_string(c.err));
    // Cleared so cases that build no queue skip the lock check below.
    q = nullptr;
    c.setup();
    // Armed only after setup, so setup's own calls of the same name (such as create's
    // pthread_mutex_init) run for real.
    UTL_thread_fail_next(c.call, c.err);
    try {
      c.run();
      // Reaching here means run returned without raising.
      ADD_FAILURE() << "no alert";
    } catch (const fatal_alert& a) {
      EXPECT_EQ(a.record.lines[0], std::string("\"") + c.call + "\" OS error");
      // The error number is printed as a double with six decimals, e.g. 22 becomes
      // "err=22.000000".
      EXPECT_EQ(a.record.lines[1], "err=" + std::to_string(c.err) + ".000000");
      EXPECT_EQ(a.record.lines[2], "");
      EXPECT_EQ(a.record.lines[3], "");
      EXPECT_EQ(a.record.kind, kAlertFatal);
      EXPECT_EQ(a.record.return_window, 0);
      EXPECT_NE(a.record.file.find("UTL_thread.cpp"), std::string::npos);
    }
    // A queue is never left locked or with a reader counted in it.
    if (q && std::strcmp(c.call, "pthread_mutex_unlock") != 0 &&
        std::strcmp(c.call, "::pthread_cond_desroy") != 0) {
      EXPECT_EQ(pthread_mutex_trylock(&q->mutex), 0);
      pthread_mutex_unlock(&q->mutex);
      // In the signal case setup set waiting to 1 by hand, so only the other cases expect zero.
      if (std::strcmp(c.call, "pthread_cond_signal") != 0) {
        EXPECT_EQ(q->waiting, 0);
      }
    }
    c.after();
  }
  // Clears any armed failure so later tests make real calls.
  UTL_thread_fail_next(nullptr, 0);
}

}  // namespace
