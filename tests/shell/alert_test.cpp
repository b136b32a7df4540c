#include "shell/alert.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#include "foundation/UTL_cmdline.h"
#include "foundation/exce.h"
#include "foundation/qz_thread.h"
#include "shell/qz_init.h"
#include "support/alert_capture.h"
#include "support/death_test_dir.h"
#include "support/log_capture.h"
#include "support/program_state.h"

namespace {

std::string block(const char* l1, const char* l2, const char* l3, const char* l4, int line) {
  return std::string(l1) + "\n" + l2 + "\n" + l3 + "\n" + l4 + "\n(" + __FILE__ + " line " +
         std::to_string(line) + ")\n";
}

const char kConsole[] = "Brennick Error:\none\n\ntwo\n\nthree\n\nfour\n\nSorry.\n";

// Alerts from the program's start state: no window, no hook, no option.
using AlertConsole = program_test;
using AlertConsoleDeathTest = program_test;
using AlertFpsTest = program_test;
using AlertFpsTestDeathTest = program_test;
using AlertHook = program_test;
using AlertWorker = program_test;
using AlertWorkerDeathTest = program_test;

TEST_F(AlertConsole, MessagePrintsLogsAndReturns) {
  log_capture log;
  testing::internal::CaptureStdout();
  const int line = __LINE__ + 1;
  MACIBM_ALERT(0, "one", "two", "three", "four", kAlertMessage);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), kConsole);
  EXPECT_EQ(log.text(), block("one", "two", "three", "four", line));

  // The alert is over: the next one is not nested and returns too.
  testing::internal::CaptureStdout();
  MACIBM_ALERT(0, "", "", "", "", kAlertMessage);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Brennick Error:\n\n\n\n\n\n\n\n\nSorry.\n");
}

TEST_F(AlertConsole, LanguageKindIsNotLogged) {
  log_capture log;
  testing::internal::CaptureStdout();
  MACIBM_ALERT(0, "one", "two", "three", "four", kAlertLanguage);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), kConsole);
  EXPECT_EQ(log.text(), "");
}

TEST_F(AlertConsoleDeathTest, FatalLogsShutsDownAndAborts) {
  // A new process, without the window that other tests of this program may
  // have opened: the alert goes to the console, and the shutdown has no
  // display to close. It runs this body again and logs into this folder.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const death_test_dir dir("VELKARO_TEST_CONSOLE_LOG_DIR");
  EXPECT_EXIT(
      {
        if (!std::freopen("/dev/null", "w", stdout)) std::_Exit(3);
        MACIBM_open_log(dir.path());
        MACIBM_ALERT(0, "one", "two", "three", "four", kAlertFatal);
        std::_Exit(0);  // not reached
      },
      testing::KilledBySignal(SIGABRT), "");
  const int line = __LINE__ - 4;  // the alert's own line above
  EXPECT_EQ(read_file(dir.path() + "Log.txt"), block("one", "two", "three", "four", line));
}

struct fps_test_option {
  fps_test_option() { cmdline.options["--fps_test"] = "3"; }
  ~fps_test_option() { cmdline.options.erase("--fps_test"); }
};

TEST_F(AlertFpsTest, MessageGoesToTheLogOnly) {
  fps_test_option fps;
  log_capture log;
  alert_capture alerts;  // the frame-rate test wins over the hook too
  testing::internal::CaptureStdout();
  const int line = __LINE__ + 1;
  MACIBM_ALERT(0, "a", "b", "c", "d", kAlertMessage);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(log.text(), block("a", "b", "c", "d", line));
  EXPECT_TRUE(alerts.alerts().empty());
}

TEST_F(AlertFpsTestDeathTest, FatalExitsWithStatusOne) {
  fps_test_option fps;
  log_capture log;
  EXPECT_EXIT(MACIBM_ALERT(0, "a", "b", "c", "d", kAlertFatal), testing::ExitedWithCode(1), "");
  EXPECT_NE(log.text().find("a\nb\nc\nd\n("), std::string::npos);
}

TEST_F(AlertHook, RecordsInsteadOfShowing) {
  log_capture log;
  alert_capture alerts;
  testing::internal::CaptureStdout();
  const int line = __LINE__ + 1;
  MACIBM_ALERT(0, "m1", "m2", "m3", "m4", kAlertMessage);
  EXPECT_THROW(MACIBM_ALERT(0, "f1", "", "", "", kAlertFatal), fatal_alert);
  MACIBM_ALERT(0, "l1", "", "", "", kAlertLanguage);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  ASSERT_EQ(alerts.alerts().size(), 3u);
  const alert_record& m = alerts.alerts()[0];
  EXPECT_EQ(m.kind, kAlertMessage);
  EXPECT_EQ(m.lines[1], "m2");
  EXPECT_EQ(m.file, __FILE__);
  EXPECT_EQ(m.line, line);
  EXPECT_EQ(alerts.alerts()[1].kind, kAlertFatal);
  EXPECT_EQ(alerts.alerts()[2].kind, kAlertLanguage);
  // Messages and fatal alerts are logged; the language kind is not.
  EXPECT_EQ(log.text(), block("m1", "m2", "m3", "m4", line) + block("f1", "", "", "", line + 1));
}

