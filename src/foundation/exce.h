// The exception record: an alert raised on a worker thread travels to the
// main thread in one of these, since only the main thread may show alerts.
#pragma once
#include <string>

class exce_class {
 public:
  exce_class();
  exce_class(std::string l1, std::string l2, std::string l3, std::string l4,
             const char* src_file, int src_line);
  exce_class(const exce_class& other);
  exce_class& operator=(const exce_class& other);
  virtual ~exce_class();

  // Shows the record as a message and goes on; on a worker thread of a
  // running pool it logs the record and ends the process with status 1
  // (no shutdown runs on the worker).
  void ReportAndContinue();
  // Writes the record to the log and returns (any thread).
  void LogAndContinue();
  // Raises the record as a fatal alert (main thread).
  void ReportAndAbort();

  std::string line1;
  std::string line2;
  std::string line3;
  std::string line4;
  const char* file;  // never null; must outlive the record
  int line;
};
