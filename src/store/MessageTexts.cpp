#include "store/MessageTexts.hpp"

#include <algorithm>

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
  out.chunks_.reserve(entries.size() / filledChunk + 1);
  for (std::size_t from = 0; from < keys.size(); from += filledChunk) {
    out.chunks_.push_back(makeChunk(keys, texts, from, std::min(keys.size(), from + filledChunk)));
  }
  return out;
}

std::size_t MessageTexts::joinedSize() const noexcept {
  std::size_t size = 0;
  for (const ChunkPointer& chunk : chunks_) size += chunk->text.size();
  return chunks_.empty() ? 0 : size + chunks_.size() - 1;
}

void MessageTexts::appendJoined(std::string& out) const {
  for (std::size_t i = 0; i < chunks_.size(); ++i) {
    if (i > 0) out.push_back(',');
    out.append(chunks_[i]->text);
  }
}

void MessageTexts::appendPieces(std::vector<SharedText>& out) const {
  static constexpr std::string_view comma = ",";
  for (std::size_t i = 0; i < chunks_.size(); ++i) {
    if (i > 0) out.push_back(SharedText{nullptr, comma});
    out.push_back(SharedText{chunks_[i], chunks_[i]->text});
  }
}

std::size_t MessageTexts::chunkFor(const Key& key) const {
  // The first chunk whose last key is not before the key; past every chunk, the last one.
  const auto found = std::partition_point(
      chunks_.begin(), chunks_.end(),
      [&](const ChunkPointer& chunk) { return before(chunk->keys.back(), key); });
  const auto position = static_cast<std::size_t>(found - chunks_.begin());
  return std::min(position, chunks_.size() - 1);
}

void MessageTexts::replaceChunk(std::size_t position, const std::vector<Key>& keys,
                                const std::vector<std::string_view>& texts) {
  const auto at = chunks_.begin() + static_cast<std::ptrdiff_t>(position);
  if (keys.empty()) {
    chunks_.erase(at);
  } else if (keys.size() > largestChunk) {
    const std::size_t half = keys.size() / 2;
    ChunkPointer first = makeChunk(keys, texts, 0, half);
    ChunkPointer second = makeChunk(keys, texts, half, keys.size());
    *at = std::move(first);
    chunks_.insert(at + 1, std::move(second));
  } else {
    *at = makeChunk(keys, texts, 0, keys.size());
  }
}

void MessageTexts::insert(const Key& key, std::string_view text) {
  if (chunks_.empty()) {
    chunks_.push_back(makeChunk({key}, {text}, 0, 1));
    return;
  }
  const std::size_t position = chunkFor(key);
  // Held while the new chunk is made from its texts.
  const ChunkPointer old = chunks_[position];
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
  if (chunks_.empty()) return;
  const std::size_t position = chunkFor(key);
  const ChunkPointer old = chunks_[position];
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
