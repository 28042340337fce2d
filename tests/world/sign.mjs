// Signed Nostr material for tests, made with nostr-tools under a fresh key each run:
//   node sign.mjs event '<template JSON>'        the signed event (kind, tags, content, created_at)
//   node sign.mjs blossom-auth <verb> [sha256]   an Authorization header value for a file server
import { pinned } from './deps.mjs';
import { exitWhenWritten } from './exit.mjs';

const nostr = pinned('nostr-tools/pure');

const [what, ...args] = process.argv.slice(2);
const secretKey = nostr.generateSecretKey();
const now = Math.floor(Date.now() / 1000);

if (what === 'event') {
  const template = JSON.parse(args[0] ?? '{}');
  const event = nostr.finalizeEvent(
    { kind: 1, tags: [], content: '', created_at: now, ...template },
    secretKey,
  );
  process.stdout.write(JSON.stringify(event) + '\n');
} else if (what === 'blossom-auth') {
  const [verb, hash] = args;
  const tags = [['t', verb], ['expiration', String(now + 600)]];
  if (hash) tags.push(['x', hash]);
  const event = nostr.finalizeEvent(
    { kind: 24242, tags, content: `${verb} by a Ruvo test`, created_at: now },
    secretKey,
  );
  process.stdout.write(`Nostr ${Buffer.from(JSON.stringify(event)).toString('base64')}\n`);
} else {
  console.error("usage: sign.mjs event '<template JSON>' | blossom-auth <verb> [sha256]");
  await exitWhenWritten(2);
}
