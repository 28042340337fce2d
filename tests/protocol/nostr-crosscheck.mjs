// Checks our Nostr events against the pinned nostr-tools package, and signs the same templates
// with it for the C++ side to verify.
//
// stdin:  {"secretKey": hex, "events": [event...], "templates": [{created_at, kind, tags, content}...]}
// stdout: {"checked": [{"hash", "serialized", "valid"}...], "made": [event...]}
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';

const require = createRequire(new URL('../node/package.json', import.meta.url));
const { getEventHash, serializeEvent, verifyEvent, finalizeEvent } = require('nostr-tools/pure');

const input = JSON.parse(readFileSync(0, 'utf8'));
const secretKey = Uint8Array.from(Buffer.from(input.secretKey, 'hex'));

const checked = input.events.map((event) => ({
  hash: getEventHash(event),
  serialized: serializeEvent(event),
  valid: verifyEvent({ ...event }),
}));
const made = input.templates.map((template) => finalizeEvent({ ...template }, secretKey));

process.stdout.write(JSON.stringify({ checked, made }));
