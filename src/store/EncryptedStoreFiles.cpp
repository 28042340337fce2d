#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <system_error>

#include "crypto/ByteReader.hpp"
#include "crypto/CryptoError.hpp"
#include "crypto/JsonCoding.hpp"
#include "store/AtomicFile.hpp"
#include "store/EncryptedStore.hpp"
#include "store/Padme.hpp"
#include "store/StoreFileError.hpp"

namespace ruvo {

namespace {

constexpr std::uint8_t magic[4] = {'T', 'V', 'S', '1'};
constexpr std::string_view aadLabel = "Tavelo/store/1/";
constexpr std::uint64_t largestPayload = 0xFFFFFFFFull;

// Plaintext buffers hold the store's metadata in the clear: wiped before they are freed.
struct WipedBytes {
  Bytes bytes;
  ~WipedBytes() { platform::secureWipe(bytes.data(), bytes.size()); }
};

}  // namespace

const std::vector<std::string>& EncryptedStore::fileNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (int index = 0; index <= stateFileIndex; ++index) out.push_back(baseName(index) + ".box");
    return out;
  }();
  return names;
}

std::string EncryptedStore::baseName(int index) {
  if (index == stateFileIndex) return "state";
  char name[16];
  std::snprintf(name, sizeof name, "shard-%02d", index);
  return name;
}

Bytes EncryptedStore::fileAAD(std::string_view base) {
  const std::string text = std::string(aadLabel) + std::string(base);
  return Bytes(text.begin(), text.end());
}

void EncryptedStore::sealAndWrite(ByteView payload, std::string_view base,
                                  const std::filesystem::path& folder,
                                  const platform::SymmetricKey& key) {
  // Refused rather than written with a truncated length that would read back as other data.
  if (payload.size() > largestPayload) throw CryptoError(CryptoError::Case::messageTooLarge);
  const std::uint64_t padded =
      std::max<std::uint64_t>(minimumPlaintextSize, padme(4 + std::uint64_t{payload.size()}));
  WipedBytes plaintext;
  plaintext.bytes.reserve(padded);
  appendBigEndianUInt32(plaintext.bytes, static_cast<std::uint32_t>(payload.size()));
  plaintext.bytes.insert(plaintext.bytes.end(), payload.begin(), payload.end());
  plaintext.bytes.resize(padded, 0);

  const Bytes box = platform::ChaChaPoly::seal(plaintext.bytes, key.bytes(), fileAAD(base));
  Bytes file;
  file.reserve(sizeof magic + box.size());
  file.insert(file.end(), magic, magic + sizeof magic);
  file.insert(file.end(), box.begin(), box.end());
  writeFileAtomically(folder / (std::string(base) + ".box"), file);
}

std::string EncryptedStore::readPayload(std::string_view base, const std::filesystem::path& folder,
                                        const platform::SymmetricKey& key) {
  using Damage = StoreFileError::Damage;
  const std::string name = std::string(base) + ".box";
  const std::filesystem::path path = folder / name;
  std::optional<Bytes> file;
  try {
    file = readFileIfPresent(path);
  } catch (const std::filesystem::filesystem_error& e) {
    throw StoreFileFailure(e, name, Damage::unreadable, e.code().message());
  }
  if (!file) {
    const std::filesystem::filesystem_error missing(
        "cannot open", path, std::error_code(ENOENT, std::generic_category()));
    throw StoreFileFailure(missing, name, Damage::unreadable, missing.code().message());
  }
  const CryptoError malformed(CryptoError::Case::malformed);
  if (file->size() < sizeof magic) throw StoreFileFailure(malformed, name, Damage::truncated);
  if (std::memcmp(file->data(), magic, sizeof magic) != 0) {
    throw StoreFileFailure(malformed, name, Damage::badHeader);
  }
  WipedBytes plaintext;
  try {
    plaintext.bytes = platform::ChaChaPoly::open(ByteView(*file).subspan(sizeof magic), key.bytes(),
                                                 fileAAD(base));
  } catch (const platform::PlatformCryptoError& e) {
    // Too short to hold a nonce and a tag; otherwise the tag did not verify.
    const bool tooShort = e.kind() == platform::PlatformCryptoError::Kind::invalidParameter;
    throw StoreFileFailure(e, name, tooShort ? Damage::truncated : Damage::undecryptable);
  }
  const Bytes& clear = plaintext.bytes;
  if (clear.size() < 4) throw StoreFileFailure(malformed, name, Damage::truncated);
  const std::uint32_t length = bigEndianUInt32(0, clear);
  if (length > clear.size() - 4) throw StoreFileFailure(malformed, name, Damage::truncated);
  return std::string(reinterpret_cast<const char*>(clear.data()) + 4, length);
}

void EncryptedStore::rethrowAsBadRecords(std::string_view base) {
  try {
    throw;
  } catch (const DecodingError& e) {
    throw StoreFileFailure(e, std::string(base) + ".box", StoreFileError::Damage::badRecords);
  }
}

EncryptedStore::Contents EncryptedStore::readAll(const std::filesystem::path& folder,
                                                 const platform::SymmetricKey& key) {
  // The files are independent: they are opened and decoded side by side, then joined in index
  // order, so the result and the error reported (that of the lowest failing index) are those of
  // reading them one after another.
  std::vector<std::future<ShardPayload>> shards;
  for (int index = 0; index < shardCount; ++index) {
    shards.push_back(std::async(std::launch::async, [index, &folder, &key] {
      return readFile<ShardPayload>(baseName(index), folder, key);
    }));
  }
  std::future<StatePayload> stateRead = std::async(std::launch::async, [&folder, &key] {
    return readFile<StatePayload>(baseName(stateFileIndex), folder, key);
  });
  std::vector<ShardPayload> payloads;
  std::exception_ptr firstError;
  for (auto& shard : shards) {
    try {
      payloads.push_back(shard.get());
    } catch (...) {
      if (!firstError) firstError = std::current_exception();
    }
  }
  StatePayload state;
  try {
    state = stateRead.get();
  } catch (...) {
    if (!firstError) firstError = std::current_exception();
  }
  if (firstError) std::rethrow_exception(firstError);

  Contents contents;
  for (ShardPayload& shard : payloads) {
    std::move(shard.contacts.begin(), shard.contacts.end(), std::back_inserter(contents.contacts));
    std::move(shard.groups.begin(), shard.groups.end(), std::back_inserter(contents.groups));
  }
  const auto byEvent = [](const auto& a, const auto& b) { return a.eventID < b.eventID; };
  sortByIdText(contents.contacts);
  sortByIdText(contents.groups);
  std::sort(state.outbox.begin(), state.outbox.end(), byEvent);
  std::sort(state.seen.begin(), state.seen.end(), byEvent);
  contents.state = StatePayload{1, std::move(state.outbox), std::move(state.seen)};
  return contents;
}

void EncryptedStore::appendJoined(const std::vector<const std::string*>& pieces,
                                  std::string& target) {
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) target.push_back(',');
    target.append(*pieces[i]);
  }
}

std::string EncryptedStore::shardJSON(const std::vector<const std::string*>& contactPieces,
                                      const std::vector<const std::string*>& groupPieces) {
  std::size_t size = 40 + contactPieces.size() + groupPieces.size();
  for (const std::string* piece : contactPieces) size += piece->size();
  for (const std::string* piece : groupPieces) size += piece->size();
  std::string out;
  out.reserve(size);
  out.append("{\"v\":1,\"contacts\":[");
  appendJoined(contactPieces, out);
  out.append("],\"groups\":[");
  appendJoined(groupPieces, out);
  out.append("]}");
  return out;
}

}  // namespace ruvo
