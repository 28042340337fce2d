#include "platform/NetworkWatch.hpp"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <span>
#include <thread>

namespace ruvo::platform {

namespace {

// Closes a descriptor when it leaves scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Takes bytes that start with a T; returns a copy of it. The kernel's records sit in a byte
// buffer at offsets that promise no alignment, so they are copied out rather than cast to.
constexpr std::size_t kHeaderLength = NLMSG_HDRLEN;

template <typename T>
T copied(std::span<const char> bytes) {
  T value;
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

// Sends one dump request of `type` for `family` and hands the type and payload of every answer
// message to `each`.
// Returns false when the request or an answer fails.
template <typename Each>
bool dump(int fd, std::uint16_t type, std::uint8_t family, std::uint32_t sequence, Each each) {
  struct {
    nlmsghdr header;
    union {
      ifinfomsg link;
      ifaddrmsg address;
      rtmsg route;
    } body;
  } request{};
  std::size_t bodySize = sizeof(rtmsg);
  if (type == RTM_GETLINK) bodySize = sizeof(ifinfomsg);
  if (type == RTM_GETADDR) bodySize = sizeof(ifaddrmsg);
  request.header.nlmsg_len = NLMSG_LENGTH(bodySize);
  request.header.nlmsg_type = type;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = sequence;
  // The family is the first byte of each of the three bodies.
  request.body.route.rtm_family = family;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) < 0) {
    return false;
  }
  std::array<char, 32768> buffer;
  for (;;) {
    const ssize_t received = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (received < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (received == 0) return false;
    std::span<const char> rest(buffer.data(), static_cast<std::size_t>(received));
    while (rest.size() >= kHeaderLength) {
      const auto header = copied<nlmsghdr>(rest);
      if (header.nlmsg_len < kHeaderLength || header.nlmsg_len > rest.size()) break;
      if (header.nlmsg_seq == sequence) {
        if (header.nlmsg_type == NLMSG_DONE) return true;
        if (header.nlmsg_type == NLMSG_ERROR) return false;
        each(header.nlmsg_type, rest.subspan(kHeaderLength, header.nlmsg_len - kHeaderLength));
      }
      const std::size_t step = NLMSG_ALIGN(header.nlmsg_len);
      if (step >= rest.size()) break;
      rest = rest.subspan(step);
    }
  }
}

// Takes the attributes of a message or of a next hop; calls `each(type, data, size)` for each.
template <typename Each>
void attributes(std::span<const char> bytes, Each each) {
  while (bytes.size() >= RTA_LENGTH(0)) {
    const auto attribute = copied<rtattr>(bytes);
    if (attribute.rta_len < RTA_LENGTH(0) || attribute.rta_len > bytes.size()) return;
    const auto data = bytes.subspan(RTA_LENGTH(0), attribute.rta_len - RTA_LENGTH(0));
    each(attribute.rta_type, data.data(), data.size());
    const std::size_t step = RTA_ALIGN(attribute.rta_len);
    if (step >= bytes.size()) return;
    bytes = bytes.subspan(step);
  }
}

// Takes a message's payload whose body is a T; calls `each(body, attributes)`, or nothing when
// the payload is too short for the body.
template <typename T, typename Each>
void withBody(std::span<const char> payload, Each each) {
  if (payload.size() < NLMSG_ALIGN(sizeof(T))) return;
  each(copied<T>(payload), payload.subspan(NLMSG_ALIGN(sizeof(T))));
}

std::string addressText(std::uint8_t family, const void* data, std::size_t size) {
  char text[INET6_ADDRSTRLEN] = {};
  if ((family == AF_INET && size == 4) || (family == AF_INET6 && size == 16)) {
    if (::inet_ntop(family, data, text, sizeof text)) return text;
  }
  return {};
}

}  // namespace

NetworkWatch::Path NetworkWatch::currentPath() {
  Path path;
  Fd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (fd.get() < 0) return path;

  struct Link {
    std::string name;
    unsigned int flags = 0;
  };
  std::map<int, Link> links;  // by interface index, which orders them
  bool read =
      dump(fd.get(), RTM_GETLINK, AF_UNSPEC, 1, [&](int type, std::span<const char> payload) {
        if (type != RTM_NEWLINK) return;
        withBody<ifinfomsg>(payload, [&](const ifinfomsg& info, std::span<const char> rest) {
          Link link;
          link.flags = info.ifi_flags;
          attributes(rest, [&](int kind, const char* data, std::size_t size) {
            if (kind == IFLA_IFNAME && size > 0) link.name.assign(data, ::strnlen(data, size));
          });
          links[info.ifi_index] = std::move(link);
        });
      });
  if (!read) return path;
  const auto usable = [&](int index) {
    const auto found = links.find(index);
    return found != links.end() && (found->second.flags & IFF_UP) &&
           (found->second.flags & IFF_RUNNING) && !(found->second.flags & IFF_LOOPBACK);
  };

  std::set<int> addressed;
  read = dump(fd.get(), RTM_GETADDR, AF_UNSPEC, 2, [&](int type, std::span<const char> payload) {
    if (type != RTM_NEWADDR) return;
    withBody<ifaddrmsg>(payload, [&](const ifaddrmsg& info, std::span<const char>) {
      // A link-local address alone carries no traffic beyond the link.
      if (info.ifa_scope == RT_SCOPE_UNIVERSE) addressed.insert(static_cast<int>(info.ifa_index));
    });
  });
  if (!read) return path;
  for (const auto& [index, link] : links) {
    if (usable(index) && addressed.contains(index)) path.interfaces.push_back(link.name);
  }

  for (const std::uint8_t family : {std::uint8_t(AF_INET), std::uint8_t(AF_INET6)}) {
    read = dump(
        fd.get(), RTM_GETROUTE, family, 3u + family, [&](int type, std::span<const char> payload) {
          if (type != RTM_NEWROUTE) return;
          withBody<rtmsg>(payload, [&](const rtmsg& info, std::span<const char> rest) {
            if (info.rtm_dst_len != 0 || info.rtm_type != RTN_UNICAST) return;
            int table = info.rtm_table;
            // Each hop: the interface it leaves through and its gateway (empty on a link route).
            std::vector<std::pair<int, std::string>> hops(1);
            attributes(rest, [&](int kind, const char* data, std::size_t size) {
              if (kind == RTA_TABLE && size == 4) std::memcpy(&table, data, 4);
              if (kind == RTA_OIF && size == 4) std::memcpy(&hops[0].first, data, 4);
              if (kind == RTA_GATEWAY) hops[0].second = addressText(info.rtm_family, data, size);
              if (kind == RTA_MULTIPATH) {
                // A route over several next hops names its interfaces and gateways per hop.
                std::span<const char> left(data, size);
                while (left.size() >= sizeof(rtnexthop)) {
                  const auto hop = copied<rtnexthop>(left);
                  if (hop.rtnh_len < sizeof(rtnexthop) || hop.rtnh_len > left.size()) break;
                  std::string hopGateway;
                  attributes(left.subspan(RTNH_LENGTH(0), hop.rtnh_len - RTNH_LENGTH(0)),
                             [&](int hopKind, const char* hopData, std::size_t hopSize) {
                               if (hopKind == RTA_GATEWAY) {
                                 hopGateway = addressText(info.rtm_family, hopData, hopSize);
                               }
                             });
                  hops.emplace_back(hop.rtnh_ifindex, std::move(hopGateway));
                  const std::size_t step = RTNH_ALIGN(hop.rtnh_len);
                  if (step >= left.size()) break;
                  left = left.subspan(step);
                }
              }
            });
            if (table != RT_TABLE_MAIN) return;
            for (const auto& [outIndex, gateway] : hops) {
              if (!usable(outIndex)) continue;
              path.satisfied = true;
              if (!gateway.empty()) path.gateways.push_back(gateway);
            }
          });
        });
    if (!read) return Path{};
  }
  return path;
}

struct NetworkWatch::Thread {
  Handler handler;
  Fd stop{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  std::thread thread;

  void run() {
    Fd events(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE |
                      RTMGRP_IPV6_ROUTE;
    const bool listening =
        events.get() >= 0 &&
        ::bind(events.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    Path last = currentPath();
    handler(last);
    if (!listening || stop.get() < 0) return;
    for (;;) {
      std::array<pollfd, 2> waits{pollfd{stop.get(), POLLIN, 0}, pollfd{events.get(), POLLIN, 0}};
      if (::poll(waits.data(), waits.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (waits[0].revents) return;
      // One change arrives as a burst of messages (link, addresses, routes): drain the burst and
      // let it settle briefly, then read the tables once. An overrun (ENOBUFS) only means that
      // messages were lost, and the tables are read afresh anyway.
      do {
        std::array<char, 8192> discard;
        while (::recv(events.get(), discard.data(), discard.size(), 0) > 0 || errno == ENOBUFS) {
        }
        waits = {pollfd{stop.get(), POLLIN, 0}, pollfd{events.get(), POLLIN, 0}};
      } while (::poll(waits.data(), waits.size(), 200) > 0 && !waits[0].revents);
      if (waits[0].revents) return;
      Path path = currentPath();
      if (path != last) {
        last = std::move(path);
        handler(last);
      }
    }
  }
};

NetworkWatch::NetworkWatch(Handler handler) : thread_(std::make_unique<Thread>()) {
  thread_->handler = std::move(handler);
  thread_->thread = std::thread([thread = thread_.get()] { thread->run(); });
}

NetworkWatch::~NetworkWatch() {
  if (thread_->stop.get() >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(thread_->stop.get(), &one, sizeof one);
  }
  if (thread_->thread.joinable()) thread_->thread.join();
}

}  // namespace ruvo::platform
