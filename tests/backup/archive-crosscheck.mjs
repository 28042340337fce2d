// An independent reader and writer of backup archives on node:crypto alone (ChaCha20-Poly1305 and
// HKDF), for the C++ archive tests.
//
//   node tests/backup/archive-crosscheck.mjs read <archive> <code hex>
//     stdout: {"entries": [{"name": text, "size": n, "sha256": hex}...]}; exits 1 with the reason
//     on stderr when the archive is refused.
//
//   node tests/backup/archive-crosscheck.mjs write <archive> <code hex> < request.json
//     stdin: {"entries": [{"name": text, "content": hex}...]}; writes the archive with a fresh salt.
import { createCipheriv, createDecipheriv, createHash, hkdfSync, randomBytes } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';

const MAGIC = Buffer.from('TaveloBackup', 'ascii');
const CHUNK = 65536;
const TAG = 16;
const RECORD = CHUNK + TAG;

const archiveKey = (salt, code) =>
  Buffer.from(hkdfSync('sha256', code, salt, Buffer.from('Tavelo backup v1', 'utf8'), 32));
function nonce(index) {
  const out = Buffer.alloc(12);
  out.writeBigUInt64BE(BigInt(index), 4);
  return out;
}
const aad = (header, last) => Buffer.concat([header, Buffer.from([last ? 1 : 0])]);

function seal(key, header, index, plain, last) {
  const cipher = createCipheriv('chacha20-poly1305', key, nonce(index), { authTagLength: TAG });
  cipher.setAAD(aad(header, last), { plaintextLength: plain.length });
  return Buffer.concat([cipher.update(plain), cipher.final(), cipher.getAuthTag()]);
}

function open(key, header, index, record, last) {
  const decipher = createDecipheriv('chacha20-poly1305', key, nonce(index), { authTagLength: TAG });
  const body = record.subarray(0, record.length - TAG);
  decipher.setAAD(aad(header, last), { plaintextLength: body.length });
  decipher.setAuthTag(record.subarray(record.length - TAG));
  return Buffer.concat([decipher.update(body), decipher.final()]);
}

function readArchive(file, code) {
  const bytes = readFileSync(file);
  if (bytes.length < 33 || !bytes.subarray(0, 12).equals(MAGIC)) throw new Error('not a backup');
  if (bytes[12] !== 1) throw new Error('newer format');
  if (bytes.readUInt32BE(29) !== CHUNK) throw new Error('chunk size');
  const header = bytes.subarray(0, 33);
  const key = archiveKey(bytes.subarray(13, 29), code);
  // Every record but the last is full; the last is shorter, down to the bare tag.
  const records = [];
  for (let at = 33; at < bytes.length; at += RECORD) records.push(bytes.subarray(at, Math.min(at + RECORD, bytes.length)));
  if (records.length === 0) throw new Error('no record');
  const plain = Buffer.concat(records.map((record, index) => {
    const last = index === records.length - 1;
    if (record.length < TAG) throw new Error('short record');
    return open(key, header, index, record, last);
  }));
  const entries = [];
  let at = 0;
  const take = (count) => {
    if (at + count > plain.length) throw new Error('stream ends inside an entry');
    const out = plain.subarray(at, at + count);
    at += count;
    return out;
  };
  for (;;) {
    const type = take(1)[0];
    if (type === 0) break;
    if (type !== 1) throw new Error(`entry type ${type}`);
    const name = new TextDecoder('utf-8', { fatal: true }).decode(take(take(2).readUInt16BE(0)));
    const size = take(8).readBigUInt64BE(0);
    const content = take(Number(size));
    entries.push({ name, size: Number(size), sha256: createHash('sha256').update(content).digest('hex') });
  }
  if (at !== plain.length) throw new Error('bytes after the end marker');
  return entries;
}

function writeArchive(file, code, entries) {
  const salt = randomBytes(16);
  const header = Buffer.alloc(33);
  MAGIC.copy(header, 0);
  header[12] = 1;
  salt.copy(header, 13);
  header.writeUInt32BE(CHUNK, 29);
  const parts = [];
  for (const { name, content } of entries) {
    const nameBytes = Buffer.from(name, 'utf8');
    const head = Buffer.alloc(3 + nameBytes.length + 8);
    head[0] = 1;
    head.writeUInt16BE(nameBytes.length, 1);
    nameBytes.copy(head, 3);
    head.writeBigUInt64BE(BigInt(content.length / 2), 3 + nameBytes.length);
    parts.push(head, Buffer.from(content, 'hex'));
  }
  parts.push(Buffer.from([0]));
  const plain = Buffer.concat(parts);
  const key = archiveKey(salt, code);
  const records = [header];
  let index = 0;
  let at = 0;
  // Full chunks while a full chunk remains; the last chunk holds 0 to 65535 bytes.
  for (; plain.length - at >= CHUNK; at += CHUNK) records.push(seal(key, header, index++, plain.subarray(at, at + CHUNK), false));
  records.push(seal(key, header, index, plain.subarray(at), true));
  writeFileSync(file, Buffer.concat(records));
}

const [command, file, codeHex] = process.argv.slice(2);
const code = Buffer.from(codeHex ?? '', 'hex');
try {
  if (command === 'read') {
    process.stdout.write(JSON.stringify({ entries: readArchive(file, code) }));
  } else if (command === 'write') {
    writeArchive(file, code, JSON.parse(readFileSync(0, 'utf8')).entries);
  } else {
    throw new Error(`unknown command ${command}`);
  }
} catch (error) {
  process.stderr.write(`${error.message}\n`);
  process.exit(1);
}
