// The world's file server checked by a third-party Blossom client, and its authorization rules.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import { test } from 'node:test';
import { importPinned, pinned } from './deps.mjs';
import { exitWhenWritten } from './exit.mjs';
import { loadWorld, worldDir } from './world.mjs';

if (!worldDir()) {
  console.log('not inside the test world (run the tests under tests/world/enter); skipping');
  await exitWhenWritten(77);
}

const { Actions, createUploadAuth, createDeleteAuth } = await importPinned('blossom-client-sdk/lib/index.js');
const nostr = pinned('nostr-tools/pure');
const world = loadWorld();
const server = world.fileServers.files2;
const secretKey = nostr.generateSecretKey();
const signer = async draft => nostr.finalizeEvent(draft, secretKey);
const sha256 = bytes => crypto.createHash('sha256').update(bytes).digest('hex');
const requests = () =>
  fs.readFileSync(server.requestLog, 'utf8').trim().split('\n').map(line => JSON.parse(line));

test('the client uploads, finds, downloads and deletes a blob', async () => {
  const bytes = crypto.randomBytes(3000);
  const hash = sha256(bytes);
  const blob = new Blob([bytes], { type: 'application/octet-stream' });

  const descriptor = await Actions.uploadBlob(server.url, blob, {
    onAuth: (_server, sha) => createUploadAuth(signer, sha),
  });
  assert.equal(descriptor.sha256, hash);
  assert.equal(descriptor.size, bytes.length);
  assert.equal(descriptor.url, `${server.url}/${hash}`);
  assert.equal(descriptor.type, 'application/octet-stream');
  assert.ok(Number.isInteger(descriptor.uploaded));

  assert.equal(await Actions.hasBlob(server.url, hash), true);
  const download = await Actions.downloadBlob(server.url, hash);
  assert.deepEqual(Buffer.from(await download.arrayBuffer()), bytes);

  assert.equal(await Actions.deleteBlob(server.url, hash, {
    onAuth: (_server, sha) => createDeleteAuth(signer, sha),
  }), true);
  assert.equal(await Actions.hasBlob(server.url, hash), false);
  await assert.rejects(Actions.downloadBlob(server.url, hash), { status: 404, message: 'blob not found' });

  const seen = requests().filter(r => r.path.includes(hash) || r.method === 'PUT');
  assert.ok(seen.some(r => r.method === 'PUT' && r.verb === 'upload' && r.status === 200));
  assert.ok(seen.some(r => r.method === 'DELETE' && r.verb === 'delete' && r.status === 200));
});

test('uploads and deletes without a fitting authorization are refused with a reason', async () => {
  const bytes = crypto.randomBytes(64);
  const hash = sha256(bytes);
  const now = Math.floor(Date.now() / 1000);
  const sign = (overrides = {}, tags = [['t', 'upload'], ['x', hash], ['expiration', String(now + 600)]]) =>
    nostr.finalizeEvent({ kind: 24242, content: 'upload', created_at: now, tags, ...overrides }, secretKey);
  const header = event => `Nostr ${Buffer.from(JSON.stringify(event)).toString('base64')}`;
  const forged = { ...sign(), content: 'changed after signing' };

  const cases = [
    ['no authorization', undefined, /missing/],
    ['another scheme', 'Bearer abc', /missing/],
    ['not JSON', 'Nostr bm90IGpzb24=', /not a JSON event/],
    ['forged event', header(forged), /signature/],
    ['wrong kind', header(sign({ kind: 1 })), /kind 24242/],
    ['created in the future', header(sign({ created_at: now + 3600 })), /future/],
    ['expired', header(sign({}, [['t', 'upload'], ['x', hash], ['expiration', String(now - 1)]])), /expired/],
    ['no expiration', header(sign({}, [['t', 'upload'], ['x', hash]])), /expir/],
    ['wrong verb', header(sign({}, [['t', 'delete'], ['x', hash], ['expiration', String(now + 600)]])), /not for upload/],
    ['another blob', header(sign({}, [['t', 'upload'], ['x', sha256('other')], ['expiration', String(now + 600)]])), /does not name/],
  ];
  for (const [name, authorization, reason] of cases) {
    const res = await fetch(`${server.url}/upload`, {
      method: 'PUT',
      body: bytes,
      headers: authorization ? { Authorization: authorization } : {},
    });
    assert.equal(res.status, 401, name);
    assert.match(res.headers.get('x-reason') ?? '', reason, name);
  }
  assert.equal((await fetch(`${server.url}/${hash}`, { method: 'HEAD' })).status, 404);

  // The SDK's base64url form without padding is accepted; an upload token does not delete.
  const upload = await fetch(`${server.url}/upload`, {
    method: 'PUT',
    body: bytes,
    headers: { Authorization: header(sign()).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '') },
  });
  assert.equal(upload.status, 200);
  const wrongVerb = await fetch(`${server.url}/${hash}`, { method: 'DELETE', headers: { Authorization: header(sign()) } });
  assert.equal(wrongVerb.status, 401);
  assert.equal((await fetch(`${server.url}/${hash}`, { method: 'HEAD' })).status, 200);
});
