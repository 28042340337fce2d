// A member's safety code against vectors computed by member-code-vectors.mjs on node:crypto.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "crypto/Hex.hpp"
#include "groups/GroupMemberCode.hpp"
#include "protocol/WireCoding.hpp"

namespace ruvo {
namespace {

struct CodeVector {
  std::string label;
  QUuid groupID;
  GroupMember member;
  std::string code;
};

std::vector<CodeVector> codeVectors() {
  std::ifstream file(RUVO_SOURCE_DIR "/tests/groups/member-code-vectors.json");
  std::stringstream text;
  text << file.rdbuf();
  const wire::Json parsed = wire::parse(text.str());
  std::vector<CodeVector> vectors;
  for (const wire::Json& v : parsed.at("vectors")) {
    GroupMember member{*wire::uuidFromText(v.at("memberID").get<std::string>()), "Ana",
                       bytesFromHex(v.at("signingKey").get<std::string>()).value(), std::nullopt};
    if (!v.at("postQuantumKeyHash").is_null()) {
      member.postQuantumKeyHash =
          bytesFromHex(v.at("postQuantumKeyHash").get<std::string>()).value();
    }
    vectors.push_back({v.at("label").get<std::string>(),
                       *wire::uuidFromText(v.at("groupID").get<std::string>()), member,
                       v.at("code").get<std::string>()});
  }
  return vectors;
}

// The vectors hold the cases that matter: the plain member, the same member with a key hash and
// in another group (each a different code), another member, and a slice that needs its zeros.
TEST(GroupMemberCode, MatchesTheIndependentVectors) {
  const auto vectors = codeVectors();
  ASSERT_EQ(vectors.size(), 5u);
  std::set<std::string> seen;
  for (const CodeVector& v : vectors) {
    const std::string code = safetyCode(v.member, v.groupID);
    EXPECT_EQ(code, v.code) << v.label;
    EXPECT_EQ(safetyCode(v.member, v.groupID), code) << v.label;  // no state between calls
    seen.insert(code);
    ASSERT_EQ(code.size(), 35u) << v.label;
    for (std::size_t i = 0; i < code.size(); ++i) {
      // Blanks at 6, 12, 18, 24 and 30 counting from 1; digits everywhere else.
      if ((i + 1) % 6 == 0) {
        EXPECT_EQ(code[i], ' ') << v.label << " at " << i;
      } else {
        EXPECT_TRUE(code[i] >= '0' && code[i] <= '9') << v.label << " at " << i;
      }
    }
  }
  EXPECT_EQ(seen.size(), vectors.size()) << "every vector has its own code";
  EXPECT_NE(vectors.back().code.find("00042"), std::string::npos);
}

TEST(GroupMemberCode, TheNameTakesNoPart) {
  CodeVector v = codeVectors().front();
  const std::string code = safetyCode(v.member, v.groupID);
  v.member.name = "Someone else";
  EXPECT_EQ(safetyCode(v.member, v.groupID), code);
}

}  // namespace
}  // namespace ruvo
