#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ruvo::platform {

// Watches the machine's network path through rtnetlink on a thread of its own: which interfaces
// can carry traffic and which gateways the default routes use. It reports the first path right
// after it starts and then every path that differs from the last one it reported.
class NetworkWatch {
 public:
  struct Path {
    // True when a default route leaves through an interface that is up.
    bool satisfied = false;
    // Names of the interfaces that are up, not loopback and hold an address, by interface index.
    std::vector<std::string> interfaces;
    // The default routes' gateways as inet_ntop prints them, in the kernel's order.
    std::vector<std::string> gateways;
    bool operator==(const Path&) const = default;
  };
  using Handler = std::function<void(const Path&)>;

  // Takes the handler, which runs on the watch's own thread; starts watching at once. Throws
  // std::system_error when the thread cannot start; a netlink socket that cannot be opened gives
  // one unsatisfied path and no more.
  explicit NetworkWatch(Handler handler);
  // Stops the thread and waits for it; the handler is not called afterwards.
  ~NetworkWatch();
  NetworkWatch(const NetworkWatch&) = delete;
  NetworkWatch& operator=(const NetworkWatch&) = delete;

  // Takes nothing; reads the kernel's link, address and route tables now and returns the path
  // they describe (unsatisfied when they cannot be read). Never throws beyond allocation.
  static Path currentPath();

 private:
  struct Thread;
  std::unique_ptr<Thread> thread_;
};

}  // namespace ruvo::platform
