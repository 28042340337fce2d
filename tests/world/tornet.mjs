// The world's private Tor network (inside tests/world/enter only), the CTest fixture "tor-network".
//   node tornet.mjs start <key cache folder> | stop
// Three directory authorities (keys made with tor-gencert), a middle relay, an exit that accepts
// every address and port (there is no outside in the namespace), and a bridge that serves obfs4
// through obfs4proxy, all under TestingTorNetwork on loopback addresses of the world. "Up" means a
// fetch from a world server succeeded through a client of the network and through a client that
// reaches it only by the obfs4 bridge; both clients are stopped after that check.
//
// What the tests need is written to <run>/tor/network.json: the client options that point tor at
// the private authorities, the bridge line (with its obfs4 cert) and the relays' addresses.
// Exit 77 (skipped) outside the world.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { exitWhenWritten } from './exit.mjs';
import { loadWorld, worldDir } from './world.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

const [command, keyCache] = process.argv.slice(2);

if (!worldDir()) {
  console.log('not inside the test world (run the tests under tests/world/enter); skipping');
  await exitWhenWritten(77);
}
const world = loadWorld();
const root = path.join(world.dir, 'tor');
const pids = path.join(root, 'pids');
const networkFile = path.join(root, 'network.json');
// On a quiet machine the network is up in well under a minute; on a loaded one the authorities can
// miss their first voting rounds, and the first consensus comes a minute or more later.
const startLimitMs = 240000;

const address = name => {
  const a = world.hosts[`${name}.example`];
  if (!a) throw new Error(`tests/world/enter names no address for ${name}.example`);
  return a;
};
const orPort = 5000;
const dirPort = 7000;
const obfs4Port = 5001;
const authorities = ['tor-auth1', 'tor-auth2', 'tor-auth3'];

const sleep = ms => new Promise(resolve => setTimeout(resolve, ms));

function alive(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return !/^\d+ \(.*\) [ZX]/.test(stat);
  } catch {
    return false;
  }
}

function tail(file, lines = 15) {
  try {
    return fs.readFileSync(file, 'utf8').split('\n').slice(-lines).join('\n');
  } catch {
    return '(no log)';
  }
}

function runAsync(program, args, input = '') {
  return new Promise((resolve, reject) => {
    const child = spawn(program, args, { stdio: ['pipe', 'pipe', 'pipe'] });
    let out = '';
    child.stdout.on('data', d => { out += d; });
    child.stderr.on('data', d => { out += d; });
    child.on('error', reject);
    child.on('close', code => (code === 0 ? resolve(out) : reject(new Error(`${program} failed:\n${out}`))));
    child.stdin.end(input);
  });
}

// --- keys: an authority's v3 keys come from tor-gencert (seconds of RSA-3072 work each), so the
// keys of all three are kept between runs in the build tree and remade only when close to expiry.
function certificateExpiry(file) {
  const match = /^dir-key-expires (.+)$/m.exec(fs.readFileSync(file, 'utf8'));
  return match ? Date.parse(`${match[1].replace(' ', 'T')}Z`) : 0;
}

function cachedKeysUsable(dir) {
  const cert = path.join(dir, 'authority_certificate');
  if (!['secret_id_key', 'relay-fingerprint'].every(f => fs.existsSync(path.join(dir, f)))) return false;
  if (!fs.existsSync(cert)) return false;
  return certificateExpiry(cert) > Date.now() + 7 * 24 * 3600 * 1000;
}

async function makeAuthorityKeys(name, dir) {
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  await runAsync('tor-gencert', [
    '--create-identity-key', '-m', '12', '-a', `${address(name)}:${dirPort}`,
    '-i', path.join(dir, 'authority_identity_key'),
    '-s', path.join(dir, 'authority_signing_key'),
    '-c', path.join(dir, 'authority_certificate'),
    '--passphrase-fd', '0',
  ], '\n');
  // The relay identity (and ed25519) keys: tor makes them when it lists its fingerprint.
  const data = fs.mkdtempSync(path.join(root, `${name}-keys-`));
  fs.cpSync(dir, path.join(data, 'keys'), { recursive: true });
  await runAsync('tor', ['--list-fingerprint', '--DataDirectory', data, '--ORPort', `${address(name)}:${orPort}`,
    '--Nickname', name.replace(/-/g, ''), '--Log', 'err stderr']);
  fs.cpSync(path.join(data, 'keys'), dir, { recursive: true });
  fs.copyFileSync(path.join(data, 'fingerprint'), path.join(dir, 'relay-fingerprint'));
  fs.rmSync(data, { recursive: true, force: true });
}

