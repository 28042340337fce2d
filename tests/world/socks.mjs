// The logging front of the world's SOCKS5 proxy: listens on socks.example:1080 and passes every
// byte unchanged to microsocks (which checks the user name and password and makes the
// connection), reading the handshake on the way. microsocks logs neither user names nor failed
// logins, so this front appends one JSON line per connection to the connect log:
//   { "time", "client", "user", "auth": "ok"|"failed"|"none"|"refused", "target", "reply" }
// written before microsocks's answer reaches the client, so a client that got its answer finds
// its line already there.
import fs from 'node:fs';
import net from 'node:net';
import { loadWorld } from './world.mjs';

const { socks } = loadWorld();

function parseGreeting(buf) {
  if (buf.length < 2 || buf.length < 2 + buf[1]) return null;
  return { size: 2 + buf[1] };
}

function parseAuth(buf) {
  if (buf.length < 2) return null;
  const userLength = buf[1];
  if (buf.length < 3 + userLength) return null;
  const passwordLength = buf[2 + userLength];
  if (buf.length < 3 + userLength + passwordLength) return null;
  return { size: 3 + userLength + passwordLength, user: buf.subarray(2, 2 + userLength).toString('utf8') };
}

function parseRequest(buf) {
  if (buf.length < 5) return null;
  const type = buf[3];
  let host;
  let at;
  if (type === 1) {
    if (buf.length < 10) return null;
    host = [...buf.subarray(4, 8)].join('.');
    at = 8;
  } else if (type === 3) {
    if (buf.length < 7 + buf[4]) return null;
    host = buf.subarray(5, 5 + buf[4]).toString('utf8');
    at = 5 + buf[4];
  } else if (type === 4) {
    if (buf.length < 22) return null;
    host = `[${buf.subarray(4, 20).toString('hex').match(/.{4}/g).join(':')}]`;
    at = 20;
  } else {
    return { size: buf.length, target: `unknown address type ${type}`, command: buf[1] };
  }
  return { size: at + 2, target: `${host}:${buf.readUInt16BE(at)}`, command: buf[1] };
}

const server = net.createServer(client => {
  const upstream = net.connect(socks.backendPort, socks.address);
  const entry = { client: `${client.remoteAddress}:${client.remotePort}`, user: null, auth: 'none', target: null, reply: null };
  let logged = false;
  const log = () => {
    if (logged) return;
    logged = true;
    fs.appendFileSync(socks.connectLog, JSON.stringify({ time: Date.now(), ...entry }) + '\n');
  };

  // Client side: greeting, then (if microsocks picks user/password) the login, then the request.
  let fromClient = Buffer.alloc(0);
  let clientStage = 'greeting';
  let serverStage = 'method';
  let fromServer = Buffer.alloc(0);

  const readClient = () => {
    for (;;) {
      const parse = { greeting: parseGreeting, auth: parseAuth, request: parseRequest }[clientStage];
      const parsed = parse ? parse(fromClient) : null;
      if (!parsed) return;
      fromClient = fromClient.subarray(parsed.size);
      if (clientStage === 'greeting') clientStage = 'wait';
      else if (clientStage === 'auth') {
        entry.user = parsed.user;
        clientStage = 'wait';
      } else {
        entry.target = parsed.target;
        clientStage = 'done';
      }
    }
  };

  const readServer = () => {
    if (serverStage === 'method' && fromServer.length >= 2) {
      const method = fromServer[1];
      fromServer = fromServer.subarray(2);
      if (method === 0x02) {
        clientStage = 'auth';
        serverStage = 'auth';
      } else if (method === 0x00) {
        clientStage = 'request';
        serverStage = 'reply';
      } else {
        entry.auth = 'refused';
        serverStage = 'done';
        log();
      }
      readClient();
    }
    if (serverStage === 'auth' && fromServer.length >= 2) {
      const ok = fromServer[1] === 0x00;
      fromServer = fromServer.subarray(2);
      entry.auth = ok ? 'ok' : 'failed';
      serverStage = ok ? 'reply' : 'done';
      if (ok) {
        clientStage = 'request';
        readClient();
      } else {
        log();
      }
    }
    if (serverStage === 'reply' && fromServer.length >= 2) {
      entry.reply = fromServer[1];
      serverStage = 'done';
      log();
    }
  };

  client.on('data', chunk => {
    if (clientStage !== 'done') {
      fromClient = Buffer.concat([fromClient, chunk]);
      readClient();
    }
    upstream.write(chunk);
  });
  upstream.on('data', chunk => {
    if (serverStage !== 'done') {
      fromServer = Buffer.concat([fromServer, chunk]);
      readServer();
    }
    client.write(chunk);
  });
  const close = () => {
    if (entry.user !== null || entry.target !== null) log();
    client.destroy();
    upstream.destroy();
  };
  client.on('close', close);
  upstream.on('close', close);
  client.on('error', close);
  upstream.on('error', close);
});

process.on('SIGTERM', () => process.exit(0));
process.on('SIGINT', () => process.exit(0));
server.listen(socks.port, socks.address, () => {
  console.log(`socks: logging front on ${socks.address}:${socks.port} -> microsocks :${socks.backendPort}`);
});
