/*
 * Joins records, already in JSON form, into shard and state payloads, seals them with
 * ChaCha20-Poly1305 into ".box" files, and reads those files back. A payload goes to sealAndWrite
 * as one text, or fillFromPieces lays it into a buffer whose returned offset sealInPlaceAndWrite
 * needs as its start. A file holds the magic, the nonce and the ciphertext with its tag; the
 * plaintext is a four-byte length, the payload and zero padding. readPayload undoes those steps,
 * and readAll does so for the whole folder on several threads before merging and sorting the
 * results.
 */
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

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
// The largest length the four-byte field in front of the payload can hold.
constexpr std::uint64_t largestPayload = 0xFFFFFFFFull;
// Files read side by side at most while loading.
constexpr unsigned maxReadWorkers = 4;
// The fixed text of a payload around its two lists of records: before, between and after them.
struct TwoListFrame {
  std::string_view open;
  std::string_view between;
  std::string_view close;
};
// Only the records vary, so the frame is plain text: with both lists empty a shard reads
// {"v":1,"contacts":[],"groups":[]}, 33 bytes. The keys must stay those the decoder of the payload
// expects.
constexpr TwoListFrame shardFrame{"{\"v\":1,\"contacts\":[", "],\"groups\":[", "]}"};
constexpr TwoListFrame stateFrame{"{\"v\":1,\"outbox\":[", "],\"seen\":[", "]}"};
constexpr std::string_view comma = ",";

// These overloads let one template measure both kinds of piece. They have to stay above the
// templates, since argument-dependent lookup would not find them in this unnamed namespace.
std::size_t pieceSize(const std::string* piece) { return piece->size(); }
std::size_t pieceSize(const EncryptedStore::CachedChat* chat) { return chat->textSize(); }
void appendPiece(const std::string* piece, std::string& out) { out.append(*piece); }

// Gives an upper bound to reserve, not the exact length: it counts one comma per piece, while a
// list of n pieces is written with n - 1. Two contacts of 10 bytes and a group of 5 in the shard
// frame count as 33 + 3 + 25 = 61, and 60 are written.
template <typename Piece>
std::size_t twoListSize(const TwoListFrame& frame, const std::vector<Piece>& first,
                        const std::vector<Piece>& second) {
  std::size_t size =
      frame.open.size() + frame.between.size() + frame.close.size() + first.size() + second.size();
  for (const Piece& piece : first) size += pieceSize(piece);
  for (const Piece& piece : second) size += pieceSize(piece);
  return size;
}

template <typename Piece>
void appendList(const std::vector<Piece>& pieces, std::string& out) {
  // The comma goes before every piece but the first, so an empty list adds nothing and no list
  // ends in a comma.
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out.push_back(',');
    appendPiece(pieces[i], out);
  }
}

template <typename Piece>
void appendTwoLists(const TwoListFrame& frame, const std::vector<Piece>& first,
                    const std::vector<Piece>& second, std::string& out) {
  out.append(frame.open);
  appendList(first, out);
  out.append(frame.between);
  appendList(second, out);
  out.append(frame.close);
}

std::string twoListText(const TwoListFrame& frame, const std::vector<const std::string*>& first,
                        const std::vector<const std::string*>& second) {
  std::string out;
  out.reserve(twoListSize(frame, first, second));
  appendTwoLists(frame, first, second, out);
  return out;
}

// Plaintext buffers hold the store's metadata in the clear: wiped before they are freed.
struct WipedBytes {
  Bytes bytes;
  ~WipedBytes() { platform::secureWipe(bytes.data(), bytes.size()); }
};

}  // namespace

// Built once, on first use, and shared by all callers afterwards; the state file comes last
// because its index is the highest.
const std::vector<std::string>& EncryptedStore::fileNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (int index = 0; index <= stateFileIndex; ++index) out.push_back(baseName(index) + ".box");
    return out;
  }();
  return names;
}

