// An independent model of group epochs, mailboxes and envelopes, built on the pinned @noble
// packages (tests/node), for the C++ group tests.
//
//   node tests/groups/group-crosscheck.mjs make
//     writes group-vectors.json beside this script: the keys and mailboxes of a fixed epoch, the
//     members' keys, and two envelopes sealed here (plain with Ed25519 only; padded with Ed25519
//     and ML-DSA-65). Every input comes from a fixed label, so a rerun gives the same file.
//
//   node tests/groups/group-crosscheck.mjs check < request.json
//     opens envelopes sealed by the C++ side and verifies their signatures here.
//     stdin:  {"envelopes": [{"vector": name, "sender": index, "index": n, "mailbox": hex,
//              "messageKey": hex, "envelope": hex}...]}
//     stdout: {"results": [{"ok": bool, "message": hex, "why": text}...]}
import { createCipheriv, createDecipheriv } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const modules = join(here, '../node/node_modules');
const { hkdf } = await import(join(modules, '@noble/hashes/hkdf.js'));
const { hmac } = await import(join(modules, '@noble/hashes/hmac.js'));
const { sha256 } = await import(join(modules, '@noble/hashes/sha2.js'));
const { ed25519 } = await import(join(modules, '@noble/curves/ed25519.js'));
const { schnorr } = await import(join(modules, '@noble/curves/secp256k1.js'));
const { ml_dsa65 } = await import(join(modules, '@noble/post-quantum/ml-dsa.js'));

const hex = (bytes) => Buffer.from(bytes).toString('hex');
const unhex = (text) => new Uint8Array(Buffer.from(text, 'hex'));
const utf8 = (text) => new TextEncoder().encode(text);
const concat = (...parts) => new Uint8Array(Buffer.concat(parts.map((p) => Buffer.from(p))));
const derived = (label, length) => hkdf(sha256, utf8(label), undefined, utf8('fixture'), length);
const be32 = (n) => { const b = Buffer.alloc(4); b.writeUInt32BE(n); return new Uint8Array(b); };
const uuidBytes = (uuid) => unhex(uuid.replaceAll('-', ''));
function check(condition, what) {
  if (!condition) throw new Error(`check failed: ${what}`);
}

// The system's labelled HKDF: info is "Tavelo/v2/" followed by the label.
const labelled = (ikm, salt, label, length) =>
  hkdf(sha256, ikm, salt.length ? salt : undefined, utf8(`Tavelo/v2/${label}`), length);
const chainStep = (chain) => ({ messageKey: hmac(sha256, chain, Uint8Array.of(1)), next: hmac(sha256, chain, Uint8Array.of(2)) });
function messageKey(initialChain, index) {
  let chain = initialChain;
  for (let i = 0; i < index; i++) chain = chainStep(chain).next;
  return chainStep(chain).messageKey;
}

// BIP-340 key from a seed: the first hkdf(seed, "nostr-signing/" + n) that is a valid secret.
const ORDER = 0xfffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141n;
function schnorrFromSeed(seed) {
  for (let n = 0; ; n++) {
    const candidate = labelled(seed, new Uint8Array(), `nostr-signing/${n}`, 32);
    const value = BigInt(`0x${hex(candidate)}`);
    if (value > 0n && value < ORDER) return { secret: candidate, publicKey: schnorr.getPublicKey(candidate) };
  }
}
const mailbox = (addressKey, sender, index) =>
  hex(schnorrFromSeed(labelled(addressKey, new Uint8Array(), `group/address/${sender}/${index}`, 32)).publicKey);

// Body padding: 4-byte length, data, zeros up to the first bucket that holds both.
function padMessage(data) {
  const bucket = [512, 2048, 8192, 16384].find((b) => data.length + 4 <= b);
  check(bucket !== undefined, 'message fits');
  const out = new Uint8Array(bucket);
  out.set(be32(data.length), 0);
  out.set(data, 4);
  return out;
}
function paddedSize(n) {
  const m = n - 67;
  if (m <= 32) return 99;
  let p = 1;
  while (p < m) p *= 2;
  const d = Math.max(32, Math.floor(p / 8));
  return Math.ceil(m / d) * d + 67;
}

