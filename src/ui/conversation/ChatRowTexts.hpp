#pragma once

#include <QString>
#include <cstdint>

#include "model/ModelStates.hpp"

namespace ruvo {

class ChatMessage;

// What a chat-list row shows of a contact, decided apart from drawing.

// Takes the contact's state and its last message (null for none); returns the row's status line:
// the state's text, or for a connected chat a preview of the whole last message ("📎 " before a
// file's text), "Connected" without messages.
QString contactStatusText(ContactState state, const ChatMessage* lastMessage);
// Takes a name; returns its first character (grapheme cluster) in upper case, "?" for none.
QString avatarInitial(const QString& name);
// Takes a name; returns the sum of 31 x each Unicode scalar, wrapping in 64 bits. The order of
// the characters does not count: anagrams share a colour.
std::int64_t nameHash(const QString& name);
// Takes a name; returns the avatar's hue: (nameHash modulo 360, signed as the hash) / 360.
double avatarHue(const QString& name);
// Takes an unread count; returns the badge's text, empty when there is no badge.
QString unreadBadgeText(std::int64_t count);

}  // namespace ruvo