// Gives "shard-03" for 3 and "shard-12" for 12. The name is also part of the authenticated data,
// so a changed format would make existing files impossible to find or open.
std::string EncryptedStore::baseName(int index) {
  if (index == stateFileIndex) return "state";
  char name[16];
  std::snprintf(name, sizeof name, "shard-%02d", index);
  return name;
}

// Binds the ciphertext to its base name: a shard file renamed to another shard's name fails to
// authenticate instead of loading as the wrong shard.
Bytes EncryptedStore::fileAAD(std::string_view base) {
  const std::string text = std::string(aadLabel) + std::string(base);
  return Bytes(text.begin(), text.end());
}

// The 4 is the length field, which is encrypted and padded together with the payload. Rounding up
// means the file size tells only roughly how much is stored, and small payloads share the minimum
// size. The sum is taken in 64 bits so that it cannot wrap where size_t is narrower.
std::size_t EncryptedStore::paddedPlaintextSize(std::size_t payloadSize) {
  return static_cast<std::size_t>(
      std::max<std::uint64_t>(minimumPlaintextSize, padme(4 + std::uint64_t{payloadSize})));
}

void EncryptedStore::sealAndWrite(ByteView payload, std::string_view base,
                                  const std::filesystem::path& folder,
                                  const platform::SymmetricKey& key) {
  // Refused before anything is copied, rather than written with a truncated length that would
  // read back as other data.
  if (payload.size() > largestPayload) throw CryptoError(CryptoError::Case::messageTooLarge);
  std::string file;
  // Reserving the final size keeps the later growth for padding and tag from moving the buffer,
  // which would leave an unwiped copy of the plaintext in freed memory.
  file.reserve(fileSizeFor(payload.size()));
  // Leaves a gap for the magic, the nonce and the length, which are filled in during sealing.
  file.resize(payloadOffset);
  file.append(reinterpret_cast<const char*>(payload.data()), payload.size());
  sealInPlaceAndWrite(file, 0, base, folder, key);
}

// Expects the payload to begin at start + payloadOffset and to run to the end of the string,
// because its size is worked out from the string's length. Bytes before start are neither sealed
// nor written. On return the buffer holds the sealed file in place of the payload.
void EncryptedStore::sealInPlaceAndWrite(std::string& file, std::size_t start,
                                         std::string_view base,
                                         const std::filesystem::path& folder,
                                         const platform::SymmetricKey& key, FolderSync sync) {
  // Until it is sealed the buffer holds the payload in the clear: wiped on any failure.
  struct WipeOnFailure {
    std::string& file;
    bool sealed = false;
    ~WipeOnFailure() {
      if (!sealed) platform::secureWipe(file.data(), file.size());
    }
  } guard{file};
  const std::size_t payloadSize = file.size() - start - payloadOffset;
  if (payloadSize > largestPayload) throw CryptoError(CryptoError::Case::messageTooLarge);
  const std::size_t padded = paddedPlaintextSize(payloadSize);
  constexpr std::size_t plaintextOffset = sizeof magic + platform::ChaChaPoly::nonceByteCount;
  // The padding is zeros, then room for the tag: one growth within the reserved capacity.
  file.resize(start + plaintextOffset + padded + platform::ChaChaPoly::tagByteCount, '\0');
  // Taken after the resize, since growing the string may move its storage.
  auto* bytes = reinterpret_cast<std::uint8_t*>(file.data() + start);
  std::memcpy(bytes, magic, sizeof magic);
  // A fresh nonce for every write: the same key seals all files and each rewrite of them, and
  // repeating a nonce under one key would break the cipher's secrecy and authentication. It is
  // stored in the clear because opening needs it.
  const Bytes nonce = platform::secureRandomBytes(platform::ChaChaPoly::nonceByteCount);
  std::memcpy(bytes + sizeof magic, nonce.data(), nonce.size());
  const auto length = static_cast<std::uint32_t>(payloadSize);
  // Big-endian, as readPayload expects: a payload of 300 bytes is stored as 0, 0, 1, 44. The
  // narrowing above loses nothing because of the check against largestPayload.
  for (int i = 0; i < 4; ++i) {
    bytes[plaintextOffset + static_cast<std::size_t>(i)] =
        static_cast<std::uint8_t>(length >> (24 - 8 * i));
  }
  // Sealed where it lies: the cipher reads and writes each block in place, and the tag lands in
  // the room after the padding.
  platform::ChaChaPoly::sealInto(
      ByteView(bytes + plaintextOffset, padded), key.bytes(), nonce, fileAAD(base),
      std::span<std::uint8_t>(bytes + plaintextOffset,
                              padded + platform::ChaChaPoly::tagByteCount));
  // From here the buffer holds ciphertext, so a failing write needs no wipe.
  guard.sealed = true;
  // The view starts at the aligned offset, leaving out the unused bytes before it. Mode 0600 lets
  // only the owner read and write the file.
  writeFileAtomically(folder / (std::string(base) + ".box"), ByteView(bytes, file.size() - start),
                      0600, sync);
}

