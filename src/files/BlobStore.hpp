#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <qcoro/qcorotask.h>
#include <string>

#include "crypto/SchnorrKey.hpp"
#include "platform/Bytes.hpp"

namespace ruvo {

// Bytes that requests read from where they lie, with what keeps them alive as long as a request
// holds them. Never throws.
struct SharedBytes {
  SharedBytes(std::shared_ptr<const void> keeper, ByteView view) noexcept
      : owner(std::move(keeper)), bytes(view) {}
  // The whole of a shared buffer.
  SharedBytes(std::shared_ptr<const Bytes> blob) noexcept  // NOLINT(google-explicit-constructor)
      : owner(blob), bytes(blob ? ByteView(*blob) : ByteView()) {}

  std::shared_ptr<const void> owner;
  ByteView bytes;
};

// A store of blobs named by their SHA-256: what the transfers of the messaging core need from a
// file server. Progress functions take fractions from 0 to 1 and may be called from any thread.
class BlobStore {
 public:
  using Progress = std::function<void(double)>;

  virtual ~BlobStore() = default;

  // Takes the bytes, their SHA-256 hex, the server address, the signing key and an optional
  // progress function; returns the address the server gives the blob. Throws Blossom::Failure.
  virtual QCoro::Task<std::string> upload(Bytes data, std::string sha256, std::string server,
                                          SchnorrKey key, Progress progress) = 0;
  // As upload, for the `length` bytes of a shared blob from `offset` on (which must lie inside
  // it). The default copies them and calls upload; a client that can send them from where they
  // lie does so. Throws Blossom::Failure.
  virtual QCoro::Task<std::string> uploadSlice(SharedBytes blob,
                                               std::size_t offset, std::size_t length,
                                               std::string sha256, std::string server,
                                               SchnorrKey key, Progress progress);
  // Takes the blob's address, its expected SHA-256 hex, an optional byte cap and an optional
  // progress function; returns the verified bytes. Throws Blossom::Failure.
  virtual QCoro::Task<Bytes> download(std::string address, std::string sha256,
                                      std::optional<std::int64_t> maximum, Progress progress) = 0;
  // As download, into `target`, which the blob must fill exactly: a longer or shorter blob is
  // Blossom::Failure::corrupted. The default downloads and copies; a client that can read the
  // body straight into the target does so. Bytes written before a failure stay. Throws
  // Blossom::Failure.
  virtual QCoro::Task<> downloadInto(std::string address, std::string sha256,
                                     std::span<std::uint8_t> target, Progress progress);
  // Takes the SHA-256 hex, the server address and the signing key; returns true when the server
  // confirmed the deletion. Never throws.
  virtual QCoro::Task<bool> deleteBlob(std::string sha256, std::string server, SchnorrKey key) = 0;
  // Takes the SHA-256 hex and the server address; returns true exactly when the server answers
  // that it holds the blob. Never throws: every failure is false.
  virtual QCoro::Task<bool> hasBlob(std::string sha256, std::string server) = 0;
  // Takes nothing; ends this store's requests in flight, which then fail as a lost connection
  // would. The default has nothing to end. Never throws.
  virtual void cancelRequests() noexcept {}
};

}  // namespace ruvo
