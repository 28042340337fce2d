// Group envelopes against an independent model on the @noble packages (group-crosscheck.mjs):
// envelopes sealed there open here, and envelopes sealed here open and verify there.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include "crypto/Hex.hpp"
#include "groups/GroupSession.hpp"
#include "groups/GroupVectors.hpp"

namespace ruvo {
namespace {

using test::groupVectors;
using test::hexField;

// Takes the request; returns the script's answer, or nothing when Node or the packages are absent.
std::optional<wire::Json> runCheck(const wire::Json& request) {
  const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
  const QString root = QStringLiteral(RUVO_SOURCE_DIR);
  if (node.isEmpty() || !QFileInfo::exists(root + "/tests/node/node_modules/@noble/post-quantum")) {
    return std::nullopt;
  }
  QProcess process;
  process.start(node, {root + "/tests/groups/group-crosscheck.mjs", QStringLiteral("check")});
  if (!process.waitForStarted(30000)) return std::nullopt;
  const std::string text = wire::dump(request);
  process.write(text.data(), static_cast<qint64>(text.size()));
  process.closeWriteChannel();
  process.waitForFinished(120000);
  EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  const QByteArray out = process.readAllStandardOutput();
  return wire::parse(std::string_view(out.constData(), static_cast<std::size_t>(out.size())));
}

TEST(GroupCrossCheck, EnvelopesSealedWithNobleOpenHere) {
  const std::vector<test::Person> people = test::vectorPeople();
  for (const auto& [name, v] : groupVectors().at("envelopes").items()) {
    const bool postQuantum = v.at("postQuantum").get<bool>();
    GroupSession reader =
        test::sessionFor(test::vectorGroupID(), people[0], test::vectorEpoch(postQuantum));
    const std::size_t sender = v.at("sender").get<std::size_t>();
    const GroupSession::Address address{reader.current.number, people[sender].id,
                                        v.at("index").get<std::uint32_t>()};
    const GroupSession::Opened opened =
        reader.open(hexField(v, "envelope"), address, v.at("mailbox").get<std::string>());
    EXPECT_EQ(opened.plaintext, hexField(v, "message")) << name;
    EXPECT_EQ(opened.messageKey, hexField(v, "messageKey")) << name;
    EXPECT_EQ(opened.sender, people[sender].id);
  }
}

TEST(GroupCrossCheck, EnvelopesSealedHereVerifyWithNoble) {
  const std::vector<test::Person> people = test::vectorPeople();
  wire::Json request = {{"envelopes", wire::Json::array()}};
  std::vector<Bytes> messages;
  for (const bool postQuantum : {false, true}) {
    // Person B seals, at its index 0 and 1, in the vectors' epoch.
    GroupSession sender =
        test::sessionFor(test::vectorGroupID(), people[1], test::vectorEpoch(postQuantum));
    for (std::uint32_t index = 0; index < 2; ++index) {
      messages.push_back(test::bytesOf("from ruvo " + std::to_string(index)));
      const GroupSession::Sealed sealed = sender.seal(messages.back());
      request["envelopes"].push_back({{"vector", postQuantum ? "paddedPostQuantum" : "plain"},
                                      {"sender", 1},
                                      {"index", index},
                                      {"mailbox", sealed.mailbox},
                                      {"messageKey", hexString(sealed.messageKey)},
                                      {"envelope", hexString(sealed.envelope)}});
    }
  }
  const std::optional<wire::Json> answer = runCheck(request);
  if (!answer) GTEST_SKIP() << "node or the @noble packages are not installed";
  const wire::Json& results = answer->at("results");
  ASSERT_EQ(results.size(), messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    EXPECT_TRUE(results[i].at("ok").get<bool>()) << i << ": " << results[i].value("why", "");
    EXPECT_EQ(results[i].value("message", ""), hexString(messages[i])) << i;
  }
}

}  // namespace
}  // namespace ruvo
