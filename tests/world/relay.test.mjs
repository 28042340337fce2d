// The world's relays behave like the public relays the app meets: information document, expiry on
// read, authentication where required, no cached verdicts.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { pinned } from './deps.mjs';
import { exitWhenWritten } from './exit.mjs';
import { loadWorld, worldDir } from './world.mjs';

if (!worldDir()) {
  console.log('not inside the test world (run the tests under tests/world/enter); skipping');
  await exitWhenWritten(77);
}

const { WebSocket } = pinned('ws');
const nostr = pinned('nostr-tools/pure');
const world = loadWorld();
const secretKey = nostr.generateSecretKey();
const now = () => Math.floor(Date.now() / 1000);
// Plain JSON, as a relay returns it (finalizeEvent marks its result with a symbol).
const sign = template =>
  JSON.parse(JSON.stringify(nostr.finalizeEvent({ tags: [], content: '', created_at: now(), ...template }, secretKey)));

const sockets = new Set();
after(() => sockets.forEach(ws => ws.terminate()));

// A relay connection whose frames a test awaits one condition at a time, each with a deadline.
async function connect(url) {
  const ws = new WebSocket(url);
  sockets.add(ws);
  const frames = [];
  const waiters = new Set();
  ws.on('message', data => {
    frames.push(JSON.parse(data.toString()));
    for (const waiter of waiters) waiter();
  });
  await new Promise((resolve, reject) => {
    ws.once('open', resolve);
    ws.once('error', reject);
  });
  return {
    send: message => ws.send(JSON.stringify(message)),
    next(predicate, timeoutMs = 5000) {
      return new Promise((resolve, reject) => {
        const check = () => {
          const index = frames.findIndex(predicate);
          if (index < 0) return;
          waiters.delete(check);
          clearTimeout(timer);
          resolve(frames.splice(index, 1)[0]);
        };
        const timer = setTimeout(() => {
          waiters.delete(check);
          reject(new Error(`no matching frame within ${timeoutMs} ms; got ${JSON.stringify(frames)}`));
        }, timeoutMs);
        waiters.add(check);
        check();
      });
    },
    close: () => ws.close(),
  };
}

async function query(relay, filter) {
  const id = `q${Math.random().toString(36).slice(2)}`;
  relay.send(['REQ', id, filter]);
  const events = [];
  for (;;) {
    const frame = await relay.next(f => f[1] === id && (f[0] === 'EVENT' || f[0] === 'EOSE' || f[0] === 'CLOSED'));
    if (frame[0] !== 'EVENT') {
      relay.send(['CLOSE', id]);
      return { events, end: frame };
    }
    events.push(frame[2]);
  }
}

test('relays serve their information document only to those who ask for it', async () => {
  const steady = Object.entries(world.relays).filter(([, relay]) => !relay.restartable);
  for (const [name, relay] of steady) {
    const res = await fetch(`https://${relay.host}/`, { headers: { Accept: 'application/nostr+json' } });
    assert.equal(res.status, 200, name);
    assert.equal(res.headers.get('content-type'), 'application/nostr+json');
    const info = await res.json();
    assert.ok(info.supported_nips.includes(40), name);
    assert.equal(info.limitation.auth_required, relay.auth, name);
    assert.equal((await fetch(`https://${relay.host}/`)).status, 404, name);
  }
});

test('an event is not served once its expiration has passed', async () => {
  const relay = await connect(world.relays.relay1.url);
  const event = sign({ kind: 1059, tags: [['expiration', String(now() + 2)]] });
  relay.send(['EVENT', event]);
  assert.deepEqual(await relay.next(f => f[0] === 'OK' && f[1] === event.id), ['OK', event.id, true, '']);
  assert.equal((await query(relay, { ids: [event.id] })).events.length, 1);

  const deadline = Date.now() + 10000;
  let served = 1;
  while (served > 0 && Date.now() < deadline) served = (await query(relay, { ids: [event.id] })).events.length;
  assert.equal(served, 0);
  relay.close();
});

test('the authenticating relay refuses events and queries until AUTH succeeds', async () => {
  const conf = world.relays.relay3;
  const relay = await connect(conf.url);
  const [, challenge] = await relay.next(f => f[0] === 'AUTH');
  const event = sign({ kind: 1059 });

  relay.send(['EVENT', event]);
  const refused = await relay.next(f => f[0] === 'OK' && f[1] === event.id);
  assert.equal(refused[2], false);
  assert.match(refused[3], /^auth-required:/);
  assert.equal((await query(relay, { ids: [event.id] })).end[0], 'CLOSED');

  const wrongRelay = sign({ kind: 22242, tags: [['relay', 'wss://relay1.example'], ['challenge', challenge]] });
  relay.send(['AUTH', wrongRelay]);
  assert.equal((await relay.next(f => f[0] === 'OK' && f[1] === wrongRelay.id))[2], false);

  const auth = sign({ kind: 22242, tags: [['relay', conf.url], ['challenge', challenge]] });
  relay.send(['AUTH', auth]);
  assert.equal((await relay.next(f => f[0] === 'OK' && f[1] === auth.id))[2], true);
  relay.send(['EVENT', event]);
  assert.equal((await relay.next(f => f[0] === 'OK' && f[1] === event.id))[2], true);
  assert.deepEqual((await query(relay, { ids: [event.id] })).events, [event]);
  relay.close();
});

test('a forged copy of a stored event is refused, not served', async () => {
  const relay = await connect(world.relays.relay1.url);
  const event = sign({ kind: 1059, content: 'genuine' });
  const forged = { ...event, content: 'forged' };
  relay.send(['EVENT', forged]);
  assert.equal((await relay.next(f => f[0] === 'OK' && f[1] === event.id))[2], false);
  relay.send(['EVENT', event]);
  assert.equal((await relay.next(f => f[0] === 'OK' && f[1] === event.id))[2], true);
  assert.deepEqual((await query(relay, { ids: [event.id] })).events, [event]);
  relay.close();
});
