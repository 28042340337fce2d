#pragma once

#include <QNetworkAccessManager>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <string>
#include <string_view>

#include "crypto/SchnorrKey.hpp"
#include "files/BlobStore.hpp"
#include "platform/Bytes.hpp"
#include "relay/URLSession.hpp"

class QNetworkReply;

namespace ruvo {

// The client of the Blossom file servers that hold the parts of sealed files: upload, streamed
// download with a byte cap and a hash check, and deletion, the writes authorised by a signed
// kind-24242 event. A thin value over one URL session: the proxy, the isolation and the request
// headers are the session's. Copies share one access manager; make and use it on one thread.
class Blossom final : public BlobStore {
 public:
  // The error of the client: refused by the server (or by a check before sending), a transport
  // failure, or bytes that are not what was asked for.
  class Failure : public std::exception {
   public:
    enum class Case { refused, network, corrupted };

    // Take the reason or the platform's text; return the failure. Never throw beyond allocation.
    static Failure refused(std::string reason) { return {Case::refused, std::move(reason)}; }
    static Failure network(std::string text) { return {Case::network, std::move(text)}; }
    static Failure corrupted() { return {Case::corrupted, {}}; }

    Case failureCase() const noexcept { return case_; }
    const std::string& text() const noexcept { return text_; }
    // "Refused (reason)", "Couldn't connect (text)" or "Returned the wrong data".
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }
    bool operator==(const Failure& other) const noexcept {
      return case_ == other.case_ && text_ == other.text_;
    }

   private:
    Failure(Case c, std::string text);
    Case case_;
    std::string text_;
    std::string description_;
  };

  // Without a cap from the caller, a download stops past this many bytes.
  static constexpr std::int64_t defaultDownloadLimit = 52'428'800;
  // Requests that carry a body or authorization give up after this long without progress.
  static constexpr int requestTimeoutMs = 60'000;

  // Takes the session every request of this value goes through. Never throws beyond allocation.
  explicit Blossom(URLSession session);

  const URLSession& session() const noexcept { return shared_->session; }

  // Takes the bytes, their SHA-256 hex, the server address, the signing key and an optional
  // progress function; PUTs the bytes to server + "/upload"; returns the descriptor's url.
  // Throws only Failure.
  QCoro::Task<std::string> upload(Bytes data, std::string sha256, std::string server,
                                  SchnorrKey key, Progress progress) override;
  // As upload, for a slice of a shared blob, which the request reads from where it lies and
  // keeps alive until the request is gone. Throws only Failure.
  QCoro::Task<std::string> uploadSlice(SharedBytes blob, std::size_t offset,
                                       std::size_t length, std::string sha256, std::string server,
                                       SchnorrKey key, Progress progress) override;
  // Takes an https blob address, the expected SHA-256 hex, an optional byte cap and an optional
  // progress function; streams the body, stopping as soon as it passes the cap; returns the bytes
  // when they hash to the expected name. Throws only Failure.
  QCoro::Task<Bytes> download(std::string address, std::string sha256,
                              std::optional<std::int64_t> maximum, Progress progress) override;
  // As download, streaming the body straight into `target`, which it must fill exactly, then
  // checking the hash there. Throws only Failure (corrupted for a body of another length).
  QCoro::Task<> downloadInto(std::string address, std::string sha256,
                             std::span<std::uint8_t> target, Progress progress) override;
  // Takes the SHA-256 hex, the server address and the signing key; sends the signed DELETE;
  // returns true for a 2xx answer, false for every failure. Never throws.
  QCoro::Task<bool> deleteBlob(std::string sha256, std::string server, SchnorrKey key) override;
  // Takes the SHA-256 hex and the server address; asks with a HEAD request (FileTransfer's
  // serverHasBlob over this session); returns true for status 200. Never throws.
  QCoro::Task<bool> hasBlob(std::string sha256, std::string server) override;
  // Takes nothing; aborts the uploads, downloads, deletions and presence tests of this value and
  // its copies that are in flight. Never throws.
  void cancelRequests() noexcept override;

  // Takes the verb ("upload" or "delete"), the SHA-256 hex and the signing key; returns
  // "Nostr " + Base64 of a signed kind-24242 event valid for 600 s. Throws Failure::refused
  // ("couldn't sign").
  static std::string authorization(std::string_view verb, std::string_view sha256,
                                   const SchnorrKey& key);
  // Takes a reply whose head has arrived (or that ended without one); returns when its status is
  // 2xx. Throws Failure::network ("no response") without an HTTP status, Failure::refused with
  // the X-Reason header (or "HTTP " + status) otherwise.
  static void checkResponse(const QNetworkReply& reply);
  // Takes an upload's answer body and the uploaded SHA-256 hex; returns the descriptor's url.
  // Throws Failure::refused ("unexpected reply") for a body without a text "url",
  // Failure::corrupted when the descriptor names another hash.
  static std::string decodeDescriptor(ByteView body, std::string_view sha256);
  // Takes bytes; returns the lowercase hex of their SHA-256. Never throws beyond allocation.
  static std::string sha256Hex(ByteView bytes);
  // Takes text; returns true exactly when it is a URL with the scheme "https" and a host.
  static bool isValidServerURL(std::string_view text);

 private:
  struct Shared {
    URLSession session;
    std::unique_ptr<QNetworkAccessManager> manager;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace ruvo
