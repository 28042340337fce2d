#pragma once

#include <QNetworkReply>
#include <QObject>
#include <array>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <span>

#include "platform/Bytes.hpp"

namespace ruvo::files_detail {

// Owns a reply: aborts it when still running and deletes it from the event loop.
struct ReplyDeleter {
  void operator()(QNetworkReply* reply) const noexcept;
};
using ReplyPointer = std::unique_ptr<QNetworkReply, ReplyDeleter>;

// Awaits the reply's next readyRead or finished; ready at once when bytes wait or the reply has
// finished. The waiter is resumed from the event loop, never inside the reply's signal.
class ReplyActivity {
 public:
  explicit ReplyActivity(QNetworkReply& reply) noexcept : reply_(&reply) {}
  bool await_ready() const noexcept;
  void await_suspend(std::coroutine_handle<> waiter);
  void await_resume() const noexcept {}

 private:
  QNetworkReply* reply_;
};

// Takes a reply; returns its HTTP status once the answer's head has arrived, else nothing.
std::optional<int> httpStatus(const QNetworkReply& reply);

// Takes a way to send one request that may safely be sent twice (HEAD, DELETE); sends it and
// awaits its first activity. When the connection failed before any answer came, it is sent once
// more, on a fresh connection: a kept-alive connection that the server closes just as the
// request goes out fails it, and through a SOCKS5 proxy Qt reports that as the proxy's closed
// connection, which it does not retry itself. A cancelled or timed-out request is not sent
// again. Returns the last reply.
QCoro::Task<ReplyPointer> repeatableRequest(std::function<QNetworkReply*()> send);

// How a body read ended.
struct BodyRead {
  Bytes bytes;
  bool overLimit = false;  // more than the limit arrived; the reply was aborted and bytes are empty
};

// Takes a reply whose head has arrived, the byte limit, the expected length (0 or less: unknown)
// and an optional progress function; reads the body in blocks of 64 KiB, testing the limit after
// every full block (the last partial block is not tested), and reports min(1, read / expected)
// per block. Returns the bytes or overLimit. Throws std::runtime_error with the platform's text
// when the transfer fails while reading.
QCoro::Task<BodyRead> readBody(QNetworkReply& reply, std::int64_t limit, std::int64_t expected,
                               std::function<void(double)> progress);

// Takes a reply whose head has arrived, the buffer its body must fill and an optional progress
// function; reads the body straight into the buffer, reporting min(1, read / size) each time
// another 64 KiB arrived. Returns the bytes read, or nothing when more than the buffer holds
// arrived (the reply is then aborted). Throws std::runtime_error with the platform's text when
// the transfer fails while reading.
QCoro::Task<std::optional<std::size_t>> readBodyInto(QNetworkReply& reply,
                                                     std::span<std::uint8_t> target,
                                                     std::function<void(double)> progress);

}  // namespace ruvo::files_detail