// Exact size on disk for a payload. It has to agree with the resize in sealInPlaceAndWrite, as
// callers reserve their buffers by it.
std::size_t EncryptedStore::fileSizeFor(std::size_t payloadSize) {
  return sizeof magic + platform::ChaChaPoly::overhead + paddedPlaintextSize(payloadSize);
}

// Checks from the outside in, so that the reported damage names the first layer that failed:
// reading, magic, authentication, then length. Each failure becomes a StoreFileFailure carrying
// the file name and the underlying error.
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
  // An absent file comes back as an empty optional, not an exception. Here every file is expected
  // to exist, so absence is turned into the same kind of error as a failed read.
  if (!file) {
    const std::filesystem::filesystem_error missing(
        "cannot open", path, std::error_code(ENOENT, std::generic_category()));
    throw StoreFileFailure(missing, name, Damage::unreadable, missing.code().message());
  }
  const CryptoError malformed(CryptoError::Case::malformed);
  // Must come before the memcmp, which would otherwise read past the end of a very short file.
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
  // Needed before the next steps: the length is read from these four bytes, and the subtraction
  // below would wrap around for a shorter plaintext.
  if (clear.size() < 4) throw StoreFileFailure(malformed, name, Damage::truncated);
  const std::uint32_t length = bigEndianUInt32(0, clear);
  // The length may be smaller than what follows, the rest being padding, but not larger: 256 bytes
  // of plaintext hold at most 252 bytes of payload.
  if (length > clear.size() - 4) throw StoreFileFailure(malformed, name, Damage::truncated);
  // Copied out by length, which drops the padding; the decrypted buffer itself is wiped on return.
  return std::string(reinterpret_cast<const char*>(clear.data()) + 4, length);
}

// Call it only from inside a catch block: the bare throw picks up the exception being handled, and
// without one the program terminates. A DecodingError gains the file name; any other exception
// passes through unchanged.
void EncryptedStore::rethrowAsBadRecords(std::string_view base) {
  try {
    throw;
  } catch (const DecodingError& e) {
    throw StoreFileFailure(e, std::string(base) + ".box", StoreFileError::Damage::badRecords);
  }
}

