#include "foundation/exce.h"

#include <cstdlib>

#include "foundation/qz_thread.h"
#include "installer/qz_types.h"
#include "shell/alert.h"

exce_class::exce_class() : file("no exception"), line(0) {}

exce_class::exce_class(std::string l1, std::string l2, std::string l3,
                       std::string l4, const char* src_file, int src_line)
    : line1(std::move(l1)),
      line2(std::move(l2)),
      line3(std::move(l3)),
      line4(std::move(l4)),
      file(src_file ? src_file : "no exception"),
      line(src_line) {}

exce_class::exce_class(const exce_class& other) = default;

exce_class& exce_class::operator=(const exce_class& other) {
  line = other.line;
  file = other.file;
  line1 = other.line1;
  line2 = other.line2;
  line3 = other.line3;
  line4 = other.line4;
  return *this;
}

exce_class::~exce_class() = default;

void exce_class::ReportAndContinue() {
  if (THREAD_is_inited() && !THREAD_is_main_thread()) {
    // A worker cannot show the report and must not run the shutdown (X and
    // OpenGL belong to the main thread, which may be mid-frame): log it
    // and end the process at once with a failure status.
    xer << "EXCEPTION REPORTED FROM THREAD!!  File: " << file << ", line " << line
        << ".\n"
        << line1 << "\n" << line2 << "\n" << line3 << "\n" << line4 << "\n";
    xer.flush();
    app_done = 1;
    std::_Exit(1);
  }
  MACIBM_ALERT(0, line1, line2, line3, line4, kAlertMessage);
}

void exce_class::LogAndContinue() {
  xer << "Logging Exception thrown from file: " << file << ", line " << line << ".\n"
      << line1 << "\n" << line2 << "\n" << line3 << "\n" << line4 << "\n";
  xer.flush();
}

void exce_class::ReportAndAbort() {
  MACIBM_ALERT(0, line1, line2, line3, line4, kAlertFatal);
}
