#include "model/SchemaDescription.hpp"

#include <utility>

namespace ruvo {

const PropertyDescription* ModelDescription::property(const std::string& field) const {
  for (const auto& p : properties) {
    if (p.name == field) return &p;
  }
  return nullptr;
}

const ModelDescription* SchemaDescription::model(const std::string& name) const {
  for (const auto& m : models) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

namespace property {

namespace {
PropertyDescription named(std::string name, std::string type) {
  PropertyDescription p;
  p.name = std::move(name);
  p.type = std::move(type);
  return p;
}
}  // namespace

PropertyDescription unique(std::string name, std::string type) {
  PropertyDescription p = named(std::move(name), std::move(type));
  p.metadata = PropertyDescription::Metadata::unique;
  return p;
}

PropertyDescription plain(std::string name, std::string type) {
  return named(std::move(name), std::move(type));
}

PropertyDescription optional(std::string name, std::string type) {
  PropertyDescription p = named(std::move(name), std::move(type) + "?");
  p.isOptional = true;
  return p;
}

PropertyDescription withDefault(std::string name, std::string type, nlohmann::json value) {
  PropertyDescription p = named(std::move(name), std::move(type));
  p.recordedDefault = std::move(value);
  return p;
}

PropertyDescription cascade(std::string name, std::string elementType, std::string inverse) {
  PropertyDescription p = named(std::move(name), "[" + elementType + "]");
  p.recordedDefault = nlohmann::json::array();
  p.metadata = PropertyDescription::Metadata::relationship;
  p.inverse = std::move(inverse);
  return p;
}

}  // namespace property

}  // namespace ruvo
