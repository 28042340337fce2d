#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace ruvo {
class Messenger;
}

namespace ruvo::headless {

// Takes the messenger; returns what the "state" command answers: whether it runs, the contacts
// (id, name, state, timer, their feature level, safety code or null), every pairwise message in
// chat order (id, contact, direction "in" or "out", status, text, disappears, and file: null, or
// its name, type, size, state and the fraction of its running transfer, null when none runs), the
// groups (id, name, state, role, own and creator member ids, the current members with names,
// timer, unread count, blocked members), every group message in chat order (as a pairwise one
// with group instead of contact, plus sender, sender name and deliveredTo), the outbox size and
// the relay connection states by URL. Never throws beyond allocation and the model context's fetch errors.
nlohmann::json snapshot(Messenger& messenger);
// Takes the messenger and a text; appends the same state as compact JSON text (what dumping the
// snapshot gives), written as it is made. Never throws beyond allocation and the fetch errors.
void writeSnapshot(Messenger& messenger, std::string& out);

// Takes a condition of the "wait" command and a snapshot; returns whether it holds. A condition
// is an object with one of "contacts", "messages", "groups" or "groupMessages" (a filter: the
// fields an entry must have with these values; an object value is itself such a filter) and an
// optional "count" (exactly that many entries match; absent: at least one), or "outbox" (the
// outbox size), or "relays" (an object of URL to connected), or an array of conditions that must
// all hold. Throws std::invalid_argument for a malformed condition.
bool conditionHolds(const nlohmann::json& condition, const nlohmann::json& state);

}  // namespace ruvo::headless
