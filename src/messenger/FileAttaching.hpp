#pragma once

// The steps of attaching a file that a chat and a group share: reading the file the user picked,
// and sealing the bytes into an outgoing file message whose blob waits in the files folder.

#include <memory>
#include <optional>
#include <string>

#include "platform/Bytes.hpp"
#include "protocol/Date.hpp"

namespace ruvo {

class ChatMessage;

// A file read from the path the user picked.
struct PickedFile {
  Bytes data;
  std::string name;  // the path's last component
  std::string type;  // the MIME type, or "public.data" when it cannot be told
};

// Takes a path; returns the regular file there, read up to Messenger::largestFile and one byte
// more. Throws Messenger::FileError: unreadable for anything but a readable regular file (a pipe
// or a device is not waited on), tooLarge when its size says it is over the limit.
PickedFile readPickedFile(const std::string& path);

// Takes plain bytes, a file name and type, the message's date and expiry; seals the bytes under a
// fresh key, makes the outgoing message (status sending, file state uploading, body and
// attachment name the cleaned name) and writes the sealed blob into the files folder under the
// message's id. Returns the message, not yet in a chat or a context. Throws
// Messenger::FileError(tooLarge) over the limit, and the sealing, storage key, folder and blob
// write errors, all before anything is kept (a record that cannot be sealed would leave a
// message "uploading" for ever).
std::shared_ptr<ChatMessage> sealedFileMessage(ByteView data, const std::string& name,
                                               const std::string& type, Date now,
                                               std::optional<Date> expiresAt);

}  // namespace ruvo
