#include "model/ChatGroup.hpp"
#include "model/ChatMessage.hpp"
#include "model/Contact.hpp"
#include "model/OutboxItem.hpp"
#include "model/SchemaDescription.hpp"
#include "model/SeenEvent.hpp"

namespace ruvo {

SchemaDescription currentSchema() {
  return {{1, 0, 0},
          {Contact::schemaMetadata(), ChatMessage::schemaMetadata(), ChatGroup::schemaMetadata(),
           OutboxItem::schemaMetadata(), SeenEvent::schemaMetadata()}};
}

}  // namespace ruvo