EncryptedStore::Contents EncryptedStore::readAll(const std::filesystem::path& folder,
                                                 const platform::SymmetricKey& key) {
  // The files are independent: a few workers open and decode them side by side, then they are
  // joined in index order, so the result and the error reported (that of the lowest failing
  // index) are those of reading them one after another. The workers are few because each holds
  // a decrypted file and its decoding at once, and every thread's allocator keeps what it freed.
  constexpr int fileCount = stateFileIndex + 1;
  std::vector<ShardPayload> shards(shardCount);
  StatePayload state;
  // One slot per file. An exception leaving a thread's function would end the program, so it is
  // parked here until all workers have been joined.
  std::vector<std::exception_ptr> errors(fileCount);
  std::atomic<int> next{0};
  const auto work = [&] {
    // The atomic increment hands each index to exactly one worker. Every result and error slot
    // therefore has a single writer and needs no lock, and the joins make the writes visible to
    // the calling thread. A failed file does not stop the others from being read.
    for (int index = next++; index < fileCount; index = next++) {
      try {
        if (index == stateFileIndex) {
          state = readFile<StatePayload>(baseName(index), folder, key);
        } else {
          shards[static_cast<std::size_t>(index)] =
              readFile<ShardPayload>(baseName(index), folder, key);
        }
      } catch (...) {
        errors[static_cast<std::size_t>(index)] = std::current_exception();
      }
    }
  };
  // hardware_concurrency may return 0 when the count is unknown; the clamp turns that into 1.
  const unsigned workerCount = std::clamp(std::thread::hardware_concurrency(), 1u, maxReadWorkers);
  std::vector<std::thread> workers;
  // Counts from 1 because the calling thread is a worker too: with a limit of 4, three threads are
  // started.
  for (unsigned i = 1; i < workerCount; ++i) workers.emplace_back(work);
  work();
  for (std::thread& worker : workers) worker.join();
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }

  Contents contents;
  // Records are moved, not copied, out of the shards. They arrive grouped by shard, so the sorts
  // below give an order that does not depend on which shard held them.
  for (ShardPayload& shard : shards) {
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
  appendList(pieces, target);
}

// Must equal the number of bytes appendText adds, since shard sizes are computed from it.
std::size_t EncryptedStore::CachedChat::textSize() const noexcept {
  return head->size() + messages->joinedSize() + tail->size();
}

void EncryptedStore::CachedChat::appendText(std::string& out) const {
  out.append(*head);
  messages->appendJoined(out);
  out.append(*tail);
}

// Hands out the same text as appendText but without copying it: the pointer goes along with each
// view.
void EncryptedStore::CachedChat::appendPieces(std::vector<SharedText>& out) const {
  out.push_back(SharedText{head, *head});
  messages->appendPieces(out);
  out.push_back(SharedText{tail, *tail});
}

// The record must contain an empty message list, which is cut open so that messages can be placed
// between the halves. {"id":"a","messages":[]} gives the head {"id":"a","messages":[ and the tail
// ]}. New strings are made rather than the old ones changed, so holders of the earlier pointers
// keep their text.
void EncryptedStore::CachedChat::setFields(const std::string& recordWithoutMessages) {
  // The list's key is found from the end: it is the last member of a contact, and in a group
  // only ids follow it. A quote inside a text is always escaped, so no text can hold this key.
  constexpr std::string_view emptyList = "\"messages\":[]";
  const std::size_t at = recordWithoutMessages.rfind(emptyList);
  const std::size_t split = at + emptyList.size() - 1;  // before the "]"
  head = std::make_shared<const std::string>(recordWithoutMessages.substr(0, split));
  tail = std::make_shared<const std::string>(recordWithoutMessages.substr(split));
}

// Yields the same text as the shard JSON functions, as a list of pieces instead of one string.
// Frame and comma pieces carry a null pointer because they view string literals, which live as
// long as the program.
void EncryptedStore::appendShardPieces(const std::vector<const CachedChat*>& contacts,
                                       const std::vector<const CachedChat*>& groups,
                                       std::vector<SharedText>& out) {
  const auto list = [&](const std::vector<const CachedChat*>& chats) {
    for (std::size_t i = 0; i < chats.size(); ++i) {
      if (i > 0) out.push_back(SharedText{nullptr, comma});
      chats[i]->appendPieces(out);
    }
  };
  out.push_back(SharedText{nullptr, shardFrame.open});
  list(contacts);
  out.push_back(SharedText{nullptr, shardFrame.between});
  list(groups);
  out.push_back(SharedText{nullptr, shardFrame.close});
}

