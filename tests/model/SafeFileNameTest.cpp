#include <gtest/gtest.h>

#include "model/SafeFileName.hpp"

namespace ruvo {
namespace {

std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(SafeFileNameTest, TurnsOutsideNamesIntoSafeOnes) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", "File"},
      {"   ", "File"},
      {"..", "File.."},
      {"/", "-"},
      {"folder/", "folder"},
      {"/home/ann/report.pdf", "report.pdf"},
      {"a:b.txt", "a-b.txt"},
      {" .hidden", "File.hidden"},
      {"evil\u202Etxt.exe", "eviltxt.exe"},
      {"a\u200Db", "a\u200Db"},
      {"\t name.txt \n", "name.txt"},
      // Control characters inside the name are replaced, not passed on.
      {"a\tb\x1B[31m.txt", "a-b-[31m.txt"},
      {"a\x7F"
       "b\u0085c",
       "a-b-c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(safeFileName(c.in), c.out);
  }
}

TEST(SafeFileNameTest, CutsToTwoHundredCharactersAndTwoHundredFiftyFiveBytes) {
  EXPECT_EQ(safeFileName(repeat("x", 300)), repeat("x", 200));
  // 200 three-byte characters would be 600 bytes: the name stops at 255 bytes, whole characters.
  EXPECT_EQ(safeFileName(repeat("\u00E9\u0301", 200)).size(), 255u - 255u % 4u);
  const std::string cut = safeFileName(repeat("\u4E2D", 300));
  EXPECT_EQ(cut, repeat("\u4E2D", 85));
  // A cluster of several scalars is never split.
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // 18 bytes
  EXPECT_EQ(safeFileName(repeat(family, 20)), repeat(family, 14));
}

}  // namespace
}  // namespace ruvo
