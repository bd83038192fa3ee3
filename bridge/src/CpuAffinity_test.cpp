#include "CpuAffinity.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>

#include "AllowedCpu.h"

namespace {

// Runs `body` in a child, so that what it does to the CPU mask stays there;
// its result is the child's exit status.
int inChild(int (*body)(int), int cpu) {
  const pid_t pid = fork();
  if (pid == 0) {
    _exit(body(cpu));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

bool onlyOn(int cpu) {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  return sched_getaffinity(0, sizeof mask, &mask) == 0 && CPU_COUNT(&mask) == 1 &&
         CPU_ISSET(cpu, &mask);
}

int keepThenCheck(int cpu) {
  if (!keepOnCpu(cpu)) return 1;
  if (!onlyOn(cpu) || sched_getcpu() != cpu) return 2;
  // A child started afterwards, as an engine is, stays there too.
  const pid_t grandchild = fork();
  if (grandchild == 0) {
    _exit(onlyOn(cpu) ? 0 : 3);
  }
  int status = 0;
  waitpid(grandchild, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 4;
}

int refuse(int cpu) {
  cpu_set_t before;
  sched_getaffinity(0, sizeof before, &before);
  errno = 0;
  if (keepOnCpu(cpu) || errno == 0) return 1;
  cpu_set_t after;
  sched_getaffinity(0, sizeof after, &after);
  return CPU_EQUAL(&before, &after) ? 0 : 2;
}

TEST(CpuAffinity, KeepsTheProcessAndItsLaterChildrenOnTheCpu) {
  EXPECT_EQ(inChild(keepThenCheck, lastAllowedCpu()), 0);
}

TEST(CpuAffinity, RefusesACpuItMayNotRunOnAndKeepsTheMask) {
  for (const int cpu : {-1, INT_MIN, CPU_SETSIZE, CPU_SETSIZE - 1, INT_MAX}) {
    EXPECT_EQ(inChild(refuse, cpu), 0) << cpu;
  }
}

}  // namespace
