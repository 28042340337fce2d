#include "files/Blossom.hpp"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "crypto/Base64.hpp"
#include "crypto/Hex.hpp"
#include "files/BlobAddress.hpp"
#include "files/FileTransfer.hpp"
#include "files/ReplyReader.hpp"
#include "platform/crypto/PlatformCrypto.hpp"
#include "protocol/NostrEvent.hpp"

namespace ruvo {

using files_detail::ReplyActivity;
using files_detail::ReplyPointer;

namespace {

// The descriptor of an upload is a small JSON object; anything longer is not one.
constexpr std::int64_t descriptorLimit = 1'048'576;
// How much of a body Qt may hold for us before it stops reading from the socket.
constexpr qint64 replyBufferSize = 2 * 65'536;

std::int64_t secondsSince1970() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string reasonOf(std::string_view prefix, std::string_view text) {
  std::string out(prefix);
  out += " (";
  out += text;
  out += ')';
  return out;
}

// Takes a reply after its first activity; throws the transport failure when it ended without an
// answer, then checks the answer's status.
void requireAnswer(const QNetworkReply& reply) {
  if (!files_detail::httpStatus(reply) && reply.error() != QNetworkReply::NoError) {
    throw Blossom::Failure::network(reply.errorString().toStdString());
  }
  Blossom::checkResponse(reply);
}

// The bytes of one slice of a shared blob as a request's body. Qt reads them in pieces, on the
// thread that made the request, as the connection takes them; the device owns a share of the
// blob, and the reply owns the device, so the bytes stay while anything may still read them.
class SliceDevice final : public QIODevice {
 public:
  SliceDevice(SharedBytes blob, std::size_t offset, std::size_t length)
      : blob_(std::move(blob)), offset_(offset), length_(static_cast<qint64>(length)) {
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
  }
  bool isSequential() const override { return false; }
  qint64 size() const override { return length_; }
  bool seek(qint64 position) override {
    if (position < 0 || position > length_ || !QIODevice::seek(position)) return false;
    at_ = position;
    return true;
  }

