#pragma once

// The fixed epoch computed by group-crosscheck.mjs with the @noble packages.
#include <fstream>
#include <sstream>

#include "crypto/Hex.hpp"
#include "groups/GroupTestSupport.hpp"
#include "protocol/WireCoding.hpp"

namespace ruvo::test {

inline const wire::Json& groupVectors() {
  static const wire::Json vectors = [] {
    std::ifstream file(RUVO_SOURCE_DIR "/tests/groups/group-vectors.json");
    std::stringstream text;
    text << file.rdbuf();
    return wire::parse(text.str());
  }();
  return vectors;
}

inline Bytes hexField(const wire::Json& object, const char* key) {
  return bytesFromHex(object.at(key).get<std::string>()).value();
}

inline QUuid vectorGroupID() {
  return *wire::uuidFromText(groupVectors().at("groupID").get<std::string>());
}

// The three people of the vectors, with both of their seeds.
inline std::vector<Person> vectorPeople() {
  std::vector<Person> people;
  for (const wire::Json& m : groupVectors().at("members")) {
    people.push_back(Person{*wire::uuidFromText(m.at("id").get<std::string>()),
                            m.at("name").get<std::string>(), hexField(m, "signingSeed"),
                            hexField(m, "postQuantumSeed")});
  }
  return people;
}

// The vectors' epoch; with `postQuantum` every member lists its key hash and envelopes are padded.
inline GroupEpoch vectorEpoch(bool postQuantum) {
  const wire::Json& v = groupVectors();
  GroupEpoch epoch{
      v.at("number").get<std::uint32_t>(), hexField(v, "secret"), {}, {testRelay}, std::nullopt};
  if (postQuantum) epoch.shaped = true;
  for (const Person& p : vectorPeople()) {
    GroupMember member = p.member();
    if (!postQuantum) member.postQuantumKeyHash.reset();
    epoch.members.push_back(member);
  }
  return epoch;
}

}  // namespace ruvo::test
