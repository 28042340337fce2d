// Our events against the pinned nostr-tools package: ours verify there, theirs verify here, on
// content that stresses the hand-built serialization.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include "crypto/Hex.hpp"
#include "crypto/SchnorrKey.hpp"
#include "protocol/NostrEvent.hpp"

namespace ruvo {
namespace {

using wire::Json;

struct Template {
  std::int64_t createdAt;
  std::int64_t kind;
  NostrEvent::Tags tags;
  std::string content;
  // JSON.stringify writes control characters other than the seven short escapes as \u00XX;
  // NIP-01, and this system, copy them as they are. Ids of such content differ by design.
  bool sameSerialization = true;
};

std::vector<Template> adversarialTemplates() {
  const std::string hex(64, 'a');
  return {
      {1700000000, 1059, {{"p", hex}, {"expiration", "1700086400"}}, "plain"},
      {0, 0, {}, ""},
      {-1, 5, {{}}, "negative time, empty tag"},
      {9007199254740991, 65535, {{"e"}, {"", ""}}, "largest exact JS integer"},
      {4102444800, 30078, {{"d", "ruvo-servers-2"}}, "quote \" backslash \\ slash / end"},
      {1, 22242, {{"t", "\"\\\n\t"}}, "\b\t\n\f\r all seven short escapes \"\\"},
      {2,
       24242,
       {{"x", "caf\xc3\xa9"}, {"\xe4\xb8\xad\xe6\x96\x87", "\xf0\x9f\x98\x80"}},
       "non-ASCII: \xc3\xa9 e\xcc\x81 \xe4\xb8\xad \xf0\x9f\x98\x80 \xe2\x80\xa8 \xe2\x80\xa9"},
      {3, 1059, {}, "DEL \x7f and a JSON look-alike [0,\"x\",1]"},
      {4, 1059, {{"p", "\x01"}}, "ctrl \x01 and \x1f", false},
      {5, 1059, {}, std::string("nul \0 inside", 12), false},
  };
}

std::optional<Json> runNode(const Json& input) {
  const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
  const QString root = QStringLiteral(RUVO_SOURCE_DIR);
  if (node.isEmpty() || !QFileInfo::exists(root + "/tests/node/node_modules/nostr-tools")) {
    return std::nullopt;
  }
  QProcess process;
  process.start(node, {root + "/tests/protocol/nostr-crosscheck.mjs"});
  if (!process.waitForStarted(30000)) return std::nullopt;
  const std::string text = wire::dump(input);
  process.write(text.data(), static_cast<qint64>(text.size()));
  process.closeWriteChannel();
  process.waitForFinished(60000);
  const QByteArray out = process.readAllStandardOutput();
  EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  return Json::parse(out.begin(), out.end());
}

TEST(NostrCrossCheck, EventsAgreeWithNostrToolsBothWays) {
  const Bytes secret(32, 0x42);
  const SchnorrKey key = SchnorrKey::fromSecret(secret);
  const std::vector<Template> templates = adversarialTemplates();

  Json ours = Json::array();
  Json theirTemplates = Json::array();
  std::vector<NostrEvent> ourEvents;
  for (const Template& t : templates) {
    ourEvents.push_back(NostrEvent::sign(key, t.createdAt, t.kind, t.tags, t.content));
    ours.push_back(ourEvents.back().toJson());
    theirTemplates.push_back(
        {{"created_at", t.createdAt}, {"kind", t.kind}, {"tags", t.tags}, {"content", t.content}});
  }
  const std::optional<Json> result =
      runNode({{"secretKey", hexString(secret)}, {"events", ours}, {"templates", theirTemplates}});
  if (!result) GTEST_SKIP() << "node or the pinned nostr-tools package is not installed";

  ASSERT_EQ(result->at("checked").size(), templates.size());
  ASSERT_EQ(result->at("made").size(), templates.size());
  for (std::size_t i = 0; i < templates.size(); ++i) {
    SCOPED_TRACE(templates[i].content);
    const NostrEvent& ourEvent = ourEvents[i];
    const Json& checked = result->at("checked")[i];
    const NostrEvent theirs = NostrEvent::fromJson(result->at("made")[i]);
    EXPECT_EQ(theirs.pubkey, ourEvent.pubkey);
    EXPECT_EQ(theirs.tags, templates[i].tags);
    EXPECT_EQ(theirs.content, templates[i].content);
    const bool same = templates[i].sameSerialization;
    EXPECT_EQ(checked.at("serialized").get<std::string>() ==
                  NostrEvent::serialize(ourEvent.pubkey, ourEvent.created_at, ourEvent.kind,
                                        ourEvent.tags, ourEvent.content),
              same);
    EXPECT_EQ(checked.at("hash").get<std::string>() == ourEvent.id, same);
    EXPECT_EQ(checked.at("valid").get<bool>(), same);  // ours verify there
    EXPECT_EQ(theirs.verify(), same);                  // theirs verify here
    EXPECT_EQ(theirs.id == ourEvent.id, same);
  }
}

}  // namespace
}  // namespace ruvo
