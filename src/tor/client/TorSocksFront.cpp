#include "tor/client/TorSocksFront.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QMetaObject>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tor/client/TorSocksSession.hpp"

namespace ruvo {

TorSocksFront::TorSocksFront(TorState& state, std::chrono::milliseconds readyWaitLimit)
    : state_(state), readyWaitLimit_(readyWaitLimit) {
  thread_.setObjectName("ruvo-tor-proxy");
}

TorSocksFront::~TorSocksFront() {
  if (thread_.isRunning()) {
    QMetaObject::invokeMethod(this, "end", Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
  }
  if (listener_ >= 0) ::close(listener_);
}

std::int32_t TorSocksFront::listen() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 128) != 0) {
    const int error = errno;
    ::close(fd);
    throw std::runtime_error(std::strerror(error));
  }
  socklen_t length = sizeof address;
  const bool havePort = ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
                        address.sin_port != 0;
  listener_ = fd;
  moveToThread(&thread_);
  thread_.start();
  QMetaObject::invokeMethod(this, "begin", Qt::BlockingQueuedConnection);
  return havePort ? ntohs(address.sin_port) : -3;
}

void TorSocksFront::begin() {
  notifier_ = new QSocketNotifier(listener_, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &TorSocksFront::acceptPending);
}

void TorSocksFront::end() {
  delete notifier_;
  notifier_ = nullptr;
  for (auto* session : findChildren<TorSocksSession*>(Qt::FindDirectChildrenOnly)) delete session;
}

void TorSocksFront::acceptPending() {
  for (;;) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // Nothing more to take now, or a failed accept: either way the notifier calls again.
      return;
    }
    new TorSocksSession(fd, state_, readyWaitLimit_, this);
  }
}

}  // namespace ruvo
