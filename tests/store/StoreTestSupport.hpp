#pragma once

#include <QTemporaryDir>
#include <QUuid>
#include <array>
#include <filesystem>
#include <memory>
#include <string>

#include "TestBytes.hpp"
#include "model/ChatGroup.hpp"
#include "model/ChatMessage.hpp"
#include "model/Contact.hpp"
#include "platform/crypto/PlatformCrypto.hpp"
#include "store/AtomicFile.hpp"
#include "store/EncryptedStore.hpp"

namespace ruvo::test {

// A fixed store key: the files of one test open under it and under no other.
inline platform::SymmetricKey storeKey(std::uint8_t fill = 0x5A) {
  const Bytes bytes(32, fill);
  return platform::SymmetricKey(bytes);
}

inline ByteView viewOf(const std::string& text) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// An id whose first byte (and so whose shard) is chosen, made unique by `serial`.
inline QUuid idInShard(std::uint8_t firstByte, std::uint32_t serial) {
  return QUuid((static_cast<uint>(firstByte) << 24) | (serial & 0xFFFFFF), 0x1234, 0x4567, 0x89,
               0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, static_cast<uchar>(serial >> 24));
}

inline Date dateAt(double secondsSince1970) { return dateFromSecondsSince1970(secondsSince1970); }

inline std::shared_ptr<Contact> makeContact(const QUuid& id) {
  return Contact::fromRecord(id, bytesOf("sealed-name"), dateAt(1.7e9), dateAt(1.7e9 + 1.5),
                             "connected");
}

inline std::shared_ptr<ChatGroup> makeGroup(const QUuid& id) {
  return ChatGroup::fromRecord(id, bytesOf("sealed-group"), dateAt(1.7e9), dateAt(1.7e9 + 2),
                               "active", true);
}

inline std::shared_ptr<ChatMessage> makeMessage(const QUuid& id, std::string body = "body") {
  return ChatMessage::fromRecord(id, bytesOf(body), true, dateAt(1.7e9 + 0.25), "sent");
}

// A private temporary folder holding the store folder "Store" (not created).
struct StoreFolder {
  QTemporaryDir dir;
  std::filesystem::path root() const { return dir.path().toStdString(); }
  std::filesystem::path store() const { return root() / "Store"; }
};

// The bytes of each of the 17 files (empty when missing): every write seals under a fresh nonce,
// so a file that was written differs from its earlier snapshot.
using FileSnapshot = std::array<Bytes, 17>;
inline FileSnapshot snapshotFiles(const std::filesystem::path& folder) {
  FileSnapshot out;
  for (std::size_t i = 0; i < 17; ++i) {
    try {
      out[i] = readFileIfPresent(folder / EncryptedStore::fileNames()[i]).value_or(Bytes{});
    } catch (const std::filesystem::filesystem_error&) {
      out[i] = bytesOf("not a file");
    }
  }
  return out;
}

// The indices of the files that differ between two snapshots.
inline std::vector<int> rewritten(const FileSnapshot& before, const FileSnapshot& after) {
  std::vector<int> out;
  for (std::size_t i = 0; i < 17; ++i) {
    if (before[i] != after[i]) out.push_back(static_cast<int>(i));
  }
  return out;
}

}  // namespace ruvo::test
