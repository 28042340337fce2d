/*
 * Lets coroutines send requests and read their replies without blocking the event loop. Both body
 * readers drain what the reply has buffered, then await ReplyActivity for more, and look at the
 * reply's error only once it has finished and nothing readable is left. readBody gathers the bytes
 * into a growing result under a limit, while readBodyInto fills memory the caller owns.
 * repeatableRequest returns at the first activity, so the body is still to be read from the reply
 * it hands over.
 */
#include "files/ReplyReader.hpp"

#include <QMetaObject>
#include <algorithm>
#include <stdexcept>

namespace ruvo::files_detail {

namespace {

constexpr std::size_t blockSize = 65'536;

}  // namespace

void ReplyDeleter::operator()(QNetworkReply* reply) const noexcept {
  if (reply == nullptr) return;
  if (!reply->isFinished()) reply->abort();
  // Deletion is left to the event loop because this may run while one of the reply's own signals
  // is still being delivered.
  reply->deleteLater();
}

bool ReplyActivity::await_ready() const noexcept {
  return reply_->isFinished() || reply_->bytesAvailable() > 0;
}

void ReplyActivity::await_suspend(std::coroutine_handle<> waiter) {
  // The handler is copied into both connects before the connections exist, so it reaches them
  // through shared storage that is filled in afterwards.
  auto connections = std::make_shared<std::array<QMetaObject::Connection, 2>>();
  auto wake = [reply = reply_, waiter, connections] {
    // Only the first signal counts; the second connection goes with it.
    const bool fromReadyRead = QObject::disconnect((*connections)[0]);
    const bool fromFinished = QObject::disconnect((*connections)[1]);
    if (!fromReadyRead && !fromFinished) return;
    QMetaObject::invokeMethod(reply, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
  };
  (*connections)[0] = QObject::connect(reply_, &QNetworkReply::readyRead, reply_, wake);
  (*connections)[1] = QObject::connect(reply_, &QNetworkReply::finished, reply_, wake);
}

std::optional<int> httpStatus(const QNetworkReply& reply) {
  const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid()) return std::nullopt;
  return status.toInt();
}

QCoro::Task<BodyRead> readBody(QNetworkReply& reply, std::int64_t limit, std::int64_t expected,
                               std::function<void(double)> progress) {
  BodyRead result;
  if (expected > 0) result.bytes.reserve(static_cast<std::size_t>(expected));
  Bytes block;
  block.reserve(blockSize);
  for (;;) {
    while (reply.isOpen() && reply.bytesAvailable() > 0) {
      const auto room = static_cast<qint64>(blockSize - block.size());
      const qint64 take = std::min(room, reply.bytesAvailable());
      const std::size_t before = block.size();
      block.resize(before + static_cast<std::size_t>(take));
      const qint64 got = reply.read(reinterpret_cast<char*>(block.data() + before), take);
      // A read may give fewer bytes than asked, or -1, so the block is cut back to what really
      // came.
      block.resize(before + static_cast<std::size_t>(std::max<qint64>(got, 0)));
      if (got <= 0) break;
      if (block.size() < blockSize) continue;
      result.bytes.insert(result.bytes.end(), block.begin(), block.end());
      block.clear();
      if (expected > 0 && progress) {
        progress(std::min(1.0, static_cast<double>(result.bytes.size()) /
                                   static_cast<double>(expected)));
      }
      // With a limit of 100,000, the first block of 65,536 bytes passes and the second, making
      // 131,072, ends the read.
      if (static_cast<std::int64_t>(result.bytes.size()) > limit) {
        reply.abort();
        co_return BodyRead{{}, true};
      }
    }
    // An aborted reply is closed yet may still count buffered bytes that no read returns: waiting
    // for them would spin for ever.
    if (reply.isFinished() && (!reply.isOpen() || reply.bytesAvailable() <= 0)) break;
    co_await ReplyActivity(reply);
  }
  if (reply.error() != QNetworkReply::NoError) {
    throw std::runtime_error(reply.errorString().toStdString());
  }
  // The unfinished block is still outside the result here: a body of 70,000 bytes leaves its last
  // 4,464 to be added now.
  result.bytes.insert(result.bytes.end(), block.begin(), block.end());
  co_return result;
}

QCoro::Task<std::optional<std::size_t>> readBodyInto(QNetworkReply& reply,
                                                     std::span<std::uint8_t> target,
                                                     std::function<void(double)> progress) {
  std::size_t filled = 0;
  std::size_t reported = 0;
  for (;;) {
    while (reply.isOpen() && reply.bytesAvailable() > 0) {
      // More bytes waiting while the buffer is full means the body is too long; a body of exactly
      // the buffer's size ends the loop below instead.
      if (filled == target.size()) {
        reply.abort();
        co_return std::nullopt;
      }
      const qint64 got = reply.read(reinterpret_cast<char*>(target.data() + filled),
                                    static_cast<qint64>(target.size() - filled));
      if (got <= 0) break;
      filled += static_cast<std::size_t>(got);
      if (progress && filled - reported >= blockSize) {
        // Set to the whole count rather than raised by one block, so a single read of 200,000
        // bytes gives one report, not three.
        reported = filled;
        progress(static_cast<double>(filled) / static_cast<double>(target.size()));
      }
    }
    // As readBody: an aborted reply may count bytes that no read returns.
    if (reply.isFinished() && (!reply.isOpen() || reply.bytesAvailable() <= 0)) break;
    co_await ReplyActivity(reply);
  }
  if (reply.error() != QNetworkReply::NoError) {
    throw std::runtime_error(reply.errorString().toStdString());
  }
  // A body shorter than the buffer is no error here; the caller learns of it only from this count.
  co_return filled;
}

QCoro::Task<ReplyPointer> repeatableRequest(std::function<QNetworkReply*()> send) {
  for (int attempt = 0;; ++attempt) {
    ReplyPointer reply(send());
    co_await ReplyActivity(*reply);
    const QNetworkReply::NetworkError error = reply->error();
    // An error status such as 404 is still an answer, so it is returned and not sent again.
    const bool noAnswer = !httpStatus(*reply) && error != QNetworkReply::NoError &&
                          error != QNetworkReply::OperationCanceledError &&
                          error != QNetworkReply::TimeoutError;
    // The second attempt is returned however it ended. When the loop goes round, the failed reply
    // is released before the next one is sent.
    if (!noAnswer || attempt == 1) co_return reply;
  }
}

}  // namespace ruvo::files_detail