// A hook that raises a second alert while handling the first.
std::vector<alert_record> g_seen;
void nesting_hook(const alert_record& r) {
  g_seen.push_back(r);
  if (r.kind == kAlertFatal) throw std::runtime_error(r.lines[0]);
  if (r.lines[0] == "outer") MACIBM_ALERT(0, "inner", "", "", "", kAlertMessage);
}

TEST_F(AlertHook, AlertRaisedDuringAnAlertIsFatal) {
  log_capture log;
  g_seen.clear();
  const alert_hook_fn old = set_alert_hook(nesting_hook);
  EXPECT_THROW(MACIBM_ALERT(0, "outer", "", "", "", kAlertMessage), std::runtime_error);
  // Once unwound, a new alert is not nested any more.
  MACIBM_ALERT(0, "after", "", "", "", kAlertMessage);
  set_alert_hook(old);

  ASSERT_EQ(g_seen.size(), 3u);
  EXPECT_EQ(g_seen[0].kind, kAlertMessage);
  EXPECT_EQ(g_seen[1].lines[0], "inner");
  EXPECT_EQ(g_seen[1].kind, kAlertFatal);
  EXPECT_EQ(g_seen[2].kind, kAlertMessage);
  EXPECT_NE(log.text().find("inner\n"), std::string::npos);
}

TEST_F(AlertHook, RestoresThePreviousHook) {
  const alert_hook_fn before = set_alert_hook(nullptr);
  set_alert_hook(before);
  {
    alert_capture a;
    EXPECT_NE(set_alert_hook(nullptr), before);
    set_alert_hook(nullptr);
  }
  EXPECT_EQ(set_alert_hook(before), before);
}

TEST_F(AlertWorker, ThrowsTheRecordWhilePoolRuns) {
  log_capture log;
  alert_capture alerts;
  THREAD_init();
  bool caught = false;
  exce_class got;
  testing::internal::CaptureStdout();
  const int line = __LINE__ + 3;
  std::thread([&] {
    try {
      MACIBM_ALERT(0, "w1", "w2", "w3", "w4", kAlertFatal);
    } catch (const exce_class& e) {
      caught = true;
      got = e;
    }
  }).join();
  // On the main thread the running pool changes nothing: no throw.
  MACIBM_ALERT(0, "main", "", "", "", kAlertMessage);
  THREAD_shutdown();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(caught);
  EXPECT_EQ(got.line1, "w1");
  EXPECT_EQ(got.line4, "w4");
  EXPECT_STREQ(got.file, __FILE__);
  EXPECT_EQ(got.line, line);
  ASSERT_EQ(alerts.alerts().size(), 1u);  // only the main thread's alert
  EXPECT_EQ(alerts.last_line1(), "main");
  EXPECT_EQ(log.text().find("w1"), std::string::npos);  // nothing logged for the throw
}

TEST_F(AlertWorkerDeathTest, FatalOnOtherThreadEndsWithStatusOne) {
  log_capture log;
  EXPECT_EXIT(
      {
        if (!std::freopen("/dev/null", "w", stdout)) std::_Exit(3);
        std::thread([] { MACIBM_ALERT(0, "t1", "t2", "t3", "t4", kAlertFatal); }).join();
        std::_Exit(0);  // not reached
      },
      testing::ExitedWithCode(1), "");
  EXPECT_NE(log.text().find("t1\nt2\nt3\nt4\n("), std::string::npos);
}

TEST_F(AlertWorker, MessageOnOtherThreadPrintsAndReturns) {
  log_capture log;
  alert_capture alerts;  // the hook belongs to the main thread: not used here
  testing::internal::CaptureStdout();
  std::thread([] { MACIBM_ALERT(0, "one", "two", "three", "four", kAlertMessage); }).join();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), kConsole);
  EXPECT_TRUE(alerts.alerts().empty());
  EXPECT_NE(log.text().find("one\ntwo\nthree\nfour\n("), std::string::npos);
}

TEST(AlertStubs, DoNothing) {
  go_to_URL("http://127.0.0.1/");
  IBM_turnoff();
}

}  // namespace
