#include "store/MessageTexts.hpp"

#include <algorithm>
#include <atomic>

#include "store/StoreRecords.hpp"

namespace ruvo {

namespace {

// Chunks made from a whole list are half full, so that most insertions rebuild one chunk
// without splitting it.
constexpr std::size_t filledChunk = MessageTexts::largestChunk / 2;

}  // namespace

std::string_view MessageTexts::Chunk::at(std::size_t index) const {
  const std::size_t begin = index == 0 ? 0 : ends[index - 1] + 1;
  return std::string_view(text).substr(begin, ends[index] - begin);
}

bool MessageTexts::before(const Key& a, const Key& b) noexcept {
  if (uuidTextLess(a.id, b.id)) return true;
  if (uuidTextLess(b.id, a.id)) return false;
  return a.identifier < b.identifier;
}

MessageTexts::ChunkPointer MessageTexts::makeChunk(const std::vector<Key>& keys,
                                                   const std::vector<std::string_view>& texts,
                                                   std::size_t from, std::size_t to) {
  auto chunk = std::make_shared<Chunk>();
  std::size_t size = to - from;
  for (std::size_t i = from; i < to; ++i) size += texts[i].size();
  chunk->text.reserve(size);
  chunk->keys.assign(keys.begin() + static_cast<std::ptrdiff_t>(from),
                     keys.begin() + static_cast<std::ptrdiff_t>(to));
  chunk->ends.reserve(to - from);
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) chunk->text.push_back(',');
    chunk->text.append(texts[i]);
    chunk->ends.push_back(chunk->text.size());
  }
  return chunk;
}

MessageTexts MessageTexts::fromEntries(std::vector<Entry> entries) {
  MessageTexts out;
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return before(Key{a.id, a.identifier}, Key{b.id, b.identifier});
  });
  std::vector<Key> keys;
  std::vector<std::string_view> texts;
  keys.reserve(entries.size());
  texts.reserve(entries.size());
  out.ids_.reserve(entries.size());
  for (const Entry& entry : entries) {
    keys.push_back(Key{entry.id, entry.identifier});
    texts.push_back(entry.text);
    out.ids_.emplace(entry.identifier, entry.id);
  }
  keepRoomToGrow(out.ids_);
  Chunks& chunks = out.ownChunks();
  chunks.reserve(entries.size() / filledChunk + 1);
  for (std::size_t from = 0; from < keys.size(); from += filledChunk) {
    chunks.push_back(makeChunk(keys, texts, from, std::min(keys.size(), from + filledChunk)));
  }
  return out;
}

const MessageTexts::Chunks& MessageTexts::chunks() const noexcept {
  static const Chunks none;
  return chunks_ ? *chunks_ : none;
}

MessageTexts::Chunks& MessageTexts::ownChunks() {
  if (!chunks_) {
    chunks_ = std::make_shared<Chunks>();
  } else if (chunks_.use_count() > 1) {
    chunks_ = std::make_shared<Chunks>(*chunks_);
  } else {
    // The last other holder may have let go on the writer's thread: what it read there comes
    // before what is changed here.
    std::atomic_thread_fence(std::memory_order_acquire);
  }
  return *chunks_;
}

std::size_t MessageTexts::joinedSize(const Chunks& chunks) noexcept {
  std::size_t size = 0;
  for (const ChunkPointer& chunk : chunks) size += chunk->text.size();
  return chunks.empty() ? 0 : size + chunks.size() - 1;
}

void MessageTexts::appendJoined(const Chunks& chunks, std::string& out) {
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (i > 0) out.push_back(',');
    out.append(chunks[i]->text);
  }
}

std::size_t MessageTexts::joinedSize() const noexcept { return joinedSize(chunks()); }

void MessageTexts::appendJoined(std::string& out) const { appendJoined(chunks(), out); }

void MessageTexts::appendPieces(std::vector<SharedText>& out) const {
  if (!chunks_) return;
  out.push_back(SharedText{chunks_, {}, chunks_.get()});
}

std::size_t MessageTexts::chunkFor(const Key& key) const {
  // The first chunk whose last key is not before the key; past every chunk, the last one.
  const Chunks& chunks = this->chunks();
  const auto found = std::partition_point(
      chunks.begin(), chunks.end(),
      [&](const ChunkPointer& chunk) { return before(chunk->keys.back(), key); });
  const auto position = static_cast<std::size_t>(found - chunks.begin());
  return std::min(position, chunks.size() - 1);
}

void MessageTexts::replaceChunk(std::size_t position, const std::vector<Key>& keys,
                                const std::vector<std::string_view>& texts) {
  Chunks& chunks = ownChunks();
  const auto at = chunks.begin() + static_cast<std::ptrdiff_t>(position);
  if (keys.empty()) {
    chunks.erase(at);
  } else if (keys.size() > largestChunk) {
    const std::size_t half = keys.size() / 2;
    ChunkPointer first = makeChunk(keys, texts, 0, half);
    ChunkPointer second = makeChunk(keys, texts, half, keys.size());
    *at = std::move(first);
    chunks.insert(at + 1, std::move(second));
  } else {
    *at = makeChunk(keys, texts, 0, keys.size());
  }
}

void MessageTexts::insert(const Key& key, std::string_view text) {
  if (chunks().empty()) {
    ownChunks().push_back(makeChunk({key}, {text}, 0, 1));
    return;
  }
  const std::size_t position = chunkFor(key);
  // Held while the new chunk is made from its texts.
  const ChunkPointer old = chunks()[position];
  const auto place = static_cast<std::size_t>(
      std::partition_point(old->keys.begin(), old->keys.end(),
                           [&](const Key& each) { return before(each, key); }) -
      old->keys.begin());
  std::vector<Key> keys;
  std::vector<std::string_view> texts;
  keys.reserve(old->keys.size() + 1);
  texts.reserve(old->keys.size() + 1);
  for (std::size_t i = 0; i <= old->keys.size(); ++i) {
    if (i == place) {
      keys.push_back(key);
      texts.push_back(text);
    }
    if (i < old->keys.size()) {
      keys.push_back(old->keys[i]);
      texts.push_back(old->at(i));
    }
  }
  replaceChunk(position, keys, texts);
}

void MessageTexts::remove(const Key& key) {
  if (chunks().empty()) return;
  const std::size_t position = chunkFor(key);
  const ChunkPointer old = chunks()[position];
  std::vector<Key> keys;
  std::vector<std::string_view> texts;
  keys.reserve(old->keys.size());
  texts.reserve(old->keys.size());
  for (std::size_t i = 0; i < old->keys.size(); ++i) {
    if (old->keys[i].identifier == key.identifier) continue;
    keys.push_back(old->keys[i]);
    texts.push_back(old->at(i));
  }
  replaceChunk(position, keys, texts);
}

void MessageTexts::put(const PersistentIdentifier& identifier, const QUuid& id,
                       std::string_view text) {
  const auto known = ids_.find(identifier);
  if (known != ids_.end()) {
    // A changed text or id: out of its old place first (a replaced text may differ in length,
    // so its chunk is rebuilt either way).
    remove(Key{known->second, identifier});
    known->second = id;
  } else {
    ids_.emplace(identifier, id);
  }
  insert(Key{id, identifier}, text);
}

bool MessageTexts::erase(const PersistentIdentifier& identifier) {
  const auto known = ids_.find(identifier);
  if (known == ids_.end()) return false;
  remove(Key{known->second, identifier});
  ids_.erase(known);
  return true;
}

}  // namespace ruvo
