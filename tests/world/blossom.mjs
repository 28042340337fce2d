// A Blossom-compatible file server of the test world: node blossom.mjs <files1|files2>, plain HTTP
// on its own loopback address (TLS is stunnel's).
//
//   PUT /upload            auth verb "upload", "x" tag = SHA-256 of the body; replies a descriptor
//   GET|HEAD /<sha256>     no auth
//   DELETE /<sha256>       auth verb "delete", "x" tag = the hash
//
// Authorization: "Nostr <base64 or base64url of a signed kind-24242 event>" with a "t" verb tag and
// an "expiration" tag in the future. Every error carries an X-Reason header.
//
// Tests steer faults through the files of the fault folder (one JSON setting each, re-read on every
// request; the first in name order that matches acts):
//   { "id": "...", "fault": "wrong-hash" | "corrupt-body" | "error-500" | "drop" | "slow-body",
//     "methods": ["GET", ...], "sha256": "...", "times": N, "slowMs": 3000 }
// "methods", "sha256" and "times" are optional and narrow the fault; "id" names one setting, so the
// same fault set again counts its "times" afresh. wrong-hash acts on uploads, corrupt-body on GET.
// Every request is appended to the request log (JSON lines) before its reply is sent, with the
// hash of the blob it names ("sha256"; an upload's is its body's, null when there is none).
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { pinned } from './deps.mjs';
import { loadWorld } from './world.mjs';

const nostr = pinned('nostr-tools/pure');

const world = loadWorld();
const name = process.argv[2];
const conf = world.fileServers[name];
if (!conf) throw new Error(`unknown file server ${name}`);
fs.mkdirSync(conf.blobs, { recursive: true });
fs.mkdirSync(path.dirname(conf.requestLog), { recursive: true });

const maxUpload = 64 * 1024 * 1024;
const blobPath = /^\/([0-9a-f]{64})(\.[A-Za-z0-9]{1,10})?$/;
const nowSeconds = () => Math.floor(Date.now() / 1000);
const sha256 = bytes => crypto.createHash('sha256').update(bytes).digest('hex');

class HttpError extends Error {
  constructor(status, reason) {
    super(reason);
    this.status = status;
  }
}

// Every setting is a file of its own, so tests that run at the same time, each narrowing its faults
// to its own blob, never overwrite one another's settings.
function readFaults() {
  let names;
  try {
    names = fs.readdirSync(conf.faultDir).filter(name => name.endsWith('.json')).sort();
  } catch {
    return [];
  }
  const faults = [];
  for (const name of names) {
    try {
      faults.push(JSON.parse(fs.readFileSync(path.join(conf.faultDir, name), 'utf8')));
    } catch {
      // Removed between the listing and the read: the setting has just been cleared.
    }
  }
  return faults;
}

const faultUses = new Map();
function faultFor(method, hash, kinds) {
  for (const fault of readFaults()) {
    if (!kinds.includes(fault.fault)) continue;
    if (fault.methods && !fault.methods.includes(method)) continue;
    if (fault.sha256 && fault.sha256 !== hash) continue;
    const key = fault.id ?? JSON.stringify(fault);
    const used = faultUses.get(key) ?? 0;
    if (fault.times !== undefined && used >= fault.times) continue;
    faultUses.set(key, used + 1);
    return fault;
  }
  return null;
}

function authorize(req, verb, hash) {
  const header = req.headers.authorization ?? '';
  const match = /^Nostr ([A-Za-z0-9+/_=-]+)$/.exec(header);
  if (!match) throw new HttpError(401, 'missing or malformed Nostr authorization');
  let event;
  try {
    event = JSON.parse(Buffer.from(match[1], 'base64').toString('utf8'));
  } catch {
    throw new HttpError(401, 'authorization is not a JSON event');
  }
  if (!event || typeof event !== 'object' || !Array.isArray(event.tags) ||
      !nostr.verifyEvent(event)) {
    throw new HttpError(401, 'invalid authorization event signature');
  }
  if (event.kind !== 24242) throw new HttpError(401, 'authorization event must be kind 24242');
  if (event.created_at > nowSeconds() + 60) throw new HttpError(401, 'authorization created in the future');
  const values = tagName => event.tags.filter(tag => tag[0] === tagName).map(tag => tag[1]);
  const expiration = Number.parseInt(values('expiration')[0], 10);
  if (!Number.isFinite(expiration) || expiration <= nowSeconds()) {
    throw new HttpError(401, 'authorization expired or without expiration');
  }
  if (!values('t').includes(verb)) throw new HttpError(401, `authorization is not for ${verb}`);
  if (hash && !values('x').includes(hash)) throw new HttpError(401, 'authorization does not name this blob');
  return event;
}

