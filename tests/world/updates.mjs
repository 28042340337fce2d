// The maker's update server of the test world: node updates.mjs, plain HTTP on its own loopback
// address (TLS is stunnel's, as for the file servers).
//
//   GET|HEAD /<name>   the file <name> of the feed folder (world.updates.dir), 404 when missing
//
// Tests write their own signed feeds into the folder under names of their own, so suites that run
// at the same time never share one. Every request is appended to the request log (JSON lines:
// method and path) before its reply is sent, so a test can count the requests for its feed.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { loadWorld } from './world.mjs';

const world = loadWorld();
const conf = world.updates;
fs.mkdirSync(conf.dir, { recursive: true });
fs.mkdirSync(path.dirname(conf.requestLog), { recursive: true });

const fileName = /^\/([A-Za-z0-9._-]{1,100})$/;

const server = http.createServer((request, response) => {
  const url = new URL(request.url, 'http://updates.example');
  fs.appendFileSync(conf.requestLog, JSON.stringify({ method: request.method, path: url.pathname }) + '\n');
  const match = fileName.exec(url.pathname);
  let body = null;
  if (match && (request.method === 'GET' || request.method === 'HEAD')) {
    try {
      body = fs.readFileSync(path.join(conf.dir, match[1]));
    } catch {
      body = null;
    }
  }
  if (!body) {
    response.writeHead(404, { 'Content-Type': 'text/plain' });
    response.end('not found\n');
    return;
  }
  response.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': body.length });
  response.end(request.method === 'HEAD' ? undefined : body);
});

server.listen(conf.plainPort, conf.address);
for (const signal of ['SIGTERM', 'SIGINT']) process.on(signal, () => server.close(() => process.exit(0)));
