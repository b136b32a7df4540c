#include "foundation/UTL_cmdline.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "shell/log.h"

UTL_cmdline cmdline;

void UTL_cmdline::enter(const std::string& arg) {
  const size_t eq = arg.find('=');
  const std::string name = eq == std::string::npos ? arg : arg.substr(0, eq);
  const std::string value = eq == std::string::npos ? "" : arg.substr(eq + 1);
  if (options.count(name))
    xer << "WARNING: command line option " << name << "=" << value << "included twice.\n";
  options[name] = value;
  xer << "     '" << name;
  if (!value.empty()) xer << "'='" << value;
  xer << "'\n";
}

void UTL_cmdline::init_unix(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) enter(argv[i]);
  init_common();
}

void UTL_cmdline::init_win(const char* text) {
  std::istringstream in(text ? text : "");
  std::string arg;
  while (in >> arg) enter(arg);
  init_common();
}

void UTL_cmdline::init_common() {
  if (has_option("-h") || has_option("--help")) {
    std::puts("Usage: Velkaro [options...]\n");
    std::exit(0);
  }
}

bool UTL_cmdline::has_option(const char* name) const { return options.count(name) != 0; }

std::string UTL_cmdline::get_option(const char* name) const {
  auto it = options.find(name);
  return it == options.end() ? std::string() : it->second;
}
