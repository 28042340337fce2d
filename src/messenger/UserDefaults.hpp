#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/Bytes.hpp"

namespace ruvo {

// The app's persistent key-value store of typed values (text, list of texts, integer, boolean,
// data), kept as one JSON file in the config folder. Every value is written with its type, so an
// integer reads back as an integer and data never turns into text. Every change rewrites the file
// at once, atomically and synced, in a folder kept to its owner (0700). Absent keys read as
// absent. Main thread only.
class UserDefaults {
 public:
  using Strings = std::vector<std::string>;
  using Value = std::variant<std::string, Strings, std::int64_t, bool, Bytes>;

  // Takes the file's path; reads what is there. A missing, unreadable or damaged file reads as
  // empty, and an entry of an unknown shape is skipped. Never throws beyond allocation.
  explicit UserDefaults(std::filesystem::path file);

  // Takes nothing; returns "settings.json" in the app's config folder (not created here).
  static std::filesystem::path standardFile();

  // Takes a key; returns its value, or nothing when absent. Never throws.
  std::optional<Value> object(const std::string& key) const;
  // Takes a key; returns the stored text, or nothing when absent or of another type.
  std::optional<std::string> string(const std::string& key) const;
  // Takes a key; returns the stored list of texts, or nothing when absent or of another type.
  std::optional<Strings> strings(const std::string& key) const;
  // Takes a key; returns the stored integer, or 0 when absent or not a number.
  std::int64_t integer(const std::string& key) const;
  // Takes a key; returns the stored integer, or nothing when absent or not a number.
  std::optional<std::int64_t> optionalInteger(const std::string& key) const;
  // Takes a key; returns the stored boolean, or nothing when absent or of another type.
  std::optional<bool> optionalBoolean(const std::string& key) const;
  // Takes a key; returns the stored boolean, or false when absent or of another type.
  bool boolean(const std::string& key) const { return optionalBoolean(key).value_or(false); }
  // Takes a key; returns the stored data, or nothing when absent or of another type.
  std::optional<Bytes> data(const std::string& key) const;

  // Takes a key and a value; stores it and rewrites the file. Throws
  // std::filesystem::filesystem_error when the file cannot be written (the value stays in
  // memory and the old file stays whole).
  void set(const std::string& key, Value value);
  // Takes entries; stores them all and rewrites the file once, so that they land together or not
  // at all. Throws as `set`.
  void setAll(const std::map<std::string, Value>& entries);
  // Takes a key; removes it and rewrites the file. Throws as `set`.
  void remove(const std::string& key);
  // Takes nothing; forgets every key and deletes the file (nothing is written in its place).
  // Returns false when the file could not be deleted. Never throws beyond allocation.
  bool removeAll() noexcept;

  // Takes nothing; returns every stored entry.
  const std::map<std::string, Value>& entries() const noexcept { return values_; }
  const std::filesystem::path& file() const noexcept { return file_; }

 private:
  void write() const;

  std::filesystem::path file_;
  std::map<std::string, Value> values_;
};

}  // namespace ruvo