async function authorityKeys() {
  const cache = keyCache ? path.resolve(keyCache) : path.join(root, 'key-cache');
  await Promise.all(authorities.map(async name => {
    const dir = path.join(cache, name);
    if (!cachedKeysUsable(dir)) await makeAuthorityKeys(name, dir);
  }));
  return authorities.map(name => {
    const data = path.join(root, name);
    fs.mkdirSync(data, { recursive: true, mode: 0o700 });
    fs.cpSync(path.join(cache, name), path.join(data, 'keys'), { recursive: true });
    const v3ident = /^fingerprint ([0-9A-F]{40})$/m.exec(
      fs.readFileSync(path.join(data, 'keys', 'authority_certificate'), 'utf8'))[1];
    const nickname = name.replace(/-/g, '');
    return {
      name,
      nickname,
      address: address(name),
      v3ident,
      // "nickname FINGERPRINT", as tor wrote it when it made the keys.
      fingerprint: fs.readFileSync(path.join(data, 'keys', 'relay-fingerprint'), 'utf8').trim().split(' ')[1],
    };
  });
}

// --- configuration
function dirAuthorityLines(auths) {
  return auths.map(a =>
    `DirAuthority ${a.nickname} orport=${orPort} no-v2 v3ident=${a.v3ident} ${a.address}:${dirPort} ${a.fingerprint}`);
}

// What every tor of the network and every client of the tests needs to find it.
function clientOptions(auths) {
  return ['TestingTorNetwork 1', ...dirAuthorityLines(auths)];
}

function commonOptions(name, auths) {
  const data = path.join(root, name);
  return [
    ...clientOptions(auths),
    `DataDirectory ${data}`,
    'RunAsDaemon 0',
    'SocksPort 0',
    `Log notice file ${path.join(data, 'notice.log')}`,
    'SafeLogging 0',
    'ShutdownWaitLength 0',
    'DisableDebuggerAttachment 0',
    // Two cores for everything: no worker threads beyond what tor must have.
    'NumCPUs 1',
  ];
}

function relayOptions(name, nickname) {
  return [
    `Nickname ${nickname}`,
    `Address ${address(name)}`,
    `ORPort ${address(name)}:${orPort}`,
    // No self-test before the first descriptor goes out: there is no consensus to test with yet.
    'AssumeReachable 1',
    `ContactInfo ${nickname}@ruvo-world.test`,
  ];
}

// Authorities vote on a schedule of their own; a consensus that names every relay comes fastest when
// the first vote falls just after the relays have sent their descriptors: a few seconds from now.
const votingInterval = 10;
const firstConsensusAfterS = 12;
let votingStartOffset = 0;  // set when the network starts

function authorityTorrc(auth, auths) {
  return [
    ...commonOptions(auth.name, auths),
    ...relayOptions(auth.name, auth.nickname),
    `DirPort ${auth.address}:${dirPort}`,
    'AuthoritativeDirectory 1',
    'V3AuthoritativeDirectory 1',
    'ExitPolicy reject *:*',
    `TestingV3AuthInitialVotingInterval ${votingInterval}`,
    'TestingV3AuthInitialVoteDelay 2',
    'TestingV3AuthInitialDistDelay 2',
    `V3AuthVotingInterval ${votingInterval}`,
    'V3AuthVoteDelay 2',
    'V3AuthDistDelay 2',
    'V3AuthNIntervalsValid 2',
    `TestingV3AuthVotingStartOffset ${votingStartOffset}`,
    'TestingDirAuthVoteGuard *',
    'TestingDirAuthVoteHSDir *',
    'TestingMinExitFlagThreshold 0',
  ];
}

function relayTorrc(name, auths, extra) {
  const nickname = name.replace(/-/g, '');
  return [...commonOptions(name, auths), ...relayOptions(name, nickname), ...extra];
}

function exitTorrc(auths) {
  const data = path.join(root, 'tor-exit');
  // The exit's only name server knows the world's names (exitdns.mjs).
  fs.writeFileSync(path.join(data, 'resolv.conf'), `nameserver ${address('tor-exit')}\n`);
  return relayTorrc('tor-exit', auths, [
    'ExitRelay 1',
    'ExitPolicy accept *:*',
    'ExitPolicy accept6 *:*',
    `ServerDNSResolvConfFile ${path.join(data, 'resolv.conf')}`,
    'ServerDNSAllowBrokenConfig 1',
    'ServerDNSDetectHijacking 0',
  ]);
}

