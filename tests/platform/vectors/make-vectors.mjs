// Generates the post-quantum cross-check vectors for the platform crypto tests with
// @noble/post-quantum (pinned in tests/node), an implementation independent of ours.
//
//   node tests/platform/vectors/make-vectors.mjs
//
// Writes noble-post-quantum.json beside this script. Every input is derived from a fixed label,
// so a rerun gives the same file. It first checks that noble reproduces the X-Wing draft's
// published vectors (xwing-draft.json), which also checks their transcription.
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const modules = join(here, '../../node/node_modules');
const { ml_kem768 } = await import(join(modules, '@noble/post-quantum/ml-kem.js'));
const { ml_dsa65 } = await import(join(modules, '@noble/post-quantum/ml-dsa.js'));
const { ml_kem768_x25519 } = await import(join(modules, '@noble/post-quantum/hybrid.js'));
const { shake256 } = await import(join(modules, '@noble/hashes/sha3.js'));

const hex = (bytes) => Buffer.from(bytes).toString('hex');
const unhex = (text) => new Uint8Array(Buffer.from(text, 'hex'));
const utf8 = (text) => new TextEncoder().encode(text);
const derived = (label, length) => shake256(utf8(label), { dkLen: length });
const equal = (a, b) => hex(a) === hex(b);
function check(condition, what) {
  if (!condition) throw new Error(`check failed: ${what}`);
}

// noble against the draft's vectors.
const draft = JSON.parse(readFileSync(join(here, 'xwing-draft.json'), 'utf8'));
draft.vectors.forEach((v, i) => {
  const keys = ml_kem768_x25519.keygen(unhex(v.seed));
  check(hex(keys.publicKey) === v.pk, `draft vector ${i} public key`);
  const enc = ml_kem768_x25519.encapsulate(keys.publicKey, unhex(v.eseed));
  check(hex(enc.cipherText) === v.ct, `draft vector ${i} ciphertext`);
  check(hex(enc.sharedSecret) === v.ss, `draft vector ${i} shared secret`);
  check(hex(ml_kem768_x25519.decapsulate(unhex(v.ct), keys.secretKey)) === v.ss,
        `draft vector ${i} decapsulation`);
});

// ML-KEM-768: key from d || z, encapsulation with fixed m, and the implicit-rejection secret of
// the ciphertext with its first byte flipped.
const mlkem = [0, 1].map((i) => {
  const seed = derived(`ruvo ml-kem-768 seed ${i}`, 64);
  const m = derived(`ruvo ml-kem-768 m ${i}`, 32);
  const keys = ml_kem768.keygen(seed);
  const enc = ml_kem768.encapsulate(keys.publicKey, m);
  check(equal(ml_kem768.decapsulate(enc.cipherText, keys.secretKey), enc.sharedSecret),
        'ml-kem round trip');
  const tampered = Uint8Array.from(enc.cipherText);
  tampered[0] ^= 0x01;
  const rejected = ml_kem768.decapsulate(tampered, keys.secretKey);
  return {
    seed: hex(seed), m: hex(m), publicKey: hex(keys.publicKey), ciphertext: hex(enc.cipherText),
    sharedSecret: hex(enc.sharedSecret), firstByteFlippedSharedSecret: hex(rejected),
  };
});

// ML-DSA-65: public key from the seed, and deterministic signatures (rnd = 32 zero bytes), which
// the hedged signer reproduces when its randomness is scripted to zeros.
const mldsa = [
  { i: 0, message: 'ruvo ml-dsa-65 message 0', context: '' },
  { i: 1, message: 'ruvo ml-dsa-65 message 1', context: 'ruvo context' },
].map(({ i, message, context }) => {
  const seed = derived(`ruvo ml-dsa-65 seed ${i}`, 32);
  const keys = ml_dsa65.keygen(seed);
  const opts = { context: utf8(context), extraEntropy: false };
  const signature = ml_dsa65.sign(utf8(message), keys.secretKey, opts);
  check(ml_dsa65.verify(signature, utf8(message), keys.publicKey, { context: utf8(context) }),
        'ml-dsa self-verify');
  return {
    seed: hex(seed), publicKey: hex(keys.publicKey), message: hex(utf8(message)),
    context: hex(utf8(context)), deterministicSignature: hex(signature),
  };
});

// X-Wing beyond the draft: one more key and encapsulation from derived inputs.
const xwing = [0].map((i) => {
  const seed = derived(`ruvo x-wing seed ${i}`, 32);
  const eseed = derived(`ruvo x-wing eseed ${i}`, 64);
  const keys = ml_kem768_x25519.keygen(seed);
  const enc = ml_kem768_x25519.encapsulate(keys.publicKey, eseed);
  return {
    seed: hex(seed), eseed: hex(eseed), publicKey: hex(keys.publicKey),
    ciphertext: hex(enc.cipherText), sharedSecret: hex(enc.sharedSecret),
  };
});

const out = {
  generator: 'tests/platform/vectors/make-vectors.mjs with @noble/post-quantum 0.8.0',
  mlkem768: mlkem,
  mldsa65: mldsa,
  xwing: xwing,
};
writeFileSync(join(here, 'noble-post-quantum.json'), JSON.stringify(out, null, 1) + '\n');
console.log('draft X-Wing vectors reproduced by noble; wrote noble-post-quantum.json');
