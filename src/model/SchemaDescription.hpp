#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace ruvo {

// What a model tells the container about one stored field: its name, type, recorded default and
// metadata (the unique attribute, or a cascading to-many relationship with its inverse).
struct PropertyDescription {
  enum class Metadata { none, unique, relationship };

  std::string name;
  std::string
      type;  // "UUID", "Date", "String", "Bytes", "Int64", "Bool", "[String]", "Contact?"...
  bool isOptional = false;
  std::optional<nlohmann::json> recordedDefault;
  Metadata metadata = Metadata::none;
  std::string inverse;  // for a relationship: "ChatMessage.contact"; cascade is the only rule

  bool operator==(const PropertyDescription&) const = default;
};

// One model of a schema: its entity name and its stored fields in declaration order.
struct ModelDescription {
  std::string name;
  std::vector<PropertyDescription> properties;

  // Takes a field name; returns its description, or nullptr. Never throws.
  const PropertyDescription* property(const std::string& field) const;
};

// A schema: models in order under a version identifier (major, minor, patch).
struct SchemaDescription {
  struct Version {
    int major = 1;
    int minor = 0;
    int patch = 0;
    bool operator==(const Version&) const = default;
  };
  Version version;
  std::vector<ModelDescription> models;

  // Takes a model name; returns its description, or nullptr. Never throws.
  const ModelDescription* model(const std::string& name) const;
};

// Builders for the property tables: each takes the field name and type and returns the entry.
namespace property {
PropertyDescription unique(std::string name, std::string type);
PropertyDescription plain(std::string name, std::string type);
PropertyDescription optional(std::string name, std::string type);
PropertyDescription withDefault(std::string name, std::string type, nlohmann::json value);
PropertyDescription cascade(std::string name, std::string elementType, std::string inverse);
}  // namespace property

// Takes nothing; returns the live container's schema: the five current models (Contact,
// ChatMessage, ChatGroup, OutboxItem, SeenEvent) under version 1.0.0. Never throws.
SchemaDescription currentSchema();

}  // namespace ruvo
