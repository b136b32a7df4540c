// The option table: the arguments the program was started with, as
// name=value entries that any part of the program can ask for.
#pragma once
#include <map>
#include <string>

class UTL_cmdline {
 public:
  // Enters argv[1..argc-1] in order: an argument splits at its first '='
  // into name and value; a repeated name is warned about in the log and
  // the later value wins; each entry is echoed to the log. Then the help
  // check: "-h" or "--help" print the usage text and exit 0.
  void init_unix(int argc, const char* const* argv);
  // Enters the white-space separated tokens of one text (a token that
  // begins with '=' is dropped), then the help check.
  void init_win(const char* text);
  // The help check alone.
  void init_common();
  // True when an entry of exactly this name exists, with or without value.
  bool has_option(const char* name) const;
  // The entry's value; empty when there is none (no entry is added).
  std::string get_option(const char* name) const;

  std::map<std::string, std::string> options;

 private:
  void enter(const std::string& arg);
};

extern UTL_cmdline cmdline;

// The usage text that "-h" and "--help" print (76 lines).
extern const char kUsageText[];
