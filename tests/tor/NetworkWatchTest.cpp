// The rtnetlink network watch in a network namespace of the test's own (needs root, as inside
// tests/world/enter): a veth link with an address and a default route is a network, another
// gateway is another one, a route over several hops names each gateway, and a link that goes
// down leaves no path.
#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/NetworkWatch.hpp"

namespace ruvo::platform {
namespace {

using Path = NetworkWatch::Path;
using namespace std::chrono_literals;

// Paths handed over by the watch's thread.
class Inbox {
 public:
  void put(const Path& path) {
    std::lock_guard lock(mutex_);
    paths_.push_back(path);
    ready_.notify_all();
  }
  // Takes nothing; returns the next path, or none after 10 s.
  std::optional<Path> next() {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, 10s, [this] { return !paths_.empty(); })) return std::nullopt;
    Path path = paths_.front();
    paths_.pop_front();
    return path;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Path> paths_;
};

bool run(const std::string& command) {
  return std::system((command + " 2>/dev/null").c_str()) == 0;
}

std::string describe(const std::optional<Path>& path) {
  if (!path) return "no path";
  std::string text = path->satisfied ? "satisfied" : "unsatisfied";
  for (const auto& name : path->interfaces) text += " if:" + name;
  for (const auto& gateway : path->gateways) text += " gw:" + gateway;
  return text;
}

TEST(NetworkWatchTest, ReportsTheFirstPathAndEachChange) {
  // The namespace belongs to this thread and everything it starts: the watch's thread and the
  // ip commands.
  std::string skipped;
  std::thread worker([&] {
    if (::unshare(CLONE_NEWNET) != 0) {
      skipped = "no private network namespace (needs root)";
      return;
    }
    if (!run("ip link add w0 type veth peer name w1")) {
      skipped = "veth links are not available";
      return;
    }
    Inbox inbox;
    {
      NetworkWatch watch([&](const Path& path) { inbox.put(path); });
      const auto first = inbox.next();
      EXPECT_EQ(describe(first), "unsatisfied");
      EXPECT_EQ(describe(first), describe(NetworkWatch::currentPath()));

      ASSERT_TRUE(
          run("ip addr add 10.7.0.2/24 dev w0 && ip link set w1 up && ip link set w0 up &&"
              " ip route add default via 10.7.0.1"));
      std::optional<Path> path;
      // Interim paths (link up before the route) may come first; wait for the whole network.
      do {
        path = inbox.next();
      } while (path && !path->satisfied);
      EXPECT_EQ(describe(path), "satisfied if:w0 gw:10.7.0.1");

      ASSERT_TRUE(run("ip route replace default via 10.7.0.3"));
      EXPECT_EQ(describe(inbox.next()), "satisfied if:w0 gw:10.7.0.3");

      // A route over two next hops names both gateways.
      ASSERT_TRUE(
          run("ip route replace default nexthop via 10.7.0.1 dev w0"
              " nexthop via 10.7.0.5 dev w0"));
      EXPECT_EQ(describe(inbox.next()), "satisfied if:w0 gw:10.7.0.1 gw:10.7.0.5");

      ASSERT_TRUE(run("ip link set w0 down"));
      do {
        path = inbox.next();
      } while (path && path->satisfied);
      EXPECT_EQ(describe(path).rfind("unsatisfied", 0), 0u) << describe(path);
    }
  });
  worker.join();
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

}  // namespace
}  // namespace ruvo::platform
