#pragma once

#include <memory>
#include <string>

#include "model/PersistentModel.hpp"
#include "model/SchemaDescription.hpp"
#include "protocol/Date.hpp"

namespace ruvo {

// The id of one incoming relay event already handled, so that a second copy is dropped.
class SeenEvent : public PersistentModel, public std::enable_shared_from_this<SeenEvent> {
 public:
  enum class Field { eventID, date };
  static constexpr int fieldCount = 2;

  struct Data {
    std::string eventID;
    Date date;
  };

  // Takes an event id and when it was handled; returns the new object. Never throws.
  static std::shared_ptr<SeenEvent> create(std::string eventID, Date date);
  // Takes backing data; returns an object reporting exactly those values. Never throws.
  static std::shared_ptr<SeenEvent> fromBackingData(Data data);

  // Takes nothing; returns the property list in declaration order. Never throws.
  static ModelDescription schemaMetadata();
  // Takes nothing; returns the backing data without registering accesses. Never throws.
  const Data& backingData() const noexcept { return data_; }

  RUVO_STORED_FIELD_READONLY(std::string, eventID)
  RUVO_STORED_FIELD(Date, date, setDate)

 private:
  friend class ModelContext;
  SeenEvent();
  void willWrite();

  Data data_;
};

}  // namespace ruvo
