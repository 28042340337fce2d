#pragma once

#include <QUuid>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/PersistentIdentifier.hpp"

namespace ruvo {

// A piece of a file's text with what keeps it alive (nothing for a text of static storage): a
// writer on another thread copies it while the main thread goes on changing its own lists.
struct SharedText {
  std::shared_ptr<const void> owner;
  std::string_view text;
};

// Takes a hash map filled for now; lets it grow to twice its buckets before it is rehashed. A
// map of every message of a store filled at a load has about as many buckets as entries: the
// next few new messages would otherwise make a save on the app's thread move every entry to a
// new bucket array, faulted in at that moment. Never throws.
template <typename Map>
void keepRoomToGrow(Map& map) noexcept {
  // Only the limit changes: nothing is rehashed now.
  map.max_load_factor(2.0f);
}

// The record texts of one chat's messages in the order the store files keep them (by id text;
// messages sharing an id by their identifier), ready to be copied into a shard file as one
// comma-joined run. They are held in chunks of a few dozen texts, each chunk one string, so that
// a change rebuilds one small chunk and writing the chat copies a few hundred runs instead of
// sorting and copying every message's text. A chunk never changes once made: a copy of the list
// shares its chunks, and a writer holding one keeps seeing what it took.
class MessageTexts {
 public:
  // One message's text with what orders it.
  struct Entry {
    PersistentIdentifier identifier;
    QUuid id;
    std::string text;
  };

  // Takes entries in any order (one per identifier); returns them held in the files' order.
  // Never throws beyond allocation.
  static MessageTexts fromEntries(std::vector<Entry> entries);

  // Takes a message's identifier, its id and its record text; adds the text, or replaces the
  // one the identifier has (moving it when the id changed). Never throws beyond allocation.
  void put(const PersistentIdentifier& identifier, const QUuid& id, std::string_view text);
  // Takes an identifier; removes its text; returns whether there was one. Never throws beyond
  // allocation.
  bool erase(const PersistentIdentifier& identifier);

  std::size_t size() const noexcept { return ids_.size(); }
  // Takes nothing; returns the length of the texts joined by single commas. Never throws.
  std::size_t joinedSize() const noexcept;
  // Takes a target; appends the texts joined by single commas, in order. Never throws beyond
  // allocation.
  void appendJoined(std::string& out) const;
  // Takes a list of pieces; appends the same texts as pieces that share the chunks. Never throws
  // beyond allocation.
  void appendPieces(std::vector<SharedText>& out) const;

  // The most texts a chunk holds before it is split in two.
  static constexpr std::size_t largestChunk = 128;

 private:
  struct Key {
    QUuid id;
    PersistentIdentifier identifier;
  };
  struct Chunk {
    std::vector<Key> keys;
    // Where each text ends in `text`; a comma separates each from the next.
    std::vector<std::size_t> ends;
    std::string text;

    std::string_view at(std::size_t index) const;
  };
  using ChunkPointer = std::shared_ptr<const Chunk>;

  static bool before(const Key& a, const Key& b) noexcept;
  static ChunkPointer makeChunk(const std::vector<Key>& keys,
                                const std::vector<std::string_view>& texts, std::size_t from,
                                std::size_t to);
  // Takes the position of a chunk and its new keys and texts; puts the chunk (split in two when
  // it grew too large, gone when empty) in its place.
  void replaceChunk(std::size_t position, const std::vector<Key>& keys,
                    const std::vector<std::string_view>& texts);
  // Takes a key; returns the position of the chunk that holds it or would hold it.
  std::size_t chunkFor(const Key& key) const;
  void insert(const Key& key, std::string_view text);
  void remove(const Key& key);

  std::vector<ChunkPointer> chunks_;
  std::unordered_map<PersistentIdentifier, QUuid> ids_;
};

}  // namespace ruvo