const fixture = {
  groupID: '6F9619FF-8B86-D011-B42D-00C04FC964FF',
  number: 3,
  secret: derived('ruvo group epoch secret', 32),
  members: ['A', 'B', 'C'].map((name, i) => ({
    id: ['1B4E28BA-2FA1-11D2-883F-0016D3CCA427', 'C56A4180-65AA-42EC-A945-5FD21DEC0538',
         '00000000-0000-4000-8000-000000000001'][i],
    name,
    signingSeed: derived(`ruvo group member ${name} ed25519`, 32),
    postQuantumSeed: derived(`ruvo group member ${name} ml-dsa-65`, 32),
  })),
};
for (const m of fixture.members) {
  m.signingKey = ed25519.getPublicKey(m.signingSeed);
  m.postQuantum = ml_dsa65.keygen(m.postQuantumSeed);
  m.postQuantumKeyHash = sha256(m.postQuantum.publicKey);
}
const salt = uuidBytes(fixture.groupID);
const addressKey = labelled(fixture.secret, salt, 'group/address', 32);
const initialChain = (id) => labelled(fixture.secret, salt, `group/chain/${id}`, 32);

function associatedData(sender, index, mailboxHex, header, padded) {
  return concat(utf8(padded ? 'Tavelo/v4/group' : 'Tavelo/v2/group'), salt, be32(fixture.number),
                uuidBytes(sender.id), be32(index), unhex(mailboxHex), header);
}

function seal({ sender, index, message, padded, postQuantum, header, nonce }) {
  const key = messageKey(initialChain(sender.id), index);
  const box = mailbox(addressKey, sender.id, index);
  const ad = associatedData(sender, index, box, header, padded);
  const signed = concat(ad, message);
  let block = ed25519.sign(signed, sender.signingSeed);
  if (postQuantum) {
    const signature = ml_dsa65.sign(signed, sender.postQuantum.secretKey, { extraEntropy: false });
    block = concat(block, signature, sender.postQuantum.publicKey);
  }
  const cipher = createCipheriv('chacha20-poly1305', key, nonce, { authTagLength: 16 });
  cipher.setAAD(ad, { plaintextLength: 0 });
  const sealed = concat(cipher.update(padMessage(concat(block, message))), cipher.final());
  let envelope = concat([padded ? 0x02 : 0x22], header, nonce, sealed, cipher.getAuthTag());
  if (padded) {
    const filler = paddedSize(envelope.length) - envelope.length;
    if (filler > 0) envelope = concat(envelope, labelled(key, new Uint8Array(), 'envelope/filler', filler));
  }
  return { mailbox: box, messageKey: hex(key), envelope: hex(envelope) };
}

function open({ postQuantum, sender, index, mailboxHex, key, envelope }) {
  const padded = envelope[0] === 0x02;
  check(padded || envelope[0] === 0x22, 'kind byte');
  if (padded) check(paddedSize(envelope.length) === envelope.length, 'bucket size');
  const header = envelope.subarray(1, padded ? 212 : 2342);
  const rest = envelope.subarray(padded ? 212 : 2342);
  const ad = associatedData(sender, index, mailboxHex, header, padded);
  const lengths = padded ? [540, 2076, 8220, 16412].filter((l) => l <= rest.length) : [rest.length];
  for (const length of lengths) {
    let body;
    try {
      const decipher = createDecipheriv('chacha20-poly1305', key, rest.subarray(0, 12), { authTagLength: 16 });
      decipher.setAAD(ad, { plaintextLength: length - 28 });
      decipher.setAuthTag(rest.subarray(length - 16, length));
      body = concat(decipher.update(rest.subarray(12, length - 16)), decipher.final());
    } catch {
      continue;
    }
    const trailing = rest.subarray(length);
    check(trailing.length === 0 ||
          hex(trailing) === hex(labelled(key, new Uint8Array(), 'envelope/filler', trailing.length)),
          'filler');
    const content = body.subarray(4, 4 + Buffer.from(body).readUInt32BE(0));
    const blockLength = postQuantum ? 64 + 3309 + 1952 : 64;
    const message = content.subarray(blockLength);
    const signed = concat(ad, message);
    check(ed25519.verify(content.subarray(0, 64), signed, sender.signingKey), 'Ed25519 signature');
    if (postQuantum) {
      const publicKey = content.subarray(64 + 3309, blockLength);
      check(hex(sha256(publicKey)) === hex(sender.postQuantumKeyHash), 'post-quantum key hash');
      check(ml_dsa65.verify(content.subarray(64, 64 + 3309), signed, publicKey), 'ML-DSA-65 signature');
    }
    return message;
  }
  throw new Error('no candidate box opens');
}

