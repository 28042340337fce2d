#include "model/UploadProgress.hpp"

namespace ruvo {

wire::Json UploadProgress::toJson() const {
  wire::Json doneJson = wire::Json::object();
  for (const auto& [server, indices] : done) {
    wire::Json list = wire::Json::array();
    for (std::int64_t index : indices) list.push_back(index);
    doneJson[server] = std::move(list);
  }
  return wire::Json{{"done", std::move(doneJson)}, {"complete", complete}};
}

UploadProgress UploadProgress::fromJson(const wire::Json& json) {
  const wire::Json& object = wire::requireObject(json, "UploadProgress");
  UploadProgress progress;
  if (const wire::Json* doneJson = wire::optionalMember(object, "done")) {
    if (!doneJson->is_object()) {
      throw DecodingError("done: expected an object");
    }
    for (const auto& [server, list] : doneJson->items()) {
      std::set<std::int64_t>& indices = progress.done[server];
      for (const auto& index : wire::readArray(list, "done")) {
        indices.insert(wire::readInt64(index, "done"));
      }
    }
  }
  if (const wire::Json* completeJson = wire::optionalMember(object, "complete")) {
    progress.complete = wire::readStringList(*completeJson, "complete");
  }
  return progress;
}

}  // namespace ruvo
