// The name server of the private Tor network's exit (started by tornet.mjs): tor's resolver never
// reads the hosts file, so the exit asks this one, which answers A queries for the world's host
// names from world.json and NXDOMAIN for everything else (there is no outside to ask).
//   node exitdns.mjs <address> <port>
import dgram from 'node:dgram';
import { loadWorld } from './world.mjs';

const [address, port] = process.argv.slice(2);
const hosts = new Map(Object.entries(loadWorld().hosts).map(([name, a]) => [name.toLowerCase(), a]));

// Reads the question's name (no compression in a question of a query); returns it and where the
// question's type starts, or null for a malformed query.
function readName(message, offset) {
  const labels = [];
  while (offset < message.length) {
    const length = message[offset];
    if (length === 0) return { name: labels.join('.').toLowerCase(), end: offset + 1 };
    if (length > 63 || offset + 1 + length > message.length) return null;
    labels.push(message.toString('latin1', offset + 1, offset + 1 + length));
    offset += 1 + length;
  }
  return null;
}

function answer(query) {
  if (query.length < 12 || (query[2] & 0x80) !== 0 || query.readUInt16BE(4) !== 1) return null;
  const question = readName(query, 12);
  if (!question || question.end + 4 > query.length) return null;
  const type = query.readUInt16BE(question.end);
  const questionBytes = query.subarray(12, question.end + 4);
  const address4 = hosts.get(question.name);
  const records = [];
  if (address4 && type === 1) {
    const record = Buffer.alloc(16);
    record.writeUInt16BE(0xc00c, 0);  // the name: a pointer to the question's
    record.writeUInt16BE(1, 2);       // A
    record.writeUInt16BE(1, 4);       // IN
    record.writeUInt32BE(60, 6);      // TTL
    record.writeUInt16BE(4, 10);
    address4.split('.').forEach((part, i) => { record[12 + i] = Number(part); });
    records.push(record);
  }
  const header = Buffer.alloc(12);
  header.writeUInt16BE(query.readUInt16BE(0), 0);
  // A response, authoritative, recursion desired copied, recursion available; NXDOMAIN for names
  // the world does not know.
  header[2] = 0x84 | (query[2] & 0x01);
  header[3] = 0x80 | (address4 ? 0 : 3);
  header.writeUInt16BE(1, 4);
  header.writeUInt16BE(records.length, 6);
  return Buffer.concat([header, questionBytes, ...records]);
}

const socket = dgram.createSocket('udp4');
socket.on('message', (query, peer) => {
  const reply = answer(query);
  if (reply) socket.send(reply, peer.port, peer.address);
});
socket.bind(Number(port), address, () => console.log(`exit name server on ${address}:${port}`));
