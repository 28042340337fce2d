#pragma once

// The steps of attaching a file that a chat and a group share: reading the file the user picked,
// making the outgoing file message at once, and sealing the bytes (on a worker: 25 MB take long
// enough to be seen) into the blob that waits in the files folder.

#include <QUuid>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Bytes.hpp"
#include "platform/crypto/PlatformCrypto.hpp"
#include "protocol/Date.hpp"
#include "protocol/FilePart.hpp"

namespace ruvo {

class ChatMessage;

// A file read from the path the user picked.
struct PickedFile {
  Bytes data;
  std::string name;  // the path's last component
  std::string type;  // the uniform type identifier, "public.data" when it cannot be told
};

// Takes a path; returns the regular file there, read up to Messenger::largestFile and one byte
// more. Throws Messenger::FileError: unreadable for anything but a readable regular file (a pipe
// or a device is not waited on), tooLarge when its size says it is over the limit.
PickedFile readPickedFile(const std::string& path);

// An outgoing file message whose bytes are still to be sealed, and the fresh key for them.
struct AttachingFile {
  std::shared_ptr<ChatMessage> message;
  platform::SymmetricKey key;
};

// Takes the plain size, a file name and type, the message's date and expiry; makes a fresh key
// and the outgoing message (status sending, file state uploading, body and attachment name the
// cleaned name, the type as a uniform type identifier) whose record holds the name, type, size
// and key, and no parts until the bytes are sealed. Returns it, not yet in a chat or a context.
// Throws Messenger::FileError(tooLarge) over the limit and the storage key's and sealing errors
// of the message, all before anything is kept.
AttachingFile attachingFileMessage(std::size_t size, const std::string& name,
                                   const std::string& type, Date now,
                                   std::optional<Date> expiresAt);

// What sealing an attached file gives its record.
struct SealedAttachment {
  std::string sha256;  // of the whole sealed file, hex
  std::vector<FilePart> parts;
  Bytes bytes;  // the sealed file as written: the upload takes it without reading it back
};

// Takes plain bytes, their key and the message id; seals the bytes, writes the sealed blob into
// the files folder under the id (0600) and returns its hash, parts and bytes. Touches no message or
// context: safe on a worker thread. Throws the sealing, folder and blob write errors.
SealedAttachment sealAttachedFile(ByteView data, const platform::SymmetricKey& key,
                                  const QUuid& id);

}  // namespace ruvo