function authVerb(req) {
  const match = /^Nostr ([A-Za-z0-9+/_=-]+)$/.exec(req.headers.authorization ?? '');
  if (!match) return null;
  try {
    const event = JSON.parse(Buffer.from(match[1], 'base64').toString('utf8'));
    return event.tags.find(tag => tag[0] === 't')?.[1] ?? null;
  } catch {
    return null;
  }
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', chunk => {
      size += chunk.length;
      if (size > maxUpload) {
        reject(new HttpError(413, 'blob too large'));
        req.destroy();
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

function descriptor(hash) {
  const meta = JSON.parse(fs.readFileSync(path.join(conf.blobs, `${hash}.json`), 'utf8'));
  const size = fs.statSync(path.join(conf.blobs, hash)).size;
  return { url: `${conf.url}/${hash}`, sha256: hash, size, type: meta.type, uploaded: meta.uploaded };
}

async function handle(req) {
  const url = new URL(req.url, conf.url);
  const blob = blobPath.exec(url.pathname);
  if (url.pathname === '/upload' && req.method === 'PUT') {
    const body = await readBody(req);
    const hash = sha256(body);
    return {
      hash,
      run: fault => {
        authorize(req, 'upload', hash);
        const file = path.join(conf.blobs, hash);
        if (!fs.existsSync(file)) {
          fs.writeFileSync(`${file}.tmp`, body);
          fs.renameSync(`${file}.tmp`, file);
          const type = req.headers['content-type'] || 'application/octet-stream';
          fs.writeFileSync(`${file}.json`, JSON.stringify({ type, uploaded: nowSeconds() }));
        }
        const reply = descriptor(hash);
        if (fault?.fault === 'wrong-hash') reply.sha256 = sha256(Buffer.from(hash));
        return { status: 200, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(reply) };
      },
    };
  }
  if (blob && (req.method === 'GET' || req.method === 'HEAD' || req.method === 'DELETE')) {
    const hash = blob[1];
    const file = path.join(conf.blobs, hash);
    return {
      hash,
      run: fault => {
        if (req.method === 'DELETE') authorize(req, 'delete', hash);
        if (!fs.existsSync(file)) throw new HttpError(404, 'blob not found');
        if (req.method === 'DELETE') {
          fs.rmSync(file);
          fs.rmSync(`${file}.json`, { force: true });
          return { status: 200, headers: {}, body: '' };
        }
        const { type } = descriptor(hash);
        let body = fs.readFileSync(file);
        if (fault?.fault === 'corrupt-body' && body.length > 0) {
          body = Buffer.from(body);
          body[body.length >> 1] ^= 0x01;
        }
        return { status: 200, headers: { 'Content-Type': type }, body };
      },
    };
  }
  await readBody(req).catch(() => {});
  throw new HttpError(404, 'no such endpoint');
}

function log(req, entry) {
  const line = { time: Date.now(), method: req.method, path: req.url, verb: authVerb(req), ...entry };
  fs.appendFileSync(conf.requestLog, JSON.stringify(line) + '\n');
}

async function send(req, res, reply, slowMs) {
  const body = Buffer.isBuffer(reply.body) ? reply.body : Buffer.from(reply.body ?? '');
  res.writeHead(reply.status, { ...reply.headers, 'Content-Length': body.length });
  if (req.method === 'HEAD' || body.length === 0) {
    res.end();
    return;
  }
  if (!slowMs) {
    res.end(body);
    return;
  }
  // Ten pieces spread over slowMs: headers arrive at once, the body trickles.
  const pieces = 10;
  const step = Math.ceil(body.length / pieces);
  for (let offset = 0; offset < body.length; offset += step) {
    if (res.destroyed) return;
    res.write(body.subarray(offset, offset + step));
    await new Promise(resolve => setTimeout(resolve, slowMs / pieces));
  }
  res.end();
}

const server = http.createServer(async (req, res) => {
  let reply;
  let fault = null;
  let hash = null;
  try {
    const route = await handle(req);
    hash = route.hash;
    const only = { PUT: ['wrong-hash'], GET: ['corrupt-body'] }[req.method] ?? [];
    fault = faultFor(req.method, route.hash, ['drop', 'error-500', 'slow-body', ...only]);
    if (fault?.fault === 'drop') {
      log(req, { status: null, fault: 'drop', sha256: hash });
      req.socket.destroy();
      return;
    }
    if (fault?.fault === 'error-500') {
      reply = { status: 500, headers: {}, body: '' };
    } else {
      reply = route.run(fault);
    }
  } catch (error) {
    const status = error instanceof HttpError ? error.status : 500;
    reply = { status, headers: { 'X-Reason': error.message, 'Content-Type': 'text/plain' }, body: error.message };
  }
  log(req, { status: reply.status, fault: fault?.fault ?? null, sha256: hash });
  await send(req, res, reply, fault?.fault === 'slow-body' ? (fault.slowMs ?? 3000) : 0);
});

process.on('SIGTERM', () => process.exit(0));
process.on('SIGINT', () => process.exit(0));
server.listen(conf.plainPort, conf.address, () => {
  console.log(`${name}: listening on http://${conf.address}:${conf.plainPort}`);
});