 protected:
  qint64 readData(char* data, qint64 maximum) override {
    const qint64 count = std::min(maximum, length_ - at_);
    if (count <= 0) return 0;
    std::memcpy(data, blob_.bytes.data() + offset_ + static_cast<std::size_t>(at_),
                static_cast<std::size_t>(count));
    at_ += count;
    return count;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  SharedBytes blob_;
  std::size_t offset_;
  qint64 length_;
  qint64 at_ = 0;
};

// Takes the session's shared state and an address; checks it is an https blob address and
// starts the GET of it, reading no further ahead than the reply's buffer.
ReplyPointer startDownload(const URLSession& session, QNetworkAccessManager& manager,
                           const std::string& address) {
  if (!BlobAddress::isHTTPS(address)) throw Blossom::Failure::refused("bad file address");
  const auto url = BlobAddress::parse(address);
  QNetworkRequest request = session.request(*url);
  // A server that stops sending must not hold a transfer for ever: without a session timeout,
  // give up after a minute without a byte.
  if (!session.timeout()) request.setTransferTimeout(Blossom::requestTimeoutMs);
  ReplyPointer reply(manager.get(request));
  // Qt reads no further ahead than this, so a body past the cap is never pulled in whole.
  reply->setReadBufferSize(replyBufferSize);
  return reply;
}

// Disconnects a connection when the scope ends.
struct ConnectionGuard {
  QMetaObject::Connection connection;
  ~ConnectionGuard() { QObject::disconnect(connection); }
};

}  // namespace

Blossom::Failure::Failure(Case c, std::string text) : case_(c), text_(std::move(text)) {
  switch (case_) {
    case Case::refused:
      description_ = reasonOf("Refused", text_);
      break;
    case Case::network:
      description_ = reasonOf("Couldn't connect", text_);
      break;
    case Case::corrupted:
      description_ = "Returned the wrong data";
      break;
  }
}

Blossom::Blossom(URLSession session)
    : shared_(std::make_shared<Shared>(Shared{session, session.makeAccessManager()})) {}

std::string Blossom::sha256Hex(ByteView bytes) { return hexString(platform::SHA256::hash(bytes)); }

bool Blossom::isValidServerURL(std::string_view text) { return BlobAddress::isHTTPS(text); }

std::string Blossom::authorization(std::string_view verb, std::string_view sha256,
                                   const SchnorrKey& key) {
  try {
    const std::int64_t expiration = secondsSince1970() + 600;
    NostrEvent::Tags tags{{"t", std::string(verb)},
                          {"x", std::string(sha256)},
                          {"expiration", std::to_string(expiration)}};
    std::string content = verb == "upload" ? "Upload blob" : "Delete blob";
    const NostrEvent event = NostrEvent::sign(key, secondsSince1970(),
                                              NostrEvent::kindFileAuthorization, std::move(tags),
                                              std::move(content));
    const std::string json = event.toJson().dump();
    return "Nostr " + base64Encode(ByteView(reinterpret_cast<const std::uint8_t*>(json.data()),
                                            json.size()));
  } catch (const std::exception&) {
    throw Failure::refused("couldn't sign");
  }
}

void Blossom::checkResponse(const QNetworkReply& reply) {
  const auto status = files_detail::httpStatus(reply);
  if (!status) throw Failure::network("no response");
  if (*status >= 200 && *status <= 299) return;
  if (reply.hasRawHeader("X-Reason")) {
    throw Failure::refused(reply.rawHeader("X-Reason").toStdString());
  }
  throw Failure::refused("HTTP " + std::to_string(*status));
}

std::string Blossom::decodeDescriptor(ByteView body, std::string_view sha256) {
  const auto json = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (!json.is_object()) throw Failure::refused("unexpected reply");
  const auto url = json.find("url");
  if (url == json.end() || !url->is_string()) throw Failure::refused("unexpected reply");
  const auto hash = json.find("sha256");
  if (hash != json.end() && !hash->is_null()) {
    if (!hash->is_string()) throw Failure::refused("unexpected reply");
    if (hash->get<std::string>() != sha256) throw Failure::corrupted();
  }
  return url->get<std::string>();
}

QCoro::Task<std::string> Blossom::upload(Bytes data, std::string sha256, std::string server,
                                         SchnorrKey key, Progress progress) {
  const std::size_t length = data.size();
  QCoro::Task<std::string> sending =
      uploadSlice(std::make_shared<const Bytes>(std::move(data)), 0, length, std::move(sha256),
                  std::move(server), std::move(key), std::move(progress));
  co_return co_await sending;
}

QCoro::Task<std::string> Blossom::uploadSlice(SharedBytes blob,
                                              std::size_t offset, std::size_t length,
                                              std::string sha256, std::string server,
                                              SchnorrKey key, Progress progress) {
  const std::shared_ptr<Shared> shared = shared_;
  const auto base = BlobAddress::parse(server);
  if (!base) throw Failure::refused("bad server address");
  if (offset > blob.bytes.size() || length > blob.bytes.size() - offset) {
    throw Failure::refused("bad slice");
  }

  QNetworkRequest request =
      shared->session.request(BlobAddress::appendingPathComponent(*base, "upload"));
  request.setTransferTimeout(requestTimeoutMs);
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/octet-stream"));
  request.setHeader(QNetworkRequest::ContentLengthHeader, static_cast<qint64>(length));
  request.setRawHeader("Authorization", QByteArray::fromStdString(authorization("upload", sha256, key)));

  auto* body = new SliceDevice(std::move(blob), offset, length);
  ReplyPointer reply(shared->manager->put(request, body));
  body->setParent(reply.get());
  reply->setReadBufferSize(replyBufferSize);
  ConnectionGuard progressConnection;
  if (progress) {
    progressConnection.connection = QObject::connect(
        reply.get(), &QNetworkReply::uploadProgress, [progress](qint64 sent, qint64 total) {
          if (total > 0) progress(static_cast<double>(sent) / static_cast<double>(total));
        });
  }

  co_await ReplyActivity(*reply);
  requireAnswer(*reply);
  files_detail::BodyRead answer;
  try {
    answer = co_await files_detail::readBody(*reply, descriptorLimit, -1, {});
  } catch (const std::runtime_error& error) {
    throw Failure::network(error.what());
  }
  if (answer.overLimit) throw Failure::refused("unexpected reply");
  co_return decodeDescriptor(answer.bytes, sha256);
}

QCoro::Task<Bytes> Blossom::download(std::string address, std::string sha256,
                                     std::optional<std::int64_t> maximum, Progress progress) {
  const std::shared_ptr<Shared> shared = shared_;
  ReplyPointer reply = startDownload(shared->session, *shared->manager, address);

  co_await ReplyActivity(*reply);
  requireAnswer(*reply);
  const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
  const std::int64_t announced = length.isValid() ? length.toLongLong() : -1;
  const std::int64_t expected = maximum ? *maximum : announced;
  const std::int64_t limit = maximum ? *maximum : defaultDownloadLimit;
  if (announced > limit) throw Failure::corrupted();

  files_detail::BodyRead body;
  try {
    body = co_await files_detail::readBody(*reply, limit, expected, progress);
  } catch (const std::runtime_error& error) {
    throw Failure::network(error.what());
  }
  if (body.overLimit) throw Failure::corrupted();
  if (sha256Hex(body.bytes) != sha256) throw Failure::corrupted();
  if (progress) progress(1.0);
  co_return std::move(body.bytes);
}

QCoro::Task<> Blossom::downloadInto(std::string address, std::string sha256,
                                    std::span<std::uint8_t> target, Progress progress) {
  const std::shared_ptr<Shared> shared = shared_;
  ReplyPointer reply = startDownload(shared->session, *shared->manager, address);

  co_await ReplyActivity(*reply);
  requireAnswer(*reply);
  const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
  if (length.isValid() && length.toLongLong() != static_cast<qint64>(target.size())) {
    throw Failure::corrupted();
  }
  std::optional<std::size_t> read;
  try {
    read = co_await files_detail::readBodyInto(*reply, target, progress);
  } catch (const std::runtime_error& error) {
    throw Failure::network(error.what());
  }
  if (!read || *read != target.size()) throw Failure::corrupted();
  if (sha256Hex(target) != sha256) throw Failure::corrupted();
  if (progress) progress(1.0);
}

QCoro::Task<bool> Blossom::deleteBlob(std::string sha256, std::string server, SchnorrKey key) {
  const std::shared_ptr<Shared> shared = shared_;
  const auto base = BlobAddress::parse(server);
  if (!base) co_return false;
  std::string header;
  try {
    header = authorization("delete", sha256, key);
  } catch (const Failure&) {
    co_return false;
  }
  QNetworkRequest request =
      shared->session.request(BlobAddress::appendingPathComponent(*base, sha256));
  request.setTransferTimeout(requestTimeoutMs);
  request.setRawHeader("Authorization", QByteArray::fromStdString(header));
  QCoro::Task<ReplyPointer> deleting = files_detail::repeatableRequest(
      [&shared, request] { return shared->manager->deleteResource(request); });
  const ReplyPointer reply = co_await deleting;
  const auto status = files_detail::httpStatus(*reply);
  co_return status && *status >= 200 && *status <= 299;
}

void Blossom::cancelRequests() noexcept {
  // The manager is the parent of every reply it made; an aborted reply finishes with an error,
  // which its waiting request then throws or answers as a failure.
  for (QNetworkReply* reply : shared_->manager->findChildren<QNetworkReply*>()) {
    if (!reply->isFinished()) reply->abort();
  }
}

QCoro::Task<bool> Blossom::hasBlob(std::string sha256, std::string server) {
  const std::shared_ptr<Shared> shared = shared_;
  // Through the shared manager, so that cancelRequests ends a presence test too.
  QCoro::Task<bool> asking = FileTransfer::serverHasBlob(std::move(sha256), std::move(server),
                                                         shared->session, *shared->manager);
  co_return co_await asking;
}

}  // namespace ruvo
