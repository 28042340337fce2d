#include "model/ModelContainer.hpp"

namespace ruvo {

ModelContainer::ModelContainer(SchemaDescription schema)
    : schema_(std::move(schema)), mainContext_(std::make_unique<ModelContext>(*this)) {}

ModelContainer::~ModelContainer() {
  mainContext_.reset();
  // Objects that callers still hold must not point at contexts that are gone.
  std::apply(
      [](auto&... registries) {
        (([&] {
           for (auto& entry : registries.bySerial) entry.second->context_ = nullptr;
         }()),
         ...);
      },
      registries_);
}

std::unique_ptr<ModelContext> ModelContainer::makeContext() {
  return std::make_unique<ModelContext>(*this);
}

std::unique_ptr<ModelContainer> makeContainer() { return std::make_unique<ModelContainer>(); }

}  // namespace ruvo
