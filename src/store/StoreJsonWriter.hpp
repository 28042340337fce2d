#pragma once

#include <QUuid>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Bytes.hpp"
#include "protocol/Date.hpp"

namespace ruvo {

// A value that JSON cannot carry: a date that is not a finite number. Nothing is written, so a
// file that would not read back is never produced.
class StoreEncodingError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Writes one compact JSON object of the store's records straight into a text, members in the
// order they are added, with the store's value encodings (see StoreRecords.hpp). Absent optionals
// are left out. Text that is not valid UTF-8 has each bad byte replaced by U+FFFD, so that what
// is written always reads back.
class StoreJsonWriter {
 public:
  // Takes the text to append to; opens the object.
  explicit StoreJsonWriter(std::string& out);

  // Each takes a key (plain ASCII, written as it is) and a value, and adds that member; date
  // throws StoreEncodingError for a date that is not finite.
  void uuid(std::string_view key, const QUuid& value);
  void bytes(std::string_view key, ByteView value);
  void date(std::string_view key, Date value);
  void integer(std::string_view key, std::int64_t value);
  void boolean(std::string_view key, bool value);
  void text(std::string_view key, std::string_view value);
  void texts(std::string_view key, const std::vector<std::string>& values);
  void uuids(std::string_view key, const std::vector<QUuid>& values);
  // Takes a key and pieces that are already JSON texts; adds them as an array.
  void rawArray(std::string_view key, const std::vector<const std::string*>& pieces);

  // Takes nothing; closes the object.
  void finish();

  // Takes an id; appends its 36-character upper-case text to `out`.
  static void appendUuid(std::string& out, const QUuid& value);
  // Takes a text; appends it to `out` as a JSON string.
  static void appendQuoted(std::string& out, std::string_view value);

 private:
  void key(std::string_view name);

  std::string& out_;
  bool first_ = true;
};

}  // namespace ruvo