function bridgeTorrc(auths) {
  return relayTorrc('tor-bridge', auths, [
    'BridgeRelay 1',
    'PublishServerDescriptor 0',
    'ExitPolicy reject *:*',
    'ServerTransportPlugin obfs4 exec /usr/bin/obfs4proxy',
    `ServerTransportListenAddr obfs4 ${address('tor-bridge')}:${obfs4Port}`,
    'ExtORPort auto',
  ]);
}

function probeTorrc(name, auths, socksPort, extra = []) {
  return [
    ...commonOptions(name, auths).filter(line => line !== 'SocksPort 0'),
    `SocksPort ${address('tor-client')}:${socksPort}`,
    ...extra,
  ];
}

// --- processes: each detached, with its pid in <run>/tor/pids and its output in its folder.
function startProcess(name, argv) {
  const data = path.join(root, name);
  fs.mkdirSync(data, { recursive: true, mode: 0o700 });
  fs.chmodSync(data, 0o700);
  const out = fs.openSync(path.join(data, 'stdout.log'), 'a');
  const child = spawn(argv[0], argv.slice(1), { detached: true, stdio: ['ignore', out, out] });
  fs.closeSync(out);
  fs.writeFileSync(path.join(pids, `${name}.pid`), String(child.pid));
  child.unref();
  return { name, pid: child.pid, log: path.join(data, 'notice.log') };
}

function startTor(name, torrc) {
  const file = path.join(root, name, 'torrc');
  fs.mkdirSync(path.dirname(file), { recursive: true, mode: 0o700 });
  fs.writeFileSync(file, `${torrc.join('\n')}\n`);
  return startProcess(name, ['tor', '-f', file, '--defaults-torrc', '/dev/null']);
}

async function stopProcess(name) {
  const file = path.join(pids, `${name}.pid`);
  if (!fs.existsSync(file)) return;
  const pid = Number(fs.readFileSync(file, 'utf8'));
  if (alive(pid)) {
    process.kill(pid, 'SIGTERM');
    const deadline = Date.now() + 5000;
    while (alive(pid) && Date.now() < deadline) await sleep(20);
    if (alive(pid)) process.kill(pid, 'SIGKILL');
    while (alive(pid)) await sleep(20);
  }
  fs.rmSync(file, { force: true });
}

function failWith(proc, why) {
  return new Error(`${proc.name}: ${why}\n${tail(proc.log)}\n${tail(path.join(root, proc.name, 'stdout.log'), 5)}`);
}

async function waitFor(what, deadline, procs, check) {
  for (;;) {
    for (const proc of procs) {
      if (!alive(proc.pid)) throw failWith(proc, `exited while ${what}`);
    }
    const result = await check();
    if (result) return result;
    if (Date.now() > deadline) throw failWith(procs[procs.length - 1], `timed out while ${what}`);
    await sleep(100);
  }
}

// The highest bootstrap progress in a process's log, or -1 before the first report.
function bootstrapPercent(proc) {
  let text = '';
  try {
    text = fs.readFileSync(proc.log, 'utf8');
  } catch {
    return -1;
  }
  let highest = -1;
  for (const match of text.matchAll(/Bootstrapped (\d+)%/g)) highest = Math.max(highest, Number(match[1]));
  return highest;
}

function logHas(proc, text) {
  try {
    return fs.readFileSync(proc.log, 'utf8').includes(text);
  } catch {
    return false;
  }
}

