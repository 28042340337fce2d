#include "model/FileAttachment.hpp"

namespace ruvo {

wire::Json FileAttachment::toJson() const {
  wire::Json partsJson = wire::Json::array();
  for (const FilePart& part : parts) partsJson.push_back(part.toJson());
  return wire::Json{{"v", 1},
                    {"name", name},
                    {"type", type},
                    {"size", size},
                    {"key", wire::bytesJson(key)},
                    {"sha256", sha256},
                    {"parts", std::move(partsJson)},
                    {"servers", servers},
                    {"upload", upload.toJson()},
                    {"serverCopiesDeleted", serverCopiesDeleted}};
}

FileAttachment FileAttachment::fromJson(const wire::Json& json) {
  const wire::Json& object = wire::requireObject(json, "FileAttachment");
  FileAttachment file;
  file.name = wire::required(object, "name", wire::readString);
  file.type = wire::required(object, "type", wire::readString);
  file.size = wire::required(object, "size", wire::readInt64);
  file.key = wire::required(object, "key", wire::readBytes);
  file.sha256 = wire::required(object, "sha256", wire::readString);
  for (const auto& part : wire::required(object, "parts", wire::readArray)) {
    file.parts.push_back(FilePart::fromJson(part));
  }
  if (const wire::Json* servers = wire::optionalMember(object, "servers")) {
    file.servers = wire::readStringList(*servers, "servers");
  }
  if (const wire::Json* upload = wire::optionalMember(object, "upload")) {
    file.upload = UploadProgress::fromJson(*upload);
  }
  if (const wire::Json* deleted = wire::optionalMember(object, "serverCopiesDeleted")) {
    file.serverCopiesDeleted = wire::readBool(*deleted, "serverCopiesDeleted");
  }
  file.formatVersion = 1;
  return file;
}

}  // namespace ruvo
