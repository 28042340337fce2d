// Fuzz targets of file attachments: what a Blossom file server answers to an upload, and sealed
// files as they come back from the servers.

#include <QNetworkReply>
#include <QNetworkRequest>
#include <algorithm>
#include <map>
#include <vector>

#include "files/BlobAddress.hpp"
#include "files/Blossom.hpp"
#include "files/FileCrypto.hpp"
#include "fuzz/FuzzSupport.hpp"

namespace ruvo::fuzz {
namespace {

// A finished reply as far as its head: the status (none for a transfer that ended without an
// answer) and an optional X-Reason header. The body is read apart, as the upload reads it.
class ServerReply final : public QNetworkReply {
 public:
  ServerReply(int status, const QByteArray& reason) {
    if (status != 0) setAttribute(QNetworkRequest::HttpStatusCodeAttribute, status);
    if (!reason.isEmpty()) setRawHeader("X-Reason", reason);
    setFinished(true);
  }
  void abort() override {}

 protected:
  qint64 readData(char*, qint64) override { return -1; }
};

const std::string kUploadedHash(64, 'a');

// Two bytes of HTTP status, a byte of X-Reason length and the reason, then the body: the answer
// is checked, its body read as an upload's descriptor and the address in it parsed.
void runBlossomReply(const std::uint8_t* data, std::size_t size) {
  Input input(data, size);
  const auto status = static_cast<int>(input.number(2));
  const ByteView reason = input.take(input.byte());
  const ServerReply reply(status, QByteArray(reinterpret_cast<const char*>(reason.data()),
                                             static_cast<qsizetype>(reason.size())));
  refusing<Blossom::Failure>([&] {
    Blossom::checkResponse(reply);
    const std::string url = Blossom::decodeDescriptor(input.rest(), kUploadedHash);
    if (const auto parsed = BlobAddress::parse(url)) {
      (void)BlobAddress::appendingPathComponent(*parsed, kUploadedHash);
    }
    (void)BlobAddress::isHTTPS(url);
  });
}

Bytes reply(std::uint16_t status, std::string_view reason, std::string_view body) {
  Bytes out{static_cast<std::uint8_t>(status >> 8), static_cast<std::uint8_t>(status & 0xFF),
            static_cast<std::uint8_t>(reason.size())};
  out.insert(out.end(), reason.begin(), reason.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<Bytes> blossomReplySeeds() {
  return {reply(200, "",
                R"({"url":"https://files.example.com/)" + kUploadedHash + R"(.bin","sha256":")" +
                    kUploadedHash +
                    R"(","size":1234,"type":"application/octet-stream","uploaded":1700000000})"),
          reply(413, "file too large", ""), reply(0, "", "")};
}

const platform::SymmetricKey& fileKey() {
  static const platform::SymmetricKey key(filled(32, 0x42));
  return key;
}

// Takes a length; returns the sealed file of that length whose chunks hold their own index. Files
// are kept by length (a bounded number of them): sealing one anew for every input held the target
// to a few dozen runs a second, as the fuzzer keeps coming back to the lengths it found useful.
const Bytes& sealedFile(std::size_t length) {
  constexpr std::size_t kKeptFiles = 64;
  static std::map<std::size_t, Bytes> sealed;
  if (const auto found = sealed.find(length); found != sealed.end()) return found->second;
  if (sealed.size() >= kKeptFiles) sealed.erase(sealed.begin());
  Bytes plain(length);
  for (std::size_t start = 0; start < length; start += FileCrypto::chunkSize) {
    const auto end = static_cast<std::ptrdiff_t>(std::min(start + FileCrypto::chunkSize, length));
    std::fill(plain.begin() + static_cast<std::ptrdiff_t>(start), plain.begin() + end,
              static_cast<std::uint8_t>(start / FileCrypto::chunkSize + 1));
  }
  return sealed.emplace(length, FileCrypto::seal(plain, fileKey()).bytes).first->second;
}

// The first byte chooses the form of the rest. 0: four bytes of claimed size (signed), then the
// sealed file as a server returned it. 1: three bytes of file length (at most 200,000), a signed
// byte added to that length as the claimed size, then up to eight edits of four bytes each (kind,
// then a position) applied to the file sealed here, so that edits behind the seal reach the chunk
// and size checks: cut, flip a byte, repeat a chunk, drop a chunk, swap two chunks.
void runFileChunks(const std::uint8_t* data, std::size_t size) {
  Input input(data, size);
  if (input.byte() % 2 == 0) {
    const auto claimed = static_cast<std::int32_t>(static_cast<std::uint32_t>(input.number(4)));
    refusing([&] { (void)FileCrypto::open(input.rest(), fileKey(), claimed); });
    return;
  }
  const std::size_t length = std::min<std::size_t>(input.number(3), 200'000);
  const auto delta = static_cast<std::int8_t>(input.byte());
  Bytes sealed = sealedFile(length);
  constexpr std::size_t chunk = FileCrypto::sealedChunkSize;
  // A few edits reach every check; hundreds of them only copy chunks around.
  constexpr int kMostEdits = 8;
  for (int edit = 0; edit < kMostEdits && input.rest().size() >= 4 && !sealed.empty(); ++edit) {
    const std::uint8_t kind = input.byte();
    const auto where = static_cast<std::size_t>(input.number(3)) % sealed.size();
    const std::size_t chunks = (sealed.size() + chunk - 1) / chunk;
    const std::size_t first = (where / chunk) * chunk;
    const std::size_t other = ((where + chunk) % (chunks * chunk)) / chunk * chunk;
    const auto at = [&sealed](std::size_t offset) {
      return sealed.begin() + static_cast<std::ptrdiff_t>(offset);
    };
    const auto chunkEnd = [&](std::size_t start) { return std::min(start + chunk, sealed.size()); };
    switch (kind % 5) {
      case 0:
        sealed.resize(where);
        break;
      case 1:
        sealed[where] ^= 0x01;
        break;
      case 2: {
        const Bytes copy(at(first), at(chunkEnd(first)));
        sealed.insert(at(chunkEnd(first)), copy.begin(), copy.end());
        break;
      }
      case 3:
        sealed.erase(at(first), at(chunkEnd(first)));
        break;
      default:
        if (chunkEnd(first) - first == chunk && chunkEnd(other) - other == chunk) {
          const Bytes kept(at(first), at(first + chunk));
          std::copy(at(other), at(other + chunk), at(first));
          std::copy(kept.begin(), kept.end(), at(other));
        }
        break;
    }
  }
  const auto claimed = static_cast<std::int64_t>(length) + delta;
  refusing([&] { (void)FileCrypto::open(sealed, fileKey(), claimed); });
}

Bytes edits(std::uint32_t length, std::int8_t delta, std::initializer_list<std::uint32_t> edits) {
  Bytes out{1, static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(delta)};
  for (std::uint32_t edit : edits) {
    for (int shift = 24; shift >= 0; shift -= 8)
      out.push_back(static_cast<std::uint8_t>(edit >> shift));
  }
  return out;
}

std::vector<Bytes> fileChunksSeeds() {
  const Bytes sealed = sealedFile(300);
  Bytes raw{0, 0, 0, 0x01, 0x2c};  // claims 300 bytes
  raw.insert(raw.end(), sealed.begin(), sealed.end());
  return {raw, edits(70'000, 0, {}), edits(150'000, -3, {0x04'000000, 0x02'01'0000}),
          edits(1'000, 0, {0x00'000100})};
}

constexpr Target kFileTargets[] = {
    {"blossom_reply", runBlossomReply, blossomReplySeeds},
    {"file_chunks", runFileChunks, fileChunksSeeds},
};

}  // namespace

std::span<const Target> fileTargets() { return kFileTargets; }

}  // namespace ruvo::fuzz