void EncryptedStore::appendStatePieces(const std::vector<SharedText>& outbox,
                                       const std::vector<SharedText>& seen,
                                       std::vector<SharedText>& out) {
  const auto list = [&](const std::vector<SharedText>& texts) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (i > 0) out.push_back(SharedText{nullptr, comma});
      out.push_back(texts[i]);
    }
  };
  out.push_back(SharedText{nullptr, stateFrame.open});
  list(outbox);
  out.push_back(SharedText{nullptr, stateFrame.between});
  list(seen);
  out.push_back(SharedText{nullptr, stateFrame.close});
}

// Lays the pieces out for sealInPlaceAndWrite and returns the offset to pass as its start. The
// string may be reused between calls: clearing it keeps its capacity.
std::size_t EncryptedStore::fillFromPieces(const std::vector<SharedText>& pieces,
                                           std::string& file) {
  std::size_t size = 0;
  for (const SharedText& piece : pieces) size += piece.size();
  file.clear();
  // Room for the file from wherever the first aligned address falls: the disk then takes a
  // large file straight from this buffer.
  file.reserve(directWriteAlignment - 1 + fileSizeFor(size));
  const auto address = reinterpret_cast<std::uintptr_t>(file.data());
  // The distance to the next aligned address. With an alignment of 4096, an address 16 past a
  // boundary gives 4080; the outer remainder turns the 4096 of an already aligned address into 0.
  const std::size_t start =
      (directWriteAlignment - address % directWriteAlignment) % directWriteAlignment;
  file.resize(start + payloadOffset);
  try {
    for (const SharedText& piece : pieces) piece.appendTo(file);
  } catch (...) {
    // Part of the plaintext may already be in the buffer, and the guard in sealInPlaceAndWrite
    // does not exist yet.
    platform::secureWipe(file.data(), file.size());
    throw;
  }
  return start;
}

// For cached chats only the size is taken from the two-list template; their text is produced
// through appendShardPieces.
std::size_t EncryptedStore::shardJSONSize(const std::vector<const CachedChat*>& contacts,
                                          const std::vector<const CachedChat*>& groups) {
  return twoListSize(shardFrame, contacts, groups);
}

// An upper bound, counting a comma for every piece, so it suits reserving space before
// appendShardJSON.
std::size_t EncryptedStore::shardJSONSize(const std::vector<const std::string*>& contactPieces,
                                          const std::vector<const std::string*>& groupPieces) {
  return twoListSize(shardFrame, contactPieces, groupPieces);
}

// Appends after whatever the string already holds, so a caller can leave room for a header first.
void EncryptedStore::appendShardJSON(const std::vector<const std::string*>& contactPieces,
                                     const std::vector<const std::string*>& groupPieces,
                                     std::string& out) {
  appendTwoLists(shardFrame, contactPieces, groupPieces, out);
}

std::string EncryptedStore::shardJSON(const std::vector<const std::string*>& contactPieces,
                                      const std::vector<const std::string*>& groupPieces) {
  return twoListText(shardFrame, contactPieces, groupPieces);
}

std::size_t EncryptedStore::stateJSONSize(const std::vector<const std::string*>& outboxPieces,
                                          const std::vector<const std::string*>& seenPieces) {
  return twoListSize(stateFrame, outboxPieces, seenPieces);
}

void EncryptedStore::appendStateJSON(const std::vector<const std::string*>& outboxPieces,
                                     const std::vector<const std::string*>& seenPieces,
                                     std::string& out) {
  appendTwoLists(stateFrame, outboxPieces, seenPieces, out);
}

// The outbox records come first and the seen records second; both parameters have the same type,
// so swapping them would compile and put records under the wrong key.
std::string EncryptedStore::stateJSON(const std::vector<const std::string*>& outboxPieces,
                                      const std::vector<const std::string*>& seenPieces) {
  return twoListText(stateFrame, outboxPieces, seenPieces);
}

}  // namespace ruvo
