#include "files/BlobStore.hpp"

#include <algorithm>

#include "files/Blossom.hpp"

namespace ruvo {

QCoro::Task<std::string> BlobStore::uploadSlice(SharedBytes blob,
                                                std::size_t offset, std::size_t length,
                                                std::string sha256, std::string server,
                                                SchnorrKey key, Progress progress) {
  const ByteView slice = blob.bytes.subspan(offset, length);
  Bytes data(slice.begin(), slice.end());
  QCoro::Task<std::string> sending =
      upload(std::move(data), std::move(sha256), std::move(server), std::move(key),
             std::move(progress));
  co_return co_await sending;
}

QCoro::Task<> BlobStore::downloadInto(std::string address, std::string sha256,
                                      std::span<std::uint8_t> target, Progress progress) {
  QCoro::Task<Bytes> fetching =
      download(std::move(address), std::move(sha256),
               static_cast<std::int64_t>(target.size()), std::move(progress));
  const Bytes bytes = co_await fetching;
  if (bytes.size() != target.size()) throw Blossom::Failure::corrupted();
  std::copy(bytes.begin(), bytes.end(), target.begin());
}

}  // namespace ruvo
