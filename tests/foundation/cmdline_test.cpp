/*
 * Tests the command line parser. Each argument is split at its first '=' into a name and a value
 * and echoed to the log as a quoted line. A repeated name logs a warning and keeps its last value,
 * and lookups match names exactly. Text in the Windows form is split at white space. A help option
 * prints the usage text and ends the process with status zero. The tests feed the parser through a
 * helper that adds a program name, capture the log for each case, and run the built program from a
 * temporary folder to check its printed usage and its log file.
 */
#include "foundation/UTL_cmdline.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/test_env.h"

namespace {

using entries = std::map<std::string, std::string>;

// Adds a program name as argv[0]. The parser keeps no entry for it, as the case with no arguments
// shows: it yields no entries.
void parse(UTL_cmdline& t, const std::vector<const char*>& args) {
  std::vector<const char*> argv{"velkaro-installer"};
  argv.insert(argv.end(), args.begin(), args.end());
  t.init_unix(static_cast<int>(argv.size()), argv.data());
}

// The expected usage text, kept beside this test as a plain file.
std::string usage_file() {
  return read_file(tests_source_folder() + "foundation/data/usage.txt");
}

// Only the first '=' splits ("--x=a=b" keeps "a=b" as the value). An empty value is echoed without
// "=''". A repeated name warns with no blank before "included" and keeps the later value. "--HELP"
// and "-H" are plain entries, since names keep their letter case.
TEST(Cmdline, EntriesAndEchoLines) {
  const struct {
    std::vector<const char*> args;
    entries want;
    const char* log;
  } cases[] = {
      {{}, {}, ""},
      {{"--fps_test=3"}, {{"--fps_test", "3"}}, "     '--fps_test'='3'\n"},
      {{"--no_vbos"}, {{"--no_vbos", ""}}, "     '--no_vbos'\n"},
      {{"--x=a=b"}, {{"--x", "a=b"}}, "     '--x'='a=b'\n"},
      {{"--x="}, {{"--x", ""}}, "     '--x'\n"},
      {{"=v"}, {{"", "v"}}, "     ''='v'\n"},
      {{""}, {{"", ""}}, "     ''\n"},
      {{"--HELP", "-H"}, {{"--HELP", ""}, {"-H", ""}}, "     '--HELP'\n     '-H'\n"},
      {{"-path", "/opt/a=b"},
       {{"-path", ""}, {"/opt/a", "b"}},
       "     '-path'\n     '/opt/a'='b'\n"},
      {{"--a=1", "--a=2"},
       {{"--a", "2"}},
       "     '--a'='1'\nWARNING: command line option --a=2included twice.\n     '--a'='2'\n"},
      {{"--x", "--x="},
       {{"--x", ""}},
       "     '--x'\nWARNING: command line option --x=included twice.\n     '--x'\n"},
  };
  for (const auto& c : cases) {
    log_capture log;
    UTL_cmdline t;
    parse(t, c.args);
    EXPECT_EQ(t.options, c.want) << c.log;
    EXPECT_EQ(log.text(), c.log);
  }
}

TEST(Cmdline, LookupsAreExactAndAddNothing) {
  log_capture log;
  UTL_cmdline t;
  parse(t, {"--fps_test=3", "--flag"});
  EXPECT_TRUE(t.has_option("--fps_test"));
  EXPECT_TRUE(t.has_option("--flag"));
  // Neither another letter case nor a prefix of a stored name is found.
  EXPECT_FALSE(t.has_option("--FLAG"));
  EXPECT_FALSE(t.has_option("--fps"));
  EXPECT_EQ(t.get_option("--fps_test"), "3");
  EXPECT_EQ(t.get_option("--flag"), "");
  // A missing option reads as "", the same as a flag without a value, so only has_option tells the
  // two apart. The size check shows that lookups add no entry.
  EXPECT_EQ(t.get_option("--missing"), "");
  EXPECT_EQ(t.options.size(), 2u);
}

// Unlike init_unix, which keeps "=v" under an empty name, init_win drops a token whose name is
// empty. Quotes and backslashes are kept as ordinary characters, and any white space, line breaks
// included, separates tokens.
TEST(Cmdline, InitWinSplitsAtWhiteSpaceAndDropsNamelessTokens) {
  const struct {
    const char* text;
    entries want;
    const char* log;
  } cases[] = {
      {"  a  b=c\td  ", {{"a", ""}, {"b", "c"}, {"d", ""}}, "     'a'\n     'b'='c'\n     'd'\n"},
      {"=v x", {{"x", ""}}, "     'x'\n"},
      {"\"q r\" \\s", {{"\"q", ""}, {"r\"", ""}, {"\\s", ""}}, "     '\"q'\n     'r\"'\n     '\\s'\n"},
      {"\n\v\f\r ", {}, ""},
      {"", {}, ""},
  };
  for (const auto& c : cases) {
    log_capture log;
    UTL_cmdline t;
    t.init_win(c.text);
    EXPECT_EQ(t.options, c.want) << c.text;
    EXPECT_EQ(log.text(), c.log) << c.text;
  }
}

TEST(CmdlineDeathTest, HelpExitsZeroAfterEchoingEveryArgument) {
  const std::vector<std::vector<const char*>> arg_sets = {
      {"--help=yes"}, {"-h", "--b"}, {"--a", "-h"}, {"--a", "--help", "--b=1"}};
  for (const auto& args : arg_sets) {
    log_capture log;
    EXPECT_EXIT(
        {
          if (!std::freopen("/dev/null", "w", stdout)) std::abort();  // usage text
          UTL_cmdline t;
          parse(t, args);
        },
        testing::ExitedWithCode(0), "");
    const std::string text = log.text();
    for (const char* a : args) {
      // Each echo line quotes the name apart from its value, so only the part before '=' is
      // searched for. Arguments after the help option must appear too.
      const std::string name = std::string(a).substr(0, std::string(a).find('='));
      EXPECT_NE(text.find("'" + name + "'"), std::string::npos) << name;
    }
  }
}

TEST(CmdlineUsage, TextIs76LinesWithDoubleBlanks) {
  const std::string text = kUsageText;
  EXPECT_EQ(text, usage_file());
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 76);
  EXPECT_NE(text.find("\n--flag=value.  OpenGL options"), std::string::npos);
  // The blank before the line break is part of the expected text.
  EXPECT_NE(text.find("as defined by \nGL_ARB_vertex_buffer_object"), std::string::npos);
}

