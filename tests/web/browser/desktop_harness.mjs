// Shared set-up of the desktop page's browser checks: a node of ours on 127.0.0.1, the test bridge
// of the window's host over the real backend, and Chromium sessions whose every request off the
// app is refused and counted, with the window's document-start script as the init script.
import { chromium } from 'playwright-core';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// A port that was free a moment ago on every address, for a program started afterwards. Taken below
// the range the system hands out to outgoing connections: a port from that range can become the
// local port of any client socket (this suite's or another's) before the program binds it.
const tryPort = (port, host) => new Promise((resolve) => {
  const s = net.createServer();
  s.once('error', () => resolve(0));
  s.listen(port, host, () => { const p = s.address().port; s.close(() => resolve(p)); });
});
export const freePort = async () => {
  let firstOutgoing = 32768;
  try { firstOutgoing = Number(readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').trim().split(/\s+/)[0]) || 32768; } catch {}
  const lowest = 10000;
  for (let tries = 0; firstOutgoing > lowest + 1000 && tries < 200; tries++) {
    const got = await tryPort(lowest + Math.floor(Math.random() * (firstOutgoing - lowest)), '0.0.0.0');
    if (got) return got;
  }
  return tryPort(0, '127.0.0.1');  // the last resort: one the system picks
};
const b64 = (s) => (s.length ? Buffer.from(s, 'utf8').toString('base64') : '=');
const unb64 = (s) => (s === '=' ? Buffer.alloc(0) : Buffer.from(s, 'base64'));

// Whether something accepts connections on 127.0.0.1:port.
export const answersOn = (port) => new Promise((r) => {
  const s = net.connect(port, '127.0.0.1', () => { s.destroy(); r(true); });
  s.on('error', () => r(false));
});
// A fixed port another run on this machine holds is waited for a while, then reported.
export async function waitPortFree(port) {
  for (let i = 0; await answersOn(port); i++) {
    if (i === 180) throw new Error(`port ${port} is already in use on 127.0.0.1`);
    await sleep(1000);
  }
}

export function checker() {
  const r = { passed: 0, failed: 0 };
  r.check = (name, ok, detail = '') => {
    console.log(`${ok ? 'PASS' : 'FAIL'} ${name}${!ok && detail ? ' :: ' + detail : ''}`);
    ok ? r.passed++ : r.failed++;
  };
  return r;
}

export class Harness {
  constructor(prefix) {
    this.temp = mkdtempSync(path.join(tmpdir(), prefix));
    this.children = [];
    this.contexts = [];
    this.home = path.join(this.temp, 'home');
    mkdirSync(this.home, { recursive: true });
  }

  // opts.port: a fixed port (the node manager looks for the node of this PC on 8001 only);
  // opts.seeds: its seed list (by default one dead seed).
  async startNode(nodeBin, name = 'node', opts = {}) {
    const dataDir = path.join(this.temp, name);
    mkdirSync(dataDir, { recursive: true });
    const port = opts.port || await freePort();
    // Nothing past 127.0.0.1: no relay, no DHT, no mapping, one dead seed (an empty list would mean
    // the built-in seeds).
    const env = { ...process.env, ZEPHYRIUM_SERVER: '1', ZEPHYRIUM_DATA_DIR: dataDir, ZEPHYRIUM_P2P_PORT: String(port),
      ZEPHYRIUM_BIND: '127.0.0.1', ZEPHYRIUM_WEB: '0', ZEPHYRIUM_NO_UPNP: '1', ZEPHYRIUM_SEEDS: opts.seeds || '127.0.0.1:1',
      ZEPHYRIUM_BOOTSTRAP_PEERS: '', ZEPHYRIUM_MESH: '0', ZEPHYRIUM_NOSTR: '0', ZEPHYRIUM_DHT: '0', ZEPHYRIUM_DHT_ANNOUNCE: '0' };
    const listening = () => answersOn(port);
    if (opts.port) await waitPortFree(port);
    const child = spawn(nodeBin, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let log = '';
    child.stdout.on('data', (d) => { log += d; });
    child.stderr.on('data', (d) => { log += d; });
    this.children.push(child);
    for (let i = 0; i < 150; i++) {
      if (await listening()) return { addr: `127.0.0.1:${port}`, port, log: () => log, stop: () => this.stop(child) };
      await sleep(100);
    }
    throw new Error('node did not listen: ' + log);
  }

  async stop(child) {
    if (child.exitCode !== null || child.signalCode !== null) return;
    const gone = new Promise((r) => child.once('exit', r));
    child.kill('SIGTERM');
    await gone;
  }

  // opts.port: the same origin again (a restart); opts.settings: a settings.json written before the
  // first start only, so a restart finds what the page saved; opts.home: a user folder of its own
  // (one program per folder: the instance lock lives there).
  async startBridge(bridgeBin, nodeAddr, updateUrl, opts = {}) {
    const home = opts.home || this.home;
    mkdirSync(home, { recursive: true });
    const port = opts.port || await freePort();
    const origin = `http://127.0.0.1:${port}`;
    const env = { ...process.env, HOME: home, APPDATA: path.join(home, 'roaming'), LOCALAPPDATA: path.join(home, 'local'),
      XDG_CONFIG_HOME: path.join(home, 'config'), XDG_DATA_HOME: path.join(home, 'data'),
      ZEPHYRIUM_SEEDS: nodeAddr, ZEPHYRIUM_BOOTSTRAP_PEERS: '', ZEPHYRIUM_MESH: '0', ZEPHYRIUM_NOSTR: '0',
      ZEPHYRIUM_DHT: '0', ZEPHYRIUM_DHT_ANNOUNCE: '0', ZEPHYRIUM_NO_UPNP: '1', NIMBO_TEST_NODE: nodeAddr,
      NIMBOWALLET_UPDATE_URL: updateUrl };
    if (opts.settings) {
      const config = path.join(env.APPDATA, 'org.zephyrium.wallet');
      mkdirSync(config, { recursive: true });
      if (!existsSync(path.join(config, 'settings.json')))
        writeFileSync(path.join(config, 'settings.json'), JSON.stringify(opts.settings, null, 2));
    }
    const child = spawn(bridgeBin, [origin], { env, stdio: ['pipe', 'pipe', 'pipe'] });
    this.children.push(child);
    let stderr = '';
    child.stderr.on('data', (d) => { stderr += d; });
    const pending = new Map();
    const scripts = new Set();
    let init = null, nextId = 1, onInit;
    const initReady = new Promise((r) => { onInit = r; });
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      const f = line.split(' ');
      if (f[0] === 'I') { init = unb64(f[1]).toString('utf8'); onInit(); }
      else if (f[0] === 'S') { const t = unb64(f[1]).toString('utf8'); for (const cb of scripts) cb(t); }
      else if (f[0] === 'R') pending.get(f[1])?.({ status: +f[2], type: unb64(f[3]).toString(), policy: f[4] === '-' ? null : unb64(f[4]).toString(), body: unb64(f[5]) });
      else if (f[0] === 'M') pending.get(f[1])?.(unb64(f[2]).toString('utf8'));
    });
    // The calls sent, for a report naming what is still pending; `sent`: every page message whole.
    const trace = [], sent = [];
    const ask = (line) => { const id = String(nextId++); return new Promise((r) => { pending.set(id, (v) => { pending.delete(id); r(v); }); const l = line(id); trace.push(l.slice(0, 2) + id + ' ' + (l[0] === 'C' ? unb64(l.split(' ')[3]).toString().slice(0, 60) : '')); child.stdin.write(l + '\n'); }); };
    const server = http.createServer(async (req, res) => {
      const a = await ask((id) => `A ${id} ${b64(req.url)}`);
      const headers = { 'Content-Type': a.type, 'Cache-Control': 'no-store' };
      if (a.policy) headers['Content-Security-Policy'] = a.policy;
      res.writeHead(a.status, headers);
      res.end(a.body);
    });
    await new Promise((r) => server.listen(port, '127.0.0.1', r));
    await initReady;
    return {
      origin, init, scripts, stderr: () => stderr, trace, pending, sent,
      call: (uri, text) => { sent.push(text); return ask((id) => `C ${id} ${b64(uri)} ${b64(text)}`); },
      answer: (p) => ask((id) => `A ${id} ${b64(p)}`),
      // Moves the backend's clock ahead (its inactivity lock), as if that time had passed.
      advance: (ms) => ask((id) => `T ${id} ${ms}`),
      close: async () => { server.closeAllConnections(); await new Promise((r) => server.close(r)); child.stdin.end(); await new Promise((r) => child.once('exit', r)); },
    };
  }

  async session(bridge, opts = {}) {
    const ctx = await chromium.launchPersistentContext(opts.profile || path.join(this.temp, 'profile'), {
      executablePath: '/usr/bin/chromium', headless: true, locale: 'fr-FR', timezoneId: opts.timezoneId || 'Europe/Paris',
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync'],
      viewport: opts.viewport || { width: 1240, height: 800 }, deviceScaleFactor: opts.scale || 1,
      reducedMotion: opts.reducedMotion || 'no-preference',
    });
    const escaped = [], violations = [], errors = [];
    await ctx.route('**/*', (route) => {
      const url = new URL(route.request().url());
      if (url.origin === bridge.origin) return route.continue();
      escaped.push(url.href);
      if (route.request().isNavigationRequest()) return route.fulfill({ status: 204 });
      return route.abort('blockedbyclient');
    });
    // opts.standIn: answers for the named commands, for block shapes a test chain cannot have
    // (the galaxy's confidential transactions); every other command goes to the backend.
    await ctx.exposeBinding('__nimboBridge', (source, text) => {
      let cmd = null, args = null;
      try { ({ cmd, args } = JSON.parse(text)); } catch { /* the host answers malformed calls */ }
      const stand = opts.standIn && Object.hasOwn(opts.standIn, cmd) ? opts.standIn[cmd] : null;
      if (!stand) return bridge.call(source.frame.url(), text);
      try { return JSON.stringify([true, stand(args)]); } catch (e) { return JSON.stringify([false, String(e)]); }
    });
    await ctx.addInitScript({ content: bridge.init });
    if (opts.extraInit) await ctx.addInitScript({ content: opts.extraInit });
    this.contexts.push(ctx);
    const page = ctx.pages()[0] || await ctx.newPage();
    if (opts.clock) await page.clock.install();
    // A stopped clock from the first load on: its timers (an update check 2.5 s after the load,
    // say) cannot run before the test reloads the page under its own stopped clock.
    if (opts.clock === 'paused') await page.clock.pauseAt(Date.now() + 1000);
    page.on('pageerror', (e) => errors.push(e.message));
    page.on('console', (m) => { if (/Content Security Policy/i.test(m.text())) violations.push(m.text()); });
    const deliver = (script) => { page.evaluate(script).catch(() => {}); };
    bridge.scripts.add(deliver);
    await page.goto(bridge.origin + '/');
    await page.waitForFunction(() => document.body.dataset.ready === '1', null, { timeout: 30000 });
    return { ctx, page, escaped, violations, errors, close: async () => { bridge.scripts.delete(deliver); await ctx.close(); } };
  }

  async close() {
    for (const c of this.contexts) await c.close().catch(() => {});
    for (const c of this.children) c.kill('SIGTERM');
  }
}

// The two window sizes every view is pictured at.
export const SIZES = { min: { width: 1000, height: 660 }, default: { width: 1240, height: 800 } };

// Pictures of the page at both sizes as `<name>-<size>.png` in `dir`, the element `locator` (if
// given) scrolled into view; the page ends at the default size.
export const shooter = (dir) => async (page, name, locator) => {
  for (const [size, vp] of Object.entries(SIZES)) {
    await page.setViewportSize(vp);
    if (locator) await page.locator(locator).scrollIntoViewIfNeeded();
    await page.screenshot({ path: path.join(dir, `${name}-${size}.png`) });
  }
  await page.setViewportSize(SIZES.default);
};

// The session's own check: no policy violation, no page error, no request off the machine.
export const cleanCheck = (check) => (s, what) => check(`${what}: no policy violation, no page error, nothing left the machine`,
  !s.violations.length && !s.errors.length && !s.escaped.length, [...s.violations, ...s.errors, ...s.escaped].join(' | '));

// The application shell with one view, past the consent and access screens. The page asks the
// backend for the node's set-up after it is ready; that answer, late on a loaded machine, would
// show the consent screen over the view: it is awaited first.
export const showApp = async (page, view) => {
  await page.waitForFunction(() => !document.body.classList.contains('nc-pending'), null, { timeout: 30000 });
  await page.evaluate((v) => {
    document.getElementById('node-consent').hidden = true;
    document.getElementById('lock').hidden = true;
    document.getElementById('app').hidden = false;
    show(v);
  }, view);
};

// Runs a suite: a throw is a failed check; then `cleanup`, the harness closed and its folder
// removed, the summary printed and the process ended with the suite's status.
export async function runSuite(h, counts, artefacts, body, cleanup = () => {}) {
  try {
    await body();
  } catch (e) {
    counts.check('run', false, e.stack);
  } finally {
    await cleanup();
    await h.close();
    rmSync(h.temp, { recursive: true, force: true });
  }
  console.log(`screenshots in ${artefacts}`);
  console.log(`${counts.passed} passed, ${counts.failed} failed`);
  process.exit(counts.failed ? 1 : 0);
}
