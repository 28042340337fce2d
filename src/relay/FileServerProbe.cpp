// The file-server probe: a throw-away sealed blob uploaded, fetched back from the server's own
// host, checked by its hash, and deleted.
#include <QUrl>
#include <chrono>

#include "crypto/Hex.hpp"
#include "crypto/KeyDerivation.hpp"
#include "crypto/Random.hpp"
#include "files/BlobAddress.hpp"
#include "files/Blossom.hpp"
#include "files/FileCrypto.hpp"
#include "relay/RelayHealthBook.hpp"

namespace ruvo {

namespace {

constexpr std::size_t kProbeSize = 40'000;

ProbeOutcome outcomeOf(const Blossom::Failure& failure) {
  switch (failure.failureCase()) {
    case Blossom::Failure::Case::refused:
      return ProbeOutcome::failed(RelayCheckError::rejected(failure.text()));
    case Blossom::Failure::Case::network:
      return ProbeOutcome::failed(RelayCheckError::unreachable());
    case Blossom::Failure::Case::corrupted:
      break;
  }
  return ProbeOutcome::failed(RelayCheckError::notReturned());
}

// The server names where to fetch the blob; only an address on its own host is followed, so that
// a server cannot point the probe (and whoever watches it) at a third party. Any other answer is
// replaced by the blob's standard address on the server itself.
bool isOnServerHost(const std::string& address, const std::string& server) {
  const QUrl blob(QString::fromStdString(address), QUrl::StrictMode);
  const QUrl own(QString::fromStdString(server), QUrl::StrictMode);
  return blob.isValid() && own.isValid() && blob.scheme() == "https" &&
         blob.host().compare(own.host(), Qt::CaseInsensitive) == 0 && !blob.host().isEmpty() &&
         blob.port(443) == own.port(443) && blob.userInfo().isEmpty();
}

}  // namespace

QCoro::Task<std::optional<ProbeOutcome>> RelayHealthBook::checkFileServer(
    std::string url, ProxySetting proxy, std::shared_ptr<platform::CancelHandle> cancel) {
  const auto cancelled = [&] { return cancel && cancel->isCancelled(); };
  if (cancelled()) co_return std::nullopt;
  try {
    const platform::SymmetricKey fileKey = platform::SymmetricKey::random(32);
    FileCrypto::Sealed sealed;
    try {
      sealed = FileCrypto::seal(randomBytes(kProbeSize), fileKey);
    } catch (const std::exception&) {
      co_return ProbeOutcome::failed(RelayCheckError::rejected("couldn't encrypt"));
    }
    const std::string group = "check-" + hexString(randomBytes(6));
    Blossom client(makeURLSession(proxy, group, std::chrono::milliseconds(60'000)));
    const SchnorrKey signer =
        SchnorrKey::fromSeed(hkdf(fileKey.bytes(), {}, "file/server-signing", 32));
    const auto size = static_cast<std::int64_t>(sealed.bytes.size());

    try {
      auto uploading = client.upload(sealed.bytes, sealed.name, url, signer, nullptr);
      const std::string address = co_await uploading;
      if (cancelled()) co_return std::nullopt;
      std::string source = address;
      if (!isOnServerHost(address, url)) {
        const auto server = BlobAddress::parse(url);
        if (!server) co_return ProbeOutcome::failed(RelayCheckError::unreachable());
        source = BlobAddress::appendingPathComponent(*server, sealed.name)
                     .toString(QUrl::FullyEncoded)
                     .toStdString();
      }
      auto downloading = client.download(source, sealed.name, size, nullptr);
      co_await downloading;
      if (cancelled()) co_return std::nullopt;
    } catch (const Blossom::Failure& failure) {
      if (cancelled()) co_return std::nullopt;
      co_return outcomeOf(failure);
    }
    auto deleting = client.deleteBlob(sealed.name, url, signer);
    co_await deleting;
    if (cancelled()) co_return std::nullopt;
    co_return ProbeOutcome::success();
  } catch (const std::exception&) {
    if (cancelled()) co_return std::nullopt;
    co_return ProbeOutcome::failed(RelayCheckError::unreachable());
  }
}

}  // namespace ruvo
