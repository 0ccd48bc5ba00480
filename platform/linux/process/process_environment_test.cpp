/*
 * Checks that the environment strings keep their exact bytes and follow later changes, and that
 * the stack check answers by the soft limit.
 */
#include "platform/linux/process/process_environment.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace tarvol::platform {
namespace {

TEST(ProcessEnvironment, HoldsTheStringsAsTheProcessHasThem) {
  // The two leading spaces would show any trimming of the value.
  ASSERT_EQ(setenv("TARVOL_TEST_SETTING", "  two words", 1), 0);
  std::vector<std::string> strings = ProcessEnvironment().Strings();
  EXPECT_NE(std::find(strings.begin(), strings.end(), "TARVOL_TEST_SETTING=  two words"), strings.end());
  unsetenv("TARVOL_TEST_SETTING");
  strings = ProcessEnvironment().Strings();
  EXPECT_EQ(std::find_if(strings.begin(), strings.end(),
                         [](const std::string& s) { return s.starts_with("TARVOL_TEST_SETTING="); }),
            strings.end());
}

TEST(StackLimitAllows, FollowsTheSoftLimit) {
  // In a child, so that the test's own stack keeps its limit.
  const pid_t child = fork();
  if (child == 0) {
    // 256 KiB lies between the two sizes asked about below, so 64 KiB must be allowed and 512 KiB
    // refused.
    const rlimit small{256 * 1024, RLIM_INFINITY};
    // Status 2 tells a limit that could not be set from a wrong answer, which gives 1.
    if (setrlimit(RLIMIT_STACK, &small) != 0) _exit(2);
    _exit(StackLimitAllows(64 * 1024) && !StackLimitAllows(512 * 1024) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tarvol::platform