const vectors = {
  plain: { postQuantum: false, sender: 1, index: 3 },
  paddedPostQuantum: { postQuantum: true, sender: 1, index: 0 },
};

if (process.argv[2] === 'make') {
  const envelopes = {};
  for (const [name, v] of Object.entries(vectors)) {
    const message = utf8(`{"text":{"body":"from noble, ${name}","id":"00000000-0000-4000-8000-00000000000A","sentAt":700000000}}`);
    const sealed = seal({
      sender: fixture.members[v.sender], index: v.index, message, padded: v.postQuantum,
      postQuantum: v.postQuantum, header: derived(`ruvo group header ${name}`, v.postQuantum ? 211 : 2341),
      nonce: derived(`ruvo group nonce ${name}`, 12),
    });
    const reopened = open({ ...v, sender: fixture.members[v.sender], mailboxHex: sealed.mailbox,
                            key: unhex(sealed.messageKey), envelope: unhex(sealed.envelope) });
    check(hex(reopened) === hex(message), `${name} round trip`);
    envelopes[name] = { ...v, message: hex(message), ...sealed };
  }
  const out = {
    groupID: fixture.groupID,
    number: fixture.number,
    secret: hex(fixture.secret),
    members: fixture.members.map((m) => ({
      id: m.id, name: m.name, signingSeed: hex(m.signingSeed), signingKey: hex(m.signingKey),
      postQuantumSeed: hex(m.postQuantumSeed), postQuantumPublicKeySha256: hex(m.postQuantumKeyHash),
      initialChain: hex(initialChain(m.id)),
      messageKeys: [0, 1, 2].map((i) => hex(messageKey(initialChain(m.id), i))),
      mailboxes: Object.fromEntries([0, 1, 12].map((i) => [i, mailbox(addressKey, m.id, i)])),
    })),
    addressKey: hex(addressKey),
    envelopes,
  };
  writeFileSync(join(here, 'group-vectors.json'), `${JSON.stringify(out, null, 2)}\n`);
} else if (process.argv[2] === 'check') {
  const request = JSON.parse(readFileSync(0, 'utf8'));
  const results = request.envelopes.map((e) => {
    try {
      const message = open({ postQuantum: vectors[e.vector].postQuantum, sender: fixture.members[e.sender],
                             index: e.index, mailboxHex: e.mailbox, key: unhex(e.messageKey),
                             envelope: unhex(e.envelope) });
      check(e.mailbox === mailbox(addressKey, fixture.members[e.sender].id, e.index), 'mailbox');
      check(e.messageKey === hex(messageKey(initialChain(fixture.members[e.sender].id), e.index)), 'message key');
      return { ok: true, message: hex(message) };
    } catch (error) {
      return { ok: false, why: String(error.message ?? error) };
    }
  });
  process.stdout.write(JSON.stringify({ results }));
} else {
  console.error('usage: group-crosscheck.mjs make | check < request.json');
  process.exit(2);
}
