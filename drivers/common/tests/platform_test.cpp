// The periodic timer and the shared-memory mailbox.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "telvane/platform/periodic_timer.h"
#include "telvane/platform/shm_mailbox.h"

namespace telvane::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Polls every millisecond until pred holds. It returns false after the limit, so a stuck timer
// fails the assertion instead of hanging the test.
template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit = 5s) {
  const auto end = Clock::now() + limit;
  while (!pred()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(PeriodicTimer, FirstDelayThenPeriod) {
  std::atomic<int> calls{0};
  const auto start = Clock::now();
  std::atomic<int64_t> firstMs{-1};
  // The first duration is the delay before the first call and the second is the period. Only the
  // first call records its time since start.
  PeriodicTimer timer(150ms, 20ms, [&] {
    if (calls++ == 0) {
      firstMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    }
  });
  ASSERT_TRUE(WaitFor([&] { return calls.load() >= 5; }));
  EXPECT_GE(firstMs.load(), 150);
  timer.Stop();
  const int stopped = calls.load();
  // 80 ms is four periods, so a callback still scheduled after Stop would be counted.
  std::this_thread::sleep_for(80ms);
  EXPECT_EQ(calls.load(), stopped);  // nothing after Stop
}

TEST(PeriodicTimer, ZeroPeriodRunsOnceAndStopBeforeTheFirstRunsNone) {
  std::atomic<int> once{0};
  {
    // A zero period runs the callback once. The 30 ms wait gives a repeating timer time to call
    // again.
    PeriodicTimer timer(1ms, 0ms, [&] { ++once; });
    ASSERT_TRUE(WaitFor([&] { return once.load() == 1; }));
    std::this_thread::sleep_for(30ms);
  }
  EXPECT_EQ(once.load(), 1);

  std::atomic<int> never{0};
  { PeriodicTimer timer(10s, 1s, [&] { ++never; }); }  // destroyed at once, no 10 s wait
  EXPECT_EQ(never.load(), 0);
}

TEST(PeriodicTimer, DeleteWaitsForTheRunningCallback) {
  std::atomic<bool> inside{false}, finished{false};
  auto timer = std::make_unique<PeriodicTimer>(0ms, 1s, [&] {
    inside = true;
    std::this_thread::sleep_for(200ms);
    finished = true;
  });
  ASSERT_TRUE(WaitFor([&] { return inside.load(); }));
  // reset destroys the timer while the callback is still sleeping. finished being true shows the
  // destructor waited for the callback to return.
  timer.reset();
  EXPECT_TRUE(finished.load());
}

TEST(ShmMailbox, TwoMappingsAndAnotherProcessSeeTheSameInt) {
  // The pid keeps concurrent test processes apart, and the Unlink first removes a mailbox left by
  // an earlier run with the same pid.
  const std::string name = "/telvane-test-" + std::to_string(getpid());
  ShmMailbox::Unlink(name);
  std::string error;
  auto a = ShmMailbox::Open(name, &error);
  ASSERT_NE(a, nullptr) << error;
  auto b = ShmMailbox::Open(name, &error);
  ASSERT_NE(b, nullptr) << error;
  EXPECT_EQ(a->Read(), 0);  // a new mailbox holds zero
  a->Write(-123456);
  EXPECT_EQ(b->Read(), -123456);
  EXPECT_FALSE(b->CompareExchange(7, 8));
  EXPECT_TRUE(b->CompareExchange(-123456, 42));
  EXPECT_EQ(a->Read(), 42);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto c = ShmMailbox::Open(name);
    // The child reports only through its exit status, and _exit skips the exit handlers of the
    // forked copy of the test process.
    _exit(c && c->Read() == 42 && c->CompareExchange(42, 99) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // 99 here shows the child's CompareExchange reached the same shared int through its own mapping.
  EXPECT_EQ(a->Read(), 99);
  ShmMailbox::Unlink(name);

  // A name with slashes after the first is expected to fail and leave a message in error.
  EXPECT_EQ(ShmMailbox::Open("/no/slashes/inside", &error), nullptr);
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace telvane::platform
