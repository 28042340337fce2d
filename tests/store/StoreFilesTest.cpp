/*
 * Pins down how EncryptedStore turns payloads into padded, encrypted files and back, from the
 * padding function up to a whole store of 17 files. A payload gets a 4-byte length in front and
 * zeros behind it, is sealed together with a label and the file's base name, and is stored after a
 * 4-byte magic. The shared fixture can write a file the regular way or place raw bytes, and the
 * tests then read it back. They compare exact sizes, bytes and error texts, so a change of the
 * format shows up here.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <filesystem>

#include "StoreTestSupport.hpp"
#include "crypto/CryptoError.hpp"
#include "crypto/JsonCoding.hpp"
#include "store/Padme.hpp"
#include "store/StoreFileError.hpp"

namespace ruvo::test {
namespace {

namespace fs = std::filesystem;
using platform::PlatformCryptoError;

TEST(Padme, RoundsUpWithTheFloorOf256) {
  // The step grows with the length: 257 goes up to the next multiple of 16, which is 272, while
  // 4097 goes to the next multiple of 256, which is 4352. The last case lies above 32 bits and
  // would fail if the calculation were done in 32-bit integers.
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {
      {0, 256},       {256, 256},     {257, 272},         {4097, 4352},
      {5004, 5120},   {65540, 67584}, {1000004, 1015808}, {4096, 4096},
      {(1ull << 32) + 4, (1ull << 32) + (1ull << 26)},
  };
  for (const auto& [length, padded] : cases) EXPECT_EQ(padme(length), padded) << length;
}

class StoreFiles : public ::testing::Test {
 protected:
  StoreFolder folder;
  // Declared after folder because members are initialised in this order. It is the root, so files
  // written by the fixture lie outside folder.store().
  fs::path dir = folder.root();
  platform::SymmetricKey key = storeKey();

  void write(const std::string& payload, const std::string& base = "shard-00") {
    EncryptedStore::sealAndWrite(viewOf(payload), base, dir, key);
  }
  // The file has to exist, since the optional is dereferenced unchecked.
  Bytes fileBytes(const std::string& base = "shard-00") {
    return *readFileIfPresent(dir / (base + ".box"));
  }
  // Places bytes as they are, without sealing, so that a test can put down a damaged or handmade
  // file.
  void putFile(const Bytes& bytes, const std::string& base = "shard-00") {
    writeFileAtomically(dir / (base + ".box"), bytes);
  }
};

TEST_F(StoreFiles, FileSizeFollowsThePaddingTable) {
  // A file is 32 bytes longer than its padded plaintext: 4 of magic, 12 of nonce and 16 of tag.
  // With the 4-byte length, 4092 bytes make exactly 4096 and a file of 4128, while 4093 make 4097,
  // are padded to 4352 and give 4384. The empty payload also gives 4128, so files have a floor of
  // 4096, higher than padme's own 256.
  const std::pair<std::size_t, std::size_t> cases[] = {
      {0, 4128},          {33, 4128},         {4092, 4128},       {4093, 4384},
      {5000, 5152},       {65536, 67616},     {1000000, 1015840},
  };
  for (const auto& [length, fileSize] : cases) {
    const std::string payload(length, 'x');
    write(payload);
    EXPECT_EQ(fs::file_size(dir / "shard-00.box"), fileSize) << length;
    EXPECT_EQ(EncryptedStore::readPayload("shard-00", dir, key), payload);
  }
}

TEST_F(StoreFiles, LayoutIsMagicThenBoxOverTheLabelAndBaseName) {
  write("{\"v\":1}", "state");
  const Bytes file = fileBytes("state");
  ASSERT_EQ(Bytes(file.begin(), file.begin() + 4), bytesOf("TVS1"));
  // The label is spelled out here instead of taken from fileAAD(), so a change to it cannot go
  // unnoticed: files sealed under the old label would no longer open.
  const Bytes plain = platform::ChaChaPoly::open(ByteView(file).subspan(4), key.bytes(),
                                                 bytesOf("Tavelo/store/1/state"));
  ASSERT_EQ(plain.size(), 4096u);
  // The length is big-endian and counts the payload alone: 7 for {"v":1}. With its 4 bytes the
  // content ends at 11, and the rest up to 4096 is padding.
  EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 11), (Bytes{0, 0, 0, 7, '{', '"', 'v', '"', ':', '1', '}'}));
  EXPECT_TRUE(std::all_of(plain.begin() + 11, plain.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST_F(StoreFiles, EveryWriteUsesAFreshNonce) {
  write("{}");
  const Bytes first = fileBytes();
  write("{}");
  // Payload, key and name are the same, so only the nonce can make the files differ.
  // ChaCha20-Poly1305 loses its secrecy when a nonce is used twice under one key.
  EXPECT_NE(first, fileBytes());
  EXPECT_EQ(EncryptedStore::readPayload("shard-00", dir, key), "{}");
}

// Takes an error of reading a store file; checks that it names the file and its damage, in its
// text too.
void expectNamed(const std::exception& error, const std::string& fileName,
                 StoreFileError::Damage damage, const std::string& text) {
  // The callers catch the error by its own type, such as CryptoError. This cast checks that the
  // same object is a StoreFileError as well, so a handler for either type can learn which file is
  // damaged.
  const auto* named = dynamic_cast<const StoreFileError*>(&error);
  ASSERT_NE(named, nullptr) << error.what();
  EXPECT_EQ(named->fileName(), fileName);
  EXPECT_EQ(named->damage(), damage);
  EXPECT_EQ(std::string(error.what()), text);
}

// Each case breaks one step of reading; the error is that step's, in the order of the steps, and
// names the file and the kind of damage.
TEST_F(StoreFiles, ReadErrorsComeInTheOrderOfTheSteps) {
  using Damage = StoreFileError::Damage;
  enum class Expect { fileSystem, malformed, parameterSize, authentication };
  // Seals any plaintext correctly but adds neither length nor padding. Such a file passes
  // decryption, which is the only way to reach the checks of the length behind it.
  const auto sealed = [&](const Bytes& plain, const std::string& base = "shard-00") {
    Bytes file = bytesOf("TVS1");
    const Bytes box = platform::ChaChaPoly::seal(plain, key.bytes(), EncryptedStore::fileAAD(base));
    file.insert(file.end(), box.begin(), box.end());
    return file;
  };
  write("{\"v\":1}");
  const Bytes good = fileBytes();
  Bytes flipped = good;
  // Byte 100 lies behind the magic and the nonce, inside the ciphertext, so the header is accepted
  // and the tag check has to catch the change.
  flipped[100] ^= 1;
  Bytes wrongMagic = good;
  wrongMagic[3] = '2';
  struct Case {
    const char* name;
    // No value means that the file is missing, while empty Bytes mean a file of zero length. The
    // two give different errors.
    std::optional<Bytes> file;
    Expect expect;
    Damage damage;
    const char* text;
  };
  const char* truncated = "shard-00.box is truncated";
  // Three bytes are too few for the magic. From 4 to 31 bytes the box is too short, since 4 + 12 +
  // 16 = 32 is the least. In the last two cases decryption succeeds, but the plaintext has 3 bytes
  // where the length needs 4, or announces 5 bytes when 4 follow.
  const Case cases[] = {
      {"missing", std::nullopt, Expect::fileSystem, Damage::unreadable,
       "shard-00.box cannot be read: No such file or directory"},
      {"empty", Bytes{}, Expect::malformed, Damage::truncated, truncated},
      {"short magic", bytesOf("TVS"), Expect::malformed, Damage::truncated, truncated},
      {"wrong magic", wrongMagic, Expect::malformed, Damage::badHeader,
       "shard-00.box has a bad header"},
      {"only magic", bytesOf("TVS1"), Expect::parameterSize, Damage::truncated, truncated},
      {"31 bytes",
       [] {
         Bytes b = bytesOf("TVS1");
         b.resize(31, 7);
         return b;
       }(),
       Expect::parameterSize, Damage::truncated, truncated},
      {"changed byte", flipped, Expect::authentication, Damage::undecryptable,
       "shard-00.box cannot be decrypted: wrong key or damaged"},
      {"no length", sealed(Bytes{0, 0, 1}), Expect::malformed, Damage::truncated, truncated},
      {"length beyond", sealed(Bytes{0, 0, 0, 5, 'a', 'b', 'c', 'd'}), Expect::malformed,
       Damage::truncated, truncated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the file of the previous case, so that the missing case really finds none. Removing a
    // file that does not exist is no error here.
    fs::remove(dir / "shard-00.box");
    if (c.file) putFile(*c.file);
    try {
      EncryptedStore::readPayload("shard-00", dir, key);
      ADD_FAILURE() << "read succeeded";
    } catch (const fs::filesystem_error& e) {
      EXPECT_EQ(c.expect, Expect::fileSystem);
      EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
      expectNamed(e, "shard-00.box", c.damage, c.text);
    } catch (const CryptoError& e) {
      EXPECT_EQ(c.expect, Expect::malformed);
      EXPECT_EQ(e.errorCase(), CryptoError::Case::malformed);
      expectNamed(e, "shard-00.box", c.damage, c.text);
    } catch (const PlatformCryptoError& e) {
      EXPECT_EQ(c.expect, e.kind() == PlatformCryptoError::Kind::invalidParameter
                              ? Expect::parameterSize
                              : Expect::authentication);
      // The mapping above takes every kind but invalidParameter for an authentication failure, so
      // a third kind has to be ruled out separately.
      EXPECT_TRUE(e.kind() == PlatformCryptoError::Kind::invalidParameter ||
                  e.kind() == PlatformCryptoError::Kind::authenticationFailure);
      expectNamed(e, "shard-00.box", c.damage, c.text);
    }
  }
  // A folder where the file should be: the system's error, with the file's name.
  fs::remove(dir / "shard-00.box");
  fs::create_directory(dir / "shard-00.box");
  try {
    EncryptedStore::readPayload("shard-00", dir, key);
    ADD_FAILURE() << "read succeeded";
  } catch (const fs::filesystem_error& e) {
    EXPECT_EQ(e.code(), std::errc::is_a_directory);
    expectNamed(e, "shard-00.box", Damage::unreadable,
                "shard-00.box cannot be read: Is a directory");
  }
  fs::remove(dir / "shard-00.box");
  // A length of zero with nothing behind it is valid. The reader gives back an empty payload and
  // does not insist on the padding a writer would add.
  putFile(sealed(Bytes{0, 0, 0, 0}));
  EXPECT_EQ(EncryptedStore::readPayload("shard-00", dir, key), "");
}

TEST_F(StoreFiles, AFileUnderAnotherNameOrKeyFailsAuthentication) {
  write(EncryptedStore::shardJSON({}, {}), "shard-01");
  // The base name is part of the authenticated data. Contents and key are intact here, yet the
  // copy fails under its new name, so store files cannot be exchanged for one another.
  for (const char* target : {"shard-02", "state"}) {
    fs::copy_file(dir / "shard-01.box", dir / (std::string(target) + ".box"),
                  fs::copy_options::overwrite_existing);
    try {
      EncryptedStore::readPayload(target, dir, key);
      ADD_FAILURE() << target;
    } catch (const PlatformCryptoError& e) {
      EXPECT_EQ(e.kind(), PlatformCryptoError::Kind::authenticationFailure) << target;
    }
  }
  EXPECT_THROW(EncryptedStore::readPayload("shard-01", dir, storeKey(0x01)), PlatformCryptoError);
}

TEST_F(StoreFiles, APayloadOf4GiBIsRefusedNotTruncated) {
  // Address space only: the pages are never touched, because the size is checked first.
  const std::size_t size = std::size_t{1} << 32;
  void* pages = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  try {
    EncryptedStore::sealAndWrite(ByteView(static_cast<const std::uint8_t*>(pages), size), "shard-00",
                                 dir, key);
    ADD_FAILURE() << "written";
  } catch (const CryptoError& e) {
    EXPECT_EQ(e.errorCase(), CryptoError::Case::messageTooLarge);
  }
  ::munmap(pages, size);
  EXPECT_FALSE(fs::exists(dir / "shard-00.box"));
}

// Large aligned bytes go to the disk past the page cache in whole blocks and their last part
// through it; what lands is the same whatever the address, size and the buffer's history.
TEST_F(StoreFiles, AReplacedFileHoldsExactlyItsBytesWrittenDirectOrNot) {
  constexpr std::size_t block = directWriteAlignment;
  // The first two sizes lie on either side of the limit for direct writes. The third is one byte
  // more than whole blocks, so its tail is as short as it can be.
  const std::size_t sizes[] = {directWriteMinimum - 1, directWriteMinimum, 3 * block * 64 + 1,
                               3 * 1024 * 1024 + 4095};
  Bytes storage(4 * 1024 * 1024 + 2 * block);
  const auto address = reinterpret_cast<std::uintptr_t>(storage.data());
  // The outer modulo covers a buffer that is aligned already. With a block of 4096, for example, a
  // remainder of 16 moves the start by 4080, and a remainder of 0 gives 4096 % 4096 = 0 instead of
  // skipping a whole block.
  std::uint8_t* const aligned = storage.data() + (block - address % block) % block;
  for (const std::size_t size : sizes) {
    for (const std::size_t offset : {std::size_t{0}, std::size_t{16}}) {
      for (std::size_t i = 0; i < size; ++i) {
        // The pattern depends on size and offset as well as on the position, so bytes left from an
        // earlier round would not match.
        aligned[offset + i] = static_cast<std::uint8_t>(i * 131 + size + offset);
      }
      const ByteView bytes(aligned + offset, size);
      writeFileAtomically(dir / "shard-00.box", bytes);
      EXPECT_EQ(fileBytes(), Bytes(bytes.begin(), bytes.end())) << size << " at +" << offset;
    }
  }
  for (const auto& entry : fs::directory_iterator(dir)) {
    // A name that yields a target belongs to a temporary file, and none may remain after the
    // replacements.
    EXPECT_FALSE(temporaryTargetName(entry.path().filename().string())) << entry.path();
  }
}

TEST_F(StoreFiles, AFileFilledFromPiecesReadsBackFromAnyBuffer) {
  std::vector<std::string> texts{"{\"v\":1,\"contacts\":[],\"groups\":[\"a\""};
  for (int i = 0; i < 1000; ++i) texts.push_back(",\"" + std::string(100 + i % 200, 'x') + "\"");
  texts.push_back("]}");
  std::vector<SharedText> pieces;
  std::string expected;
  for (const std::string& text : texts) {
    pieces.push_back(SharedText{nullptr, text});
    expected.append(text);
  }
  // The buffers are empty, too small, and larger than the joined text. The old q characters in the
  // last one must not show up in the payload.
  for (std::string buffer : {std::string(), std::string(10, 'q'), std::string(400000, 'q')}) {
    const std::size_t start = EncryptedStore::fillFromPieces(pieces, buffer);
    // The start is an offset into the buffer, chosen so that the address there is aligned,
    // whatever address the string itself has.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data() + start) % directWriteAlignment, 0u);
    // Sealing works inside the buffer, so the text in it is gone afterwards. The comparison
    // therefore uses the separate copy in expected.
    EncryptedStore::sealInPlaceAndWrite(buffer, start, "shard-00", dir, key);
    EXPECT_EQ(EncryptedStore::readPayload("shard-00", dir, key), expected);
    EXPECT_EQ(fileBytes().size(), EncryptedStore::fileSizeFor(expected.size()));
  }
}

TEST_F(StoreFiles, PayloadsReadByTheirRules) {
  const auto shard = [&](const std::string& json) {
    write(json);
    return EncryptedStore::readFile<ShardPayload>("shard-00", dir, key);
  };
  // A newer version number is accepted, and groups may be absent or null. Unknown keys are ignored
  // too, but v and contacts are required, and JSON that breaks off is refused.
  EXPECT_TRUE(shard("{\"v\":2,\"contacts\":[]}").groups.empty());
  EXPECT_TRUE(shard("{\"groups\":null,\"contacts\":[],\"v\":1,\"extra\":3}").contacts.empty());
  EXPECT_THROW(shard("{\"contacts\":[]}"), DecodingError);
  EXPECT_THROW(shard("{\"v\":1}"), DecodingError);
  EXPECT_THROW(shard("{\"v\":1,\"contacts\":[]"), DecodingError);
  // The seen list is missing. Decryption succeeds, so the damage is reported as bad records and
  // not as an undecryptable file.
  write("{\"v\":1,\"outbox\":[]}", "state");
  try {
    EncryptedStore::readFile<StatePayload>("state", dir, key);
    ADD_FAILURE() << "read succeeded";
  } catch (const DecodingError& e) {
    expectNamed(e, "state.box", StoreFileError::Damage::badRecords,
                "state.box holds unreadable records");
  }
}

TEST(ShardJson, JoinsPiecesWithoutParsingThem) {
  EXPECT_EQ(EncryptedStore::shardJSON({}, {}), "{\"v\":1,\"contacts\":[],\"groups\":[]}");
  const std::string a = "{\"a\":1}", b = "x", c = "{}";
  // The piece x is not valid JSON and still comes through unchanged, so the validity of the result
  // depends on the caller's pieces.
  EXPECT_EQ(EncryptedStore::shardJSON({&a, &b}, {&c}), "{\"v\":1,\"contacts\":[{\"a\":1},x],\"groups\":[{}]}");
  EXPECT_EQ(EncryptedStore::fileNames().front(), "shard-00.box");
  EXPECT_EQ(EncryptedStore::fileNames()[15], "shard-15.box");
  EXPECT_EQ(EncryptedStore::fileNames().back(), "state.box");
  // Sixteen shards, numbered 00 to 15 in decimal, and the state file.
  EXPECT_EQ(EncryptedStore::fileNames().size(), 17u);
}

TEST(StateJson, JoinsRecordTextsAsThePayloadWritesThem) {
  const StatePayload empty;
  EXPECT_EQ(EncryptedStore::stateJSON({}, {}), empty.json());
  StatePayload payload;
  payload.outbox.push_back(OutboxRecord{.eventID = "e1",
                                        .eventJSON = Bytes{'{', '}'},
                                        .relays = {"wss://a.example", "wss://b.example"},
                                        .messageID = QUuid::createUuid(),
                                        .isolation = "i",
                                        .createdAt = dateFromSecondsSince1970(1700000000),
                                        .attempts = 2,
                                        .republishAt = std::nullopt});
  payload.outbox.push_back(payload.outbox.front());
  payload.outbox.back().eventID = "e2";
  payload.seen = {SeenRecord{"s1", dateFromSecondsSince1970(1700000001)},
                  SeenRecord{"s2", dateFromSecondsSince1970(1700000002)}};
  std::vector<std::string> texts;
  for (const auto& record : payload.outbox) texts.push_back(record.json());
  for (const auto& record : payload.seen) texts.push_back(record.json());
  // The pointers are taken only once texts is complete, because a growing vector could move its
  // strings. The joined text has to equal the payload's own JSON byte for byte.
  EXPECT_EQ(EncryptedStore::stateJSON({&texts[0], &texts[1]}, {&texts[2], &texts[3]}),
            payload.json());
  EXPECT_EQ(StatePayload::decode(
                EncryptedStore::stateJSON({&texts[0], &texts[1]}, {&texts[2], &texts[3]})),
            payload);
}

TEST_F(StoreFiles, ReadAllSortsAcrossShardsAndFailsOnAMissingFile) {
  fs::path store = folder.store();
  ContactRecord late = ContactRecord::fromModel(*makeContact(idInShard(0xA0, 1)), {});
  ContactRecord early = ContactRecord::fromModel(*makeContact(idInShard(0x3F, 2)), {});
  GroupRecord group = GroupRecord::fromModel(*makeGroup(idInShard(0x50, 3)), {});
  StatePayload state{7, {OutboxRecord{"b", bytesOf("{}"), {"wss://r"}, std::nullopt, "i", dateAt(1), 0, std::nullopt},
                         OutboxRecord{"a", bytesOf("{}"), {}, std::nullopt, "i", dateAt(2), 1, dateAt(3)}},
                     {SeenRecord{"z", dateAt(5)}, SeenRecord{"y", dateAt(6)}}};
  EncryptedStore::writeAll({late, early}, {group}, state, store, key);
  EXPECT_EQ(fs::file_size(store / "shard-15.box"), fs::file_size(store / "shard-00.box"));

  const EncryptedStore::Contents contents = EncryptedStore::readAll(store, key);
  // The records went in as late before early, b before a and z before y, and come back the other
  // way round. Dates cannot be the key: b is dated before a, and z before y.
  ASSERT_EQ(contents.contacts.size(), 2u);
  EXPECT_EQ(contents.contacts[0], early);
  EXPECT_EQ(contents.contacts[1], late);
  EXPECT_EQ(contents.groups, std::vector<GroupRecord>{group});
  // The state was handed over with v set to 7, so the version read back does not come from the
  // caller's field.
  EXPECT_EQ(contents.state.v, 1);
  EXPECT_EQ(contents.state.outbox[0].eventID, "a");
  EXPECT_EQ(contents.state.seen[0].eventID, "y");

  for (const std::string& name : {std::string("shard-07.box"), std::string("state.box")}) {
    // Moves one file out of the store and back again, so that each round lacks exactly one. A
    // missing shard is an error and is not read as an empty one.
    fs::rename(store / name, dir / name);
    EXPECT_THROW(EncryptedStore::readAll(store, key), fs::filesystem_error) << name;
    fs::rename(dir / name, store / name);
  }
}

}  // namespace
}  // namespace ruvo::test
