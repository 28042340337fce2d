// The world's shared description (world.json in the run folder), written once by `enter` and read
// by every server, by ctl and by the tests' helper library.
import fs from 'node:fs';
import path from 'node:path';

export function worldDir() {
  const dir = process.env.RUVO_WORLD_DIR;
  if (!dir || !fs.existsSync(path.join(dir, 'world.json'))) return null;
  return dir;
}

export function loadWorld() {
  const dir = worldDir();
  if (!dir) throw new Error('not inside the test world (run under tests/world/enter)');
  return JSON.parse(fs.readFileSync(path.join(dir, 'world.json'), 'utf8'));
}

/** Builds world.json for run folder `dir` from "name address" host lines. */
export function makeWorld(dir, socksUser, socksPassword, hostLines) {
  const hosts = Object.fromEntries(hostLines.map(line => line.split(' ')));
  const logs = path.join(dir, 'logs');
  const tls = { cert: path.join(dir, 'server.pem'), key: path.join(dir, 'server.key') };
  const relay = (name, auth, restartable = false) => ({
    host: `${name}.example`,
    address: hosts[`${name}.example`],
    port: 443,
    plainPort: 8080,
    url: `wss://${name}.example`,
    auth,
    restartable,
    db: path.join(dir, name, 'events.db'),
    log: path.join(logs, `${name}.log`),
  });
  const files = name => ({
    host: `${name}.example`,
    address: hosts[`${name}.example`],
    port: 443,
    plainPort: 8080,
    url: `https://${name}.example`,
    blobs: path.join(dir, name, 'blobs'),
    faultDir: path.join(dir, name, 'faults'),
    requestLog: path.join(logs, `${name}-requests.jsonl`),
    log: path.join(logs, `${name}.log`),
  });
  return {
    dir,
    ca: path.join(dir, 'ca.pem'),
    tls,
    hosts,
    // relay4 is the one tests stop and restart; the others stay up for the whole run.
    relays: {
      relay1: relay('relay1', false),
      relay2: relay('relay2', false),
      relay3: relay('relay3', true),
      relay4: relay('relay4', false, true),
    },
    fileServers: { files1: files('files1'), files2: files('files2') },
    socks: {
      host: 'socks.example',
      address: hosts['socks.example'],
      port: 1080,
      backendPort: 1081,
      user: socksUser,
      password: socksPassword,
      connectLog: path.join(logs, 'socks-connects.jsonl'),
      log: path.join(logs, 'socks.log'),
    },
    // The maker's update server: signed feeds that tests write into `dir` (updates.mjs).
    updates: {
      host: 'updates.example',
      address: hosts['updates.example'],
      port: 443,
      plainPort: 8080,
      url: 'https://updates.example',
      dir: path.join(dir, 'updates'),
      requestLog: path.join(logs, 'updates-requests.jsonl'),
    },
    spareHosts: ['relay5.example', 'doh.example'],
  };
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const [dir, user, password, ...hostLines] = process.argv.slice(2);
  process.stdout.write(JSON.stringify(makeWorld(dir, user, password, hostLines), null, 2) + '\n');
}