// One fetch of relay1's information document over TLS through a client's SOCKS port.
function fetchThrough(socksPort) {
  return new Promise(resolve => {
    const child = spawn('curl', ['-sS', '--max-time', '10', '--socks5-hostname', `${address('tor-client')}:${socksPort}`,
      '-H', 'Accept: application/nostr+json', world.relays.relay1.url.replace('wss:', 'https:')],
    { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    child.stdout.on('data', d => { out += d; });
    child.on('close', code => resolve(code === 0 && out.includes('"name"')));
  });
}

async function start() {
  const began = Date.now();
  fs.mkdirSync(pids, { recursive: true });
  const auths = await authorityKeys();
  const keysDone = Date.now();
  votingStartOffset = (Math.floor(keysDone / 1000) + firstConsensusAfterS) % votingInterval;

  const procs = [
    startProcess('exit-dns', [process.execPath, path.join(here, 'exitdns.mjs'), address('tor-exit'), '53']),
    ...auths.map(a => startTor(a.name, authorityTorrc(a, auths))),
    startTor('tor-middle', relayTorrc('tor-middle', auths, ['ExitPolicy reject *:*'])),
  ];
  fs.mkdirSync(path.join(root, 'tor-exit'), { recursive: true, mode: 0o700 });
  procs.push(startTor('tor-exit', exitTorrc(auths)));
  const bridge = startTor('tor-bridge', bridgeTorrc(auths));
  procs.push(bridge);
  const direct = startTor('probe-direct', probeTorrc('probe-direct', auths, 9050));
  const deadline = Date.now() + startLimitMs;

  // obfs4proxy writes the bridge's line (with its cert) once tor has started it.
  const bridgeLineFile = path.join(root, 'tor-bridge', 'pt_state', 'obfs4_bridgeline.txt');
  const cert = await waitFor('making the obfs4 bridge line', deadline, procs, () => {
    try {
      return /cert=(\S+) iat-mode=\d/.exec(fs.readFileSync(bridgeLineFile, 'utf8'))?.[1];
    } catch {
      return undefined;
    }
  });
  const bridgeFingerprint = fs.readFileSync(path.join(root, 'tor-bridge', 'fingerprint'), 'utf8').trim().split(' ')[1];
  const bridgeLine = `obfs4 ${address('tor-bridge')}:${obfs4Port} ${bridgeFingerprint} cert=${cert} iat-mode=0`;

  // A bridged client asks the bridge for the consensus: start it once the bridge has one. Tor skips
  // progress steps when a download lands while it reports an earlier one (30% straight to 50%, or
  // 15% to 75% from a cached consensus), so any step from 45% on counts.
  await waitFor('bridge loading the consensus', deadline, [...procs, direct],
    () => bootstrapPercent(bridge) >= 45);
  const bridged = startTor('probe-bridged', probeTorrc('probe-bridged', auths, 9051, [
    'UseBridges 1',
    `Bridge ${bridgeLine}`,
    'ClientTransportPlugin obfs4 exec /usr/bin/obfs4proxy',
  ]));
  const all = [...procs, direct, bridged];
  let bootstrapped = 0;
  await Promise.all([[direct, 9050], [bridged, 9051]].map(async ([probe, port]) => {
    await waitFor('bootstrapping', deadline, [...procs, probe], () => logHas(probe, 'Bootstrapped 100%'));
    bootstrapped = Math.max(bootstrapped, Date.now());
    await waitFor('fetching through the network', deadline, all, () => fetchThrough(port));
  }));
  const ready = Date.now();
  await Promise.all([stopProcess('probe-direct'), stopProcess('probe-bridged')]);

  const network = {
    clientOptions: clientOptions(auths),
    authorities: auths.map(a => ({ nickname: a.nickname, address: a.address, orPort, dirPort, v3ident: a.v3ident, fingerprint: a.fingerprint })),
    relays: ['tor-middle', 'tor-exit'].map(name => ({ name, address: address(name), orPort })),
    exit: { address: address('tor-exit'), orPort },
    bridge: {
      line: bridgeLine,
      address: address('tor-bridge'),
      orPort,
      obfs4Port,
      fingerprint: bridgeFingerprint,
      cert,
    },
  };
  fs.writeFileSync(networkFile, `${JSON.stringify(network, null, 2)}\n`);
  const seconds = ms => (ms / 1000).toFixed(1);
  console.log(`private Tor network up: keys ${seconds(keysDone - began)} s, clients at 100% after ` +
    `${seconds(bootstrapped - keysDone)} s, fetches after ${seconds(ready - keysDone)} s`);
}

async function stop() {
  if (!fs.existsSync(pids)) return;
  const names = fs.readdirSync(pids).filter(f => f.endsWith('.pid')).map(f => f.slice(0, -4));
  await Promise.all(names.map(stopProcess));
  fs.rmSync(networkFile, { force: true });
}

try {
  switch (command) {
    case 'start':
      await start();
      break;
    case 'stop':
      await stop();
      break;
    default:
      console.error('usage: tornet.mjs start <key cache folder> | stop');
      await exitWhenWritten(2);
  }
} catch (error) {
  console.error(error.message);
  await exitWhenWritten(1);
}
