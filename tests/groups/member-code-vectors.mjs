// An independent model of a group member's safety code on node:crypto alone, for the C++ tests.
//
//   node tests/groups/member-code-vectors.mjs
//     writes member-code-vectors.json beside this script: members of fixed groups with and
//     without a post-quantum key hash, and their codes. Every input comes from a fixed label, so a
//     rerun gives the same file. One vector is found by search so that a slice prints as "00042".
import { createHash, hkdfSync } from 'node:crypto';
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

const sha256 = (...parts) => {
  const hash = createHash('sha256');
  for (const part of parts) hash.update(part);
  return hash.digest();
};
// Fixed bytes from a label, so that the file is the same on every run.
const fixed = (label, length) => sha256(Buffer.from(label)).subarray(0, length);
const uuidText = (bytes) => {
  const h = Buffer.from(bytes).toString('hex').toUpperCase();
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
};
const uuidBytes = (text) => Buffer.from(text.replaceAll('-', ''), 'hex');

// The code: SHA-256 over group id, member id, signing key and the optional key hash; HKDF-SHA256
// with an empty salt and info "Tavelo/v2/group/member-code" to 30 bytes; six 5-byte big-endian
// slices modulo 100000, five digits each, joined by blanks.
function slices(groupID, memberID, signingKey, keyHash) {
  const parts = [uuidBytes(groupID), uuidBytes(memberID), signingKey];
  if (keyHash) parts.push(keyHash);
  const digest = sha256(...parts);
  const okm = Buffer.from(hkdfSync('sha256', digest, Buffer.alloc(0),
                                   Buffer.from('Tavelo/v2/group/member-code'), 30));
  const values = [];
  for (let i = 0; i < 6; i++) values.push(okm.readUIntBE(i * 5, 5) % 100000);
  return values;
}
const codeText = (values) => values.map((v) => String(v).padStart(5, '0')).join(' ');

function vector(label, groupID, memberID, signingKey, keyHash) {
  return {
    label,
    groupID,
    memberID,
    signingKey: signingKey.toString('hex'),
    postQuantumKeyHash: keyHash ? keyHash.toString('hex') : null,
    code: codeText(slices(groupID, memberID, signingKey, keyHash)),
  };
}

const groupA = uuidText(fixed('member-code/group/a', 16));
const groupB = uuidText(fixed('member-code/group/b', 16));
const memberID = uuidText(fixed('member-code/member/1', 16));
const signingKey = fixed('member-code/signing/1', 32);
const keyHash = fixed('member-code/pq-hash/1', 32);
const otherID = uuidText(fixed('member-code/member/2', 16));
const otherKey = fixed('member-code/signing/2', 32);

const vectors = [
  vector('plain', groupA, memberID, signingKey, null),
  vector('with key hash', groupA, memberID, signingKey, keyHash),
  vector('other group', groupB, memberID, signingKey, null),
  vector('other member', groupA, otherID, otherKey, keyHash),
];

// Search for a member whose code has a slice of exactly 42.
for (let n = 0; ; n++) {
  const id = uuidText(fixed(`member-code/search/${n}`, 16));
  const key = fixed(`member-code/search-key/${n}`, 32);
  if (slices(groupA, id, key, null).includes(42)) {
    vectors.push(vector('slice 42', groupA, id, key, null));
    break;
  }
}

writeFileSync(join(here, 'member-code-vectors.json'), `${JSON.stringify({ vectors }, null, 2)}\n`);
