// Starts and stops the servers of the test world (inside tests/world/enter only).
//   node ctl.mjs start-all | stop-all
//   node ctl.mjs start|stop|restart <relay1|...|relay4|files1|files2|updates|socks>
//   node ctl.mjs dump <relay>           stored events, one JSON object a line
// Each server runs detached, with its pid in <run>/pids and its output in <run>/logs; start waits
// until every port of the server accepts connections. Exit 77 (skipped) outside the world.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { exitWhenWritten } from './exit.mjs';
import { loadWorld, worldDir } from './world.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const [command, target] = process.argv.slice(2);

if (!worldDir()) {
  console.log('not inside the test world (run the tests under tests/world/enter); skipping');
  await exitWhenWritten(77);
}
const world = loadWorld();
const pids = path.join(world.dir, 'pids');
const logs = path.join(world.dir, 'logs');
fs.mkdirSync(pids, { recursive: true });
fs.mkdirSync(logs, { recursive: true });

function stunnel(service, address, port, backendPort) {
  const dir = path.join(world.dir, 'stunnel');
  fs.mkdirSync(dir, { recursive: true });
  const conf = path.join(dir, `${service}.conf`);
  fs.writeFileSync(conf, [
    'foreground = yes',
    'pid =',
    'debug = warning',
    // Close the client's connection as soon as the server closes its own, as a server would;
    // by default stunnel waits a minute for the client's close_notify first.
    'TIMEOUTclose = 0',
    `[${service}]`,
    `accept = ${address}:${port}`,
    `connect = ${address}:${backendPort}`,
    `cert = ${world.tls.cert}`,
    `key = ${world.tls.key}`,
    '',
  ].join('\n'));
  return { name: `${service}-tls`, argv: ['stunnel4', conf], address, port };
}

function servers() {
  const all = {};
  for (const [name, relay] of Object.entries(world.relays)) {
    all[name] = [
      { name, argv: [process.execPath, path.join(here, 'relay.mjs'), name], address: relay.address, port: relay.plainPort },
      stunnel(name, relay.address, relay.port, relay.plainPort),
    ];
  }
  for (const [name, files] of Object.entries(world.fileServers)) {
    all[name] = [
      { name, argv: [process.execPath, path.join(here, 'blossom.mjs'), name], address: files.address, port: files.plainPort },
      stunnel(name, files.address, files.port, files.plainPort),
    ];
  }
  const { updates } = world;
  all.updates = [
    { name: 'updates', argv: [process.execPath, path.join(here, 'updates.mjs')], address: updates.address, port: updates.plainPort },
    stunnel('updates', updates.address, updates.port, updates.plainPort),
  ];
  const { socks } = world;
  all.socks = [
    {
      name: 'socks-backend',
      argv: ['microsocks', '-i', socks.address, '-p', String(socks.backendPort), '-u', socks.user, '-P', socks.password],
      address: socks.address,
      port: socks.backendPort,
    },
    { name: 'socks', argv: [process.execPath, path.join(here, 'socks.mjs')], address: socks.address, port: socks.port },
  ];
  return all;
}

const pidFile = name => path.join(pids, `${name}.pid`);

function alive(pid) {
  try {
    // A zombie still answers kill(pid, 0); it is gone as far as the world is concerned.
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return !/^\d+ \(.*\) [ZX]/.test(stat);
  } catch {
    return false;
  }
}

const sleep = ms => new Promise(resolve => setTimeout(resolve, ms));

function accepts(address, port) {
  return new Promise(resolve => {
    const socket = net.connect({ host: address, port });
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

function tail(file) {
  try {
    return fs.readFileSync(file, 'utf8').split('\n').slice(-15).join('\n');
  } catch {
    return '(no log)';
  }
}

async function startProcess(proc) {
  const old = fs.existsSync(pidFile(proc.name)) ? Number(fs.readFileSync(pidFile(proc.name), 'utf8')) : 0;
  if (old && alive(old)) return;
  const log = path.join(logs, `${proc.name}.log`);
  const out = fs.openSync(log, 'a');
  const child = spawn(proc.argv[0], proc.argv.slice(1), {
    detached: true,
    stdio: ['ignore', out, out],
    env: process.env,
  });
  fs.closeSync(out);
  fs.writeFileSync(pidFile(proc.name), String(child.pid));
  child.unref();
  const deadline = Date.now() + 20000;
  while (Date.now() < deadline) {
    if (!alive(child.pid)) throw new Error(`${proc.name} exited while starting:\n${tail(log)}`);
    if (await accepts(proc.address, proc.port)) return;
    await sleep(50);
  }
  throw new Error(`${proc.name} does not accept connections on ${proc.address}:${proc.port}:\n${tail(log)}`);
}

async function stopProcess(proc) {
  if (!fs.existsSync(pidFile(proc.name))) return;
  const pid = Number(fs.readFileSync(pidFile(proc.name), 'utf8'));
  if (alive(pid)) {
    process.kill(pid, 'SIGTERM');
    const deadline = Date.now() + 5000;
    while (alive(pid) && Date.now() < deadline) await sleep(20);
    if (alive(pid)) process.kill(pid, 'SIGKILL');
    while (alive(pid)) await sleep(20);
  }
  fs.rmSync(pidFile(proc.name), { force: true });
}

async function start(name) {
  for (const proc of servers()[name]) await startProcess(proc);
}

async function stop(name) {
  // The TLS front first, so that no client reaches a half-stopped server.
  for (const proc of [...servers()[name]].reverse()) await stopProcess(proc);
}

const known = name => {
  if (!servers()[name]) {
    const error = new Error(`unknown server "${name}"; known: ${Object.keys(servers()).join(', ')}`);
    error.exitCode = 2;
    throw error;
  }
  return name;
};

try {
  switch (command) {
    case 'start-all':
      await Promise.all(Object.keys(servers()).map(start));
      console.log(`test world up in ${world.dir}`);
      break;
    case 'stop-all':
      await Promise.all(Object.keys(servers()).map(stop));
      break;
    case 'start':
      await start(known(target));
      break;
    case 'stop':
      await stop(known(target));
      break;
    case 'restart':
      await stop(known(target));
      await start(target);
      break;
    case 'dump': {
      if (!world.relays[target]) known('');
      const result = spawnSync(process.execPath, [path.join(here, 'relay.mjs'), '--dump', target], { stdio: 'inherit' });
      await exitWhenWritten(result.status ?? 1);
      break;
    }
    default:
      console.error('usage: ctl.mjs start-all | stop-all | start|stop|restart <server> | dump <relay>');
      await exitWhenWritten(2);
  }
} catch (error) {
  console.error(error.message);
  await exitWhenWritten(error.exitCode ?? 1);
}
