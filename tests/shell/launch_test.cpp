// Starting another program in place of this one.
#include "shell/launch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "installer/qz_types.h"
#include "support/alert_capture.h"
#include "support/program_state.h"
#include "support/temp_dir.h"

namespace {

// The program's state set aside, as for every test that uses it: the
// child that launches finishes up as the program does, and must never
// reach the test window that an earlier test of this process opened (it
// shares the connection to the X server).
class LaunchApp : public program_test {
 protected:
  temp_dir tmp;
};

TEST_F(LaunchApp, OverlongPathIsAFailureNotTheEnd) {
  alert_capture alerts;
  EXPECT_EQ(launch_app(tmp.path() + std::string(500, 'n'), ""), ENAMETOOLONG);
  EXPECT_TRUE(alerts.alerts().empty());
}

TEST_F(LaunchApp, AMissingProgramReturnsItsError) {
  xer.open(tmp / "log.txt");
  EXPECT_EQ(launch_app(tmp / "no-such-program", "x"), ENOENT);
  write_file(tmp / "not-executable", "data");
  EXPECT_EQ(launch_app(tmp / "not-executable", ""), EACCES);
  xer.close();
  EXPECT_NE(read_file(tmp / "log.txt").find("Launching: " + tmp.path() + "no-such-program with x\n"),
            std::string::npos);
}

TEST_F(LaunchApp, StartsTheProgramWithoutTheLogAndEnds) {
  const std::string script = tmp / "prog.sh";
  const std::string report = tmp / "report.txt";
  // The report appears at once, complete, when the script is done.
  write_file(script, "#!/bin/sh\n{ echo \"$#|$1|$2\"; ls -l /proc/$$/fd; } > " + report +
                         ".part && mv " + report + ".part " + report + "\n");
  chmod(script.c_str(), 0755);

  for (const std::string arg : {"", "/some/folder/"}) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      xer.open(tmp / "child-log.txt");
      launch_app(script, arg);
      _exit(99);  // launch_app does not return after a good start
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    // The script runs on after this process ended; wait (bounded) for it.
    for (int i = 0; i < 500 && access(report.c_str(), F_OK) != 0; ++i) usleep(10000);
    const std::string text = read_file(report);
    EXPECT_EQ(text.substr(0, text.find('\n')), arg.empty() ? "0||" : "2|-path|" + arg);
    EXPECT_EQ(text.find("child-log.txt"), std::string::npos) << text;
    unlink(report.c_str());
  }
}

}  // namespace
