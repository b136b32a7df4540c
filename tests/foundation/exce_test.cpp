/*
 * Tests exce_class, a record of four text lines plus a source file and line. The tests cover its
 * defaults, copies that keep the same file pointer, and the format of its log entry. They also
 * cover how a report behaves: a message that returns on the main thread, with or without the
 * thread pool, and a fatal alert thrown by ReportAndAbort. From a worker thread, the report is
 * logged and the process ends with status 1.
 */
#include "foundation/exce.h"

#include <gtest/gtest.h>

#include <thread>

#include "foundation/qz_thread.h"
#include "support/alert_capture.h"
#include "support/log_capture.h"

namespace {

// An array, so the copy test can compare its address with the stored pointer.
const char kSrc[] = "src/somewhere.cpp";

TEST(Exce, DefaultRecordAndItsLogEntry) {
  log_capture log;
  exce_class e;
  EXPECT_EQ(e.line1, "");
  EXPECT_EQ(e.line4, "");
  EXPECT_STREQ(e.file, "no exception");
  EXPECT_EQ(e.line, 0);
  e.LogAndContinue();
  // A header line follows, then the four empty lines, each ended by its own line feed.
  EXPECT_EQ(log.text(), "Logging Exception thrown from file: no exception, line 0.\n\n\n\n\n");
}

TEST(Exce, CopyAndAssignmentKeepLinesAndFilePointer) {
  const exce_class e("a", "b", "c", "d", kSrc, 12);
  const exce_class copy(e);
  exce_class assigned;
  assigned = copy;
  for (const exce_class* r : {&copy, static_cast<const exce_class*>(&assigned)}) {
    EXPECT_EQ(r->line1, "a");
    EXPECT_EQ(r->line2, "b");
    EXPECT_EQ(r->line3, "c");
    EXPECT_EQ(r->line4, "d");
    EXPECT_EQ(r->file, kSrc);  // the pointer itself, not a copy of the text
    EXPECT_EQ(r->line, 12);
  }
  // A null file pointer reads back as the same text a default record holds.
  EXPECT_STREQ(exce_class("", "", "", "", nullptr, 1).file, "no exception");
}

TEST(Exce, LogEntryNamesSourcePlace) {
  log_capture log;
  exce_class("a", "b", "c", "d", kSrc, 12).LogAndContinue();
  EXPECT_EQ(log.text(),
            "Logging Exception thrown from file: src/somewhere.cpp, line 12.\na\nb\nc\nd\n");
}

TEST(Exce, ReportOnMainThreadIsAMessageThatReturns) {
  // The main-thread result must not depend on whether THREAD_init has run.
  for (int pool : {0, 1}) {
    if (pool) THREAD_init();
    alert_capture alerts;
    exce_class("a", "b", "c", "d", kSrc, 12).ReportAndContinue();
    if (pool) THREAD_shutdown();
    ASSERT_EQ(alerts.alerts().size(), 1u) << pool;
    const alert_record& r = alerts.alerts()[0];
    EXPECT_EQ(r.kind, kAlertMessage);
    EXPECT_EQ(r.lines[0], "a");
    EXPECT_EQ(r.lines[3], "d");
    EXPECT_NE(r.file, kSrc);  // the report names its own place, not the record's
  }
}

TEST(Exce, ReportAndAbortRaisesTheFatalAlert) {
  alert_capture alerts;
  EXPECT_THROW(exce_class("w", "x", "y", "z", kSrc, 3).ReportAndAbort(), fatal_alert);
  ASSERT_EQ(alerts.alerts().size(), 1u);
  EXPECT_EQ(alerts.alerts()[0].kind, kAlertFatal);
  EXPECT_EQ(alerts.alerts()[0].lines[2], "y");
}

TEST(ExceDeathTest, ReportFromWorkerLogsAndEndsWithFailureStatus) {
  log_capture log;
  // If the report returned instead of ending the process, _Exit(0) would give status 0 and fail
  // the expected status of 1.
  EXPECT_EXIT(
      {
        THREAD_init();
        std::thread([] { exce_class("a", "b", "c", "d", kSrc, 12).ReportAndContinue(); }).join();
        std::_Exit(0);  // not reached
      },
      testing::ExitedWithCode(1), "");
  // Starting the pool logs its own line first; the report is the block after it.
  const std::string block =
      "EXCEPTION REPORTED FROM THREAD!!  File: src/somewhere.cpp, line 12.\na\nb\nc\nd\n";
  const std::string text = log.text();
  ASSERT_GE(text.size(), block.size());
  EXPECT_EQ(text.substr(text.size() - block.size()), block);
}

}  // namespace
