#pragma once

// Chats as a long-used app holds them, for the app's benchmarks: connected contacts with real
// sealed fields and many sealed texts, newest activity last in serial order.

#include <cstddef>
#include <memory>

#include "protocol/Date.hpp"

namespace ruvo {
class ChatGroup;
class Contact;
class ModelContext;
}  // namespace ruvo

namespace ruvo::bench {

// Takes a context, the chat's serial number, how many messages it holds and the date of its
// newest; inserts a connected contact (sealed name, ratchet and address book, relays on both
// sides, the current feature level told and heard) with that many texts of varied length, in
// both directions, a minute apart, and a few unread; returns the contact. Seals under the
// installed storage key and throws what sealing throws. Saves nothing.
std::shared_ptr<Contact> insertChat(ModelContext& context, std::size_t serial, std::size_t messages,
                                    Date newest);

// Takes a context, the group's serial number, how many messages it holds and the date of its
// newest; inserts an active group this device made, whose session's epoch lists ten people (this
// device first), with that many texts of varied length a minute apart: the others' under their
// names, the own ones confirmed by all, now and then a notice; a few unread. Seals under the
// installed storage key and throws what sealing throws. Saves nothing.
std::shared_ptr<ChatGroup> insertGroup(ModelContext& context, std::size_t serial,
                                       std::size_t messages, Date newest);

}  // namespace ruvo::bench