// Runs the built program from a private copy in `dir`, so that its
// "Log.txt" lands there instead of in the build folder.
struct program_run {
  std::string out;
  // The raw wait status from pclose, read with WIFEXITED and WEXITSTATUS. It stays -1 when popen
  // fails.
  int status = -1;
  std::string log;
};

program_run run_program(const temp_dir& dir, const std::vector<std::string>& args) {
  const std::string copy = dir / "velkaro-installer";
  // The copy is made once per folder, so a second run in the same folder reuses it and its
  // Log.txt.
  if (!std::filesystem::exists(copy))
    std::filesystem::copy_file(build_folder() + "velkaro-installer", copy);
  std::string cmd = "'" + copy + "'";
  for (const auto& a : args) cmd += " '" + a + "'";
  // Input comes from /dev/null and stderr is dropped, so only stdout reaches out.
  cmd += " </dev/null 2>/dev/null";
  program_run r;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, got);
    r.status = pclose(p);
  }
  r.log = read_file(dir / "Log.txt");
  return r;
}

TEST(CmdlineProgram, HelpPrintsUsageAndLogsArguments) {
  temp_dir dir;
  const program_run r = run_program(dir, {"--a=1", "--help", "--a=2"});
  ASSERT_TRUE(WIFEXITED(r.status)) << r.status;
  EXPECT_EQ(WEXITSTATUS(r.status), 0);
  // puts adds one line feed after the text's own last one.
  EXPECT_EQ(r.out, usage_file() + "\n");
  // The arguments after "--help" are still echoed and checked for repeats, so the whole command
  // line is parsed before the program exits.
  EXPECT_NE(r.log.find("     '--a'='1'\n"
                       "     '--help'\n"
                       "WARNING: command line option --a=2included twice.\n"
                       "     '--a'='2'\n"),
            std::string::npos)
      << r.log;

  // The log is rewritten at every start: the second run's file holds only
  // the second run's arguments.
  const program_run again = run_program(dir, {"-h", "--second"});
  EXPECT_EQ(again.out, r.out);
  EXPECT_NE(again.log.find("     '--second'\n"), std::string::npos) << again.log;
  EXPECT_EQ(again.log.find("--a"), std::string::npos) << again.log;
}

}  // namespace
