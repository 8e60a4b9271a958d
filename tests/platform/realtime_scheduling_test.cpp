/*
 * Checks in a forked child that forgo_realtime_scheduling() takes SCHED_RR from the process while
 * a program it starts later still has CAP_SYS_NICE. The child stops at the first step that goes
 * wrong and reports it as its exit code, which the parent turns into a skip or a failure. The test
 * process itself gives up nothing.
 */
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/realtime_scheduling.h"

namespace qorv::platform {
namespace {

constexpr int kSysNice = 23;

// Whether the effective capabilities read from `status` (a /proc/<pid>/status text) hold CAP_SYS_NICE.
bool has_sys_nice(const std::string& status) {
  const auto at = status.find("CapEff:");
  if (at == std::string::npos) return false;
  // Skips the 7 characters of "CapEff:"; strtoull passes over the blank after it and stops at the
  // line's end. A mask of 0000000000800000 shifted right by 23 gives 1.
  return (std::strtoull(status.c_str() + at + 7, nullptr, 16) >> kSysNice) & 1;
}

std::string read_all(FILE* file) {
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  return text;
}

// Exit codes of the child below.
enum Outcome { kDropped = 0, kNoPrivilege = 10, kStillRealtime = 11, kOtherError = 12, kChildWithout = 13 };

TEST(RealtimeScheduling, TheProcessLosesIt_ProgramsItStartsDoNot) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FILE* own = std::fopen("/proc/self/status", "r");
    if (own == nullptr || !has_sys_nice(read_all(own))) _exit(kNoPrivilege);
    std::fclose(own);
    forgo_realtime_scheduling();
    sched_param param{};
    // 1 is the lowest priority SCHED_RR takes; 0 would fail with EINVAL whatever the privileges.
    param.sched_priority = 1;
    if (sched_setscheduler(0, SCHED_RR, &param) == 0) _exit(kStillRealtime);
    if (errno != EPERM) _exit(kOtherError);
    // The shell that popen starts runs cat, so /proc/self here is the started program, not this
    // child.
    FILE* started = popen("cat /proc/self/status", "r");
    const bool child_has = started != nullptr && has_sys_nice(read_all(started));
    if (started != nullptr) pclose(started);
    _exit(child_has ? kDropped : kChildWithout);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoPrivilege) GTEST_SKIP() << "runs without CAP_SYS_NICE, so there is nothing to give up";
  EXPECT_NE(WEXITSTATUS(status), kStillRealtime) << "a thread could still be put under SCHED_RR";
  EXPECT_NE(WEXITSTATUS(status), kOtherError) << "sched_setscheduler failed with another error than EPERM";
  EXPECT_NE(WEXITSTATUS(status), kChildWithout) << "a program started afterwards lost CAP_SYS_NICE too";
  EXPECT_EQ(WEXITSTATUS(status), kDropped);
}

}  // namespace
}  // namespace qorv::platform
