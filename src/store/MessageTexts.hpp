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

struct SharedText;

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
  // Takes a list of pieces; appends the texts as one piece that shares the list of chunks as it
  // is now (a later change copies the list first). Never throws beyond allocation.
  void appendPieces(std::vector<SharedText>& out) const;

  // The most texts a chunk holds before it is split in two.
  static constexpr std::size_t largestChunk = 128;

 private:
  struct Key {
    QUuid id;
    PersistentIdentifier identifier;
  };

 public:
  struct Chunk {
    std::vector<Key> keys;
    // Where each text ends in `text`; a comma separates each from the next.
    std::vector<std::size_t> ends;
    std::string text;

    std::string_view at(std::size_t index) const;
  };
  using ChunkPointer = std::shared_ptr<const Chunk>;
  using Chunks = std::vector<ChunkPointer>;

  // Takes chunks; returns the length of their texts joined by single commas. Never throws.
  static std::size_t joinedSize(const Chunks& chunks) noexcept;
  // Takes chunks and a target; appends their texts joined by single commas. Never throws beyond
  // allocation.
  static void appendJoined(const Chunks& chunks, std::string& out);

 private:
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
  // The chunks in order, to read.
  const Chunks& chunks() const noexcept;
  // The chunks in order, to change: copied first while a write (or a copy of this list) still
  // shares them, so that what a writer took never changes under it.
  Chunks& ownChunks();

  // Shared by every copy of the list and by the pieces a write took, until one of them changes.
  // Writing a chat hands its texts over whole, instead of a piece per chunk made on the app's
  // thread at every save (a list as large as the chat's chunks, in fresh pages each time).
  std::shared_ptr<Chunks> chunks_;
  std::unordered_map<PersistentIdentifier, QUuid> ids_;
};

// A piece of a file's text with what keeps it alive (nothing for a text of static storage): a
// writer on another thread copies it while the main thread goes on changing its own lists.
struct SharedText {
  std::shared_ptr<const void> owner;
  std::string_view text;
  // Set for a chat's message texts taken whole (`text` is then empty): the owner keeps these
  // chunks, which nothing changes while they are shared; the piece is their texts joined by
  // commas.
  const MessageTexts::Chunks* chunks = nullptr;

  // Takes nothing; returns the piece's length. Never throws.
  std::size_t size() const noexcept {
    return chunks ? MessageTexts::joinedSize(*chunks) : text.size();
  }
  // Takes a target; appends the piece's text. Never throws beyond allocation.
  void appendTo(std::string& out) const {
    if (chunks) {
      MessageTexts::appendJoined(*chunks, out);
    } else {
      out.append(text);
    }
  }
};

}  // namespace ruvo
