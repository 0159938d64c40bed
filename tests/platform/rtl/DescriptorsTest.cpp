/*
 * Checks the descriptor helpers against the process's open-file limit. Each check is a lambda
 * passed to RunInChild. It returns an empty string when everything matches, or a message saying
 * what differed, and the result is compared with empty. The first test lowers the soft limit and
 * expects RaiseOpenFileLimit to lift it to the hard limit. The second expects FreeDescriptorCount
 * to be the soft limit less the descriptors open below it, and to follow opens and closes down to
 * zero.
 */
#include "rtl/Descriptors.h"

#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

using test_files::RunInChild;
using test_files::SetSoftFileLimit;

namespace {

TEST(Descriptors, RaisingTheOpenFileLimitLiftsTheSoftLimitToTheHardOne) {
    EXPECT_EQ(RunInChild([]() -> std::string {
                  rlimit Before{};
                  ::getrlimit(RLIMIT_NOFILE, &Before);
                  // The soft limit is lowered to 100 below, so a hard limit of at least 200 is
                  // needed to leave room for a visible raise.
                  if (Before.rlim_max < 200)
                      return "hard limit too low for the test";
                  if (!SetSoftFileLimit(100))
                      return "cannot lower the soft limit";
                  const long Result = rtl::RaiseOpenFileLimit();
                  rlimit After{};
                  ::getrlimit(RLIMIT_NOFILE, &After);
                  if (After.rlim_cur != Before.rlim_max || After.rlim_max != Before.rlim_max)
                      return "soft " + std::to_string(After.rlim_cur) + ", hard " +
                             std::to_string(After.rlim_max) + ", want both " +
                             std::to_string(Before.rlim_max);
                  // The reported count is the new soft limit capped at 1 << 30. A hard limit of
                  // 4096 is reported as 4096, while an unlimited one is reported as 1073741824.
                  if (static_cast<rlim_t>(Result) != std::min<rlim_t>(After.rlim_cur, 1L << 30))
                      return "reported " + std::to_string(Result);
                  return "";
              }),
              "");
}

TEST(Descriptors, FreeCountIsTheLimitLessTheDescriptorsBelowIt) {
    EXPECT_EQ(RunInChild([]() -> std::string {
                  // A descriptor far above the limit set below takes none of its room.
                  const int High = ::fcntl(0, F_DUPFD, 5000);
                  // F_DUPFD returns the lowest free descriptor at or above 5000, so a lower result
                  // means the dup failed.
                  if (High < 5000)
                      return "no high descriptor";
                  int Below = 0;
                  // Descriptors already open below 1000 are counted by probing each number with
                  // F_GETFD, which fails on one that is not open.
                  for (int Fd = 0; Fd < 1000; ++Fd)
                      if (::fcntl(Fd, F_GETFD) != -1)
                          ++Below;
                  if (!SetSoftFileLimit(1000))
                      return "cannot lower the soft limit";
                  const long Free = rtl::FreeDescriptorCount();
                  // With the limit at 1000, the free count is 1000 less those open below it; the
                  // descriptor at 5000 or above does not reduce it.
                  if (Free != 1000 - Below)
                      return "free " + std::to_string(Free) + ", want " +
                             std::to_string(1000 - Below);

                  std::vector<int> Opened;
                  // Seven more descriptors, all below the limit, must lower the count by exactly
                  // seven.
                  for (int I = 0; I < 7; ++I)
                      Opened.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
                  if (rtl::FreeDescriptorCount() != Free - 7)
                      return "after opening 7: " + std::to_string(rtl::FreeDescriptorCount());
                  for (int Fd : Opened)
                      ::close(Fd);

                  // Every free one can really be opened, and then none is left.
                  while (::open("/dev/null", O_RDONLY | O_CLOEXEC) >= 0) {
                  }
                  // Once open fails, every slot under the soft limit is taken, so the count must
                  // be zero.
                  if (rtl::FreeDescriptorCount() != 0)
                      return "when full: " + std::to_string(rtl::FreeDescriptorCount());
                  return "";
              }),
              "");
}

} // namespace
