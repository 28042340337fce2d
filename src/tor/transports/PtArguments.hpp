#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ruvo {

// The per-connection arguments of a pluggable-transport SOCKS5 request: "k=v;k=v" spread over
// the user name and password fields, with ";", "=" and "\" escaped by "\" (tor escapes only ";"
// and "\"). Keys may repeat; their order is kept.
class PtArguments {
 public:
  using Entry = std::pair<std::string, std::string>;

  // Takes the user name and password fields of a SOCKS5 authentication; returns the arguments,
  // or nothing when the text is malformed (an entry without "=", a dangling "\"). A password
  // that is a single NUL byte is tor's filler and adds nothing. Never throws.
  static std::optional<PtArguments> decode(const std::string& userName,
                                           const std::string& password);
  // Takes nothing; returns the escaped "k=v;k=v" text.
  std::string encode() const;

  // Takes a key; returns every value given for it, in order.
  std::vector<std::string> values(const std::string& key) const;
  // Takes a key; removes every entry with it and returns how many there were.
  std::size_t remove(const std::string& key);
  // Takes a key and a value; appends the entry.
  void add(std::string key, std::string value) {
    entries_.emplace_back(std::move(key), std::move(value));
  }
  // Takes nothing; returns the entries in order.
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

}  // namespace ruvo
