#include <gtest/gtest.h>

#include <map>
#include <random>

#include "StoreTestSupport.hpp"
#include "store/MessageTexts.hpp"

namespace ruvo::test {
namespace {

// What the texts must read as: every text in the files' order (id text, then identifier),
// joined by commas.
std::string joinedInOrder(
    const std::map<PersistentIdentifier, std::pair<QUuid, std::string>>& held) {
  std::vector<std::pair<PersistentIdentifier, std::pair<QUuid, std::string>>> entries(held.begin(),
                                                                                      held.end());
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    if (a.second.first != b.second.first) return uuidTextLess(a.second.first, b.second.first);
    return a.first < b.first;
  });
  std::string out;
  for (const auto& entry : entries) {
    if (!out.empty()) out.push_back(',');
    out += entry.second.second;
  }
  return out;
}

std::string joined(const MessageTexts& texts) {
  std::string out;
  texts.appendJoined(out);
  EXPECT_EQ(out.size(), texts.joinedSize());
  return out;
}

// What a writer copies from the pieces it took.
std::string joined(const std::vector<SharedText>& pieces) {
  std::string out;
  std::size_t size = 0;
  for (const SharedText& piece : pieces) {
    piece.appendTo(out);
    size += piece.size();
  }
  EXPECT_EQ(out.size(), size);
  return out;
}

// A seeded run of additions, replacements (some moving a text to another id, some sharing an id
// with another message), removals and removals of what is not there, long enough to split
// chunks and to empty some: after each step the texts read as a fresh sort of what is held, and
// a copy, and the pieces a write took, taken earlier still read as they did.
TEST(MessageTexts, EveryChangeKeepsTheFilesOrderAndCopiesKeepTheirs) {
  std::mt19937 random(7301);
  MessageTexts texts;
  std::map<PersistentIdentifier, std::pair<QUuid, std::string>> held;
  std::vector<QUuid> ids;
  std::uint64_t nextSerial = 1;
  const auto someIdentifier = [&] {
    return PersistentIdentifier{Entity::chatMessage, 1 + random() % (nextSerial + 3)};
  };
  for (int step = 0; step < 3000; ++step) {
    const int action = step < 600 ? 0 : static_cast<int>(random() % 4);
    if (action <= 1) {
      const PersistentIdentifier identifier =
          action == 0 ? PersistentIdentifier{Entity::chatMessage, nextSerial++} : someIdentifier();
      QUuid id;
      if (!ids.empty() && random() % 8 == 0) {
        id = ids[random() % ids.size()];  // shared with another message
      } else {
        id = idInShard(static_cast<std::uint8_t>(random()), static_cast<std::uint32_t>(step));
        ids.push_back(id);
      }
      const std::string text =
          "{\"n\":" + std::to_string(step) + std::string(random() % 40, 'x') + "}";
      texts.put(identifier, id, text);
      held[identifier] = {id, text};
    } else {
      const PersistentIdentifier identifier = someIdentifier();
      EXPECT_EQ(texts.erase(identifier), held.erase(identifier) > 0);
    }
    ASSERT_EQ(texts.size(), held.size());
    if (step % 97 == 0 || step == 2999) {
      const MessageTexts copy = texts;
      const std::string before = joined(copy);
      ASSERT_EQ(before, joinedInOrder(held)) << "at step " << step;
      std::vector<SharedText> taken;
      texts.appendPieces(taken);
      EXPECT_EQ(joined(taken), before);
      texts.put(PersistentIdentifier{Entity::chatMessage, nextSerial++}, QUuid::createUuid(), "{}");
      texts.erase(held.begin()->first);
      EXPECT_EQ(joined(copy), before);
      EXPECT_EQ(joined(taken), before);
      texts = copy;
    }
  }

  // Made whole from the same entries in another order, the texts read the same.
  std::vector<MessageTexts::Entry> entries;
  for (const auto& [identifier, value] : held)
    entries.push_back(MessageTexts::Entry{identifier, value.first, value.second});
  std::shuffle(entries.begin(), entries.end(), random);
  EXPECT_EQ(joined(MessageTexts::fromEntries(std::move(entries))), joinedInOrder(held));
  EXPECT_EQ(joined(MessageTexts{}), "");
}

}  // namespace
}  // namespace ruvo::test
