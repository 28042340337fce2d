// A Nostr relay of the test world: node relay.mjs <relay1|...|relay4>, plain ws on its own
// loopback address (TLS is stunnel's). node relay.mjs --dump <relay> prints the stored events,
// one JSON object a line, straight from its database (expired ones included).
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { pinned } from './deps.mjs';
import { exitWhenWritten } from './exit.mjs';
import { loadWorld } from './world.mjs';

const Database = pinned('better-sqlite3');
const { EventRepositorySqlite } = pinned('@nostr-relay/event-repository-sqlite');
const { NostrRelay } = pinned('@nostr-relay/core');
const { Validator } = pinned('@nostr-relay/validator');
const { WebSocketServer } = pinned('ws');
const world = loadWorld();
const dump = process.argv[2] === '--dump';
const name = process.argv[dump ? 3 : 2];
const conf = world.relays[name];
if (!conf) throw new Error(`unknown relay ${name}`);

if (dump) {
  if (fs.existsSync(conf.db)) {
    const db = new Database(conf.db, { readonly: true, fileMustExist: true });
    const rows = db.prepare('SELECT id, pubkey, created_at, kind, tags, content, sig FROM events ORDER BY created_at, id').all();
    for (const row of rows) process.stdout.write(JSON.stringify({ ...row, tags: JSON.parse(row.tags) }) + '\n');
    db.close();
  }
  // The dump may be far larger than a pipe holds: it must all reach the reader.
  await exitWhenWritten(0);
}

const nowSeconds = () => Math.floor(Date.now() / 1000);
const expired = event => {
  const tag = event.tags.find(([tagName]) => tagName === 'expiration');
  const at = tag ? Number.parseInt(tag[1], 10) : Number.NaN;
  return Number.isFinite(at) && at <= nowSeconds();
};

// The library keeps expired events; a relay must not serve them.
class ExpiringRepository extends EventRepositorySqlite {
  async find(filter) {
    return (await super.find(filter)).filter(event => !expired(event));
  }
}

// With NIP-42 on, the library only asks for AUTH; this relay refuses everything until it is given.
const requireAuth = {
  async handleMessage(ctx, message, next) {
    const [type] = message;
    if (ctx.pubkey || (type !== 'EVENT' && type !== 'REQ')) return next();
    const reason = 'auth-required: this relay only serves authenticated clients';
    if (type === 'EVENT') {
      ctx.sendMessage(['OK', message[1].id, false, reason]);
      return { messageType: 'EVENT', success: false, message: reason };
    }
    ctx.sendMessage(['CLOSED', message[1], reason]);
    return { messageType: 'REQ', events: [] };
  },
};

fs.mkdirSync(path.dirname(conf.db), { recursive: true });
const repository = new ExpiringRepository(conf.db);
await repository.init();
const relay = new NostrRelay(repository, {
  hostname: conf.auth ? conf.host : undefined,
  // Cached results would serve a stale answer or a forged copy of a genuine event.
  eventHandlingResultCacheTtl: 0,
  filterResultCacheTtl: 0,
});
if (conf.auth) relay.register(requireAuth);
const validator = new Validator();

const info = {
  name: `Ruvo test world ${name}`,
  description: 'a relay of the hermetic test world',
  software: '@nostr-relay/core',
  version: '0.0.40',
  supported_nips: conf.auth ? [1, 11, 40, 42] : [1, 11, 40],
  limitation: { auth_required: conf.auth, payment_required: false },
};

const server = http.createServer((req, res) => {
  const wantsInfo = (req.headers.accept ?? '').includes('application/nostr+json');
  if (req.method === 'GET' && wantsInfo) {
    res.writeHead(200, {
      'Content-Type': 'application/nostr+json',
      'Access-Control-Allow-Origin': '*',
    });
    res.end(JSON.stringify(info));
    return;
  }
  res.writeHead(404, { 'Content-Type': 'text/plain' });
  res.end('use a WebSocket, or ask for application/nostr+json\n');
});

const wss = new WebSocketServer({ server, maxPayload: 512 * 1024 });
wss.on('connection', (ws, req) => {
  relay.handleConnection(ws, req.socket.remoteAddress);
  ws.on('message', async data => {
    try {
      const message = await validator.validateIncomingMessage(data);
      await relay.handleMessage(ws, message);
    } catch (error) {
      ws.send(JSON.stringify(['NOTICE', `invalid: ${error.message}`]));
    }
  });
  ws.on('close', () => relay.handleDisconnect(ws));
  ws.on('error', () => ws.terminate());
});

const shutdown = async () => {
  for (const client of wss.clients) client.terminate();
  server.close();
  await relay.destroy();
  await repository.destroy();
  process.exit(0);
};
process.on('SIGTERM', shutdown);
process.on('SIGINT', shutdown);

server.listen(conf.plainPort, conf.address, () => {
  console.log(`${name}: listening on ws://${conf.address}:${conf.plainPort}`);
});
