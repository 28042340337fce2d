// The words for a file's type: identifiers on the wire, MIME names from the desktop and from
// offers of earlier versions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/FileTypes.hpp"

namespace ruvo {
namespace {

TEST(FileTypesTest, APickedFilesMimeNameGoesOnTheWireAsItsIdentifier) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"image/png", "public.png"},
      {"image/jpeg", "public.jpeg"},
      {"IMAGE/JPEG", "public.jpeg"},
      {"text/plain", "public.plain-text"},
      {"application/pdf", "com.adobe.pdf"},
      {"video/mp4", "public.mpeg-4"},
      {"application/octet-stream", "public.data"},
      {"application/x-made-up", "public.data"},
      // An identifier is not a MIME name: this side of the table takes MIME names only.
      {"public.png", "public.data"},
      {"", "public.data"},
  };
  for (const auto& [mime, identifier] : rows) {
    SCOPED_TRACE(mime);
    EXPECT_EQ(FileTypes::identifierForMimeName(mime), identifier);
  }
}

TEST(FileTypesTest, AReceivedTypeIsUnderstoodInEitherForm) {
  struct Row {
    std::string type;
    std::string identifier;
    std::string mime;
    bool image;
    bool text;
  };
  const std::vector<Row> rows = {
      {"public.png", "public.png", "image/png", true, false},
      {"image/png", "public.png", "image/png", true, false},
      {"public.jpeg", "public.jpeg", "image/jpeg", true, false},
      {"image/jpg", "public.jpeg", "image/jpeg", true, false},
      {"org.webmproject.webp", "org.webmproject.webp", "image/webp", true, false},
      {"public.heic", "public.heic", "image/heic", true, false},
      {"public.plain-text", "public.plain-text", "text/plain", false, true},
      {"text/plain", "public.plain-text", "text/plain", false, true},
      {"text/html", "public.html", "text/html", false, false},
      {"public.data", "public.data", "application/octet-stream", false, false},
      {"image/x-unknown", "public.data", "application/octet-stream", false, false},
      {"<img src=x>", "public.data", "application/octet-stream", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    EXPECT_EQ(FileTypes::identifierOf(row.type), row.identifier);
    EXPECT_EQ(FileTypes::mimeNameOf(row.type), row.mime);
    EXPECT_EQ(FileTypes::isImage(row.type), row.image);
    EXPECT_EQ(FileTypes::isPlainText(row.type), row.text);
  }
}

}  // namespace
}  // namespace ruvo
