#pragma once

#include <cstddef>
#include <functional>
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
// Where a long state text goes while it is written: once the text holds `at` bytes or more after
// a whole message entry, `take` is given it and the text is emptied (its capacity stays), so the
// answer of a large store never needs one buffer of its whole size. No `take`: nothing is handed.
struct SnapshotSpill {
  std::size_t at = 0;
  std::function<void(const std::string&)> take;
};

// Takes the messenger, a text and a spill; appends the same state as compact JSON text (what
// dumping the snapshot gives), written as it is made; the parts handed to the spill followed by
// what is left in the text make up that whole text. Never throws beyond allocation, the fetch
// errors (all met before anything is handed on) and what the spill throws.
void writeSnapshot(Messenger& messenger, std::string& out, const SnapshotSpill& spill = {});

// Takes a condition of the "wait" command and a snapshot; returns whether it holds. A condition
// is an object with one of "contacts", "messages", "groups" or "groupMessages" (a filter: the
// fields an entry must have with these values; an object value is itself such a filter) and an
// optional "count" (exactly that many entries match; absent: at least one), or "outbox" (the
// outbox size), or "relays" (an object of URL to connected), or an array of conditions that must
// all hold. Throws std::invalid_argument for a malformed condition.
bool conditionHolds(const nlohmann::json& condition, const nlohmann::json& state);

}  // namespace ruvo::headless
