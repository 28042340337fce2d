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

}  // namespace ruvo::files_detail
