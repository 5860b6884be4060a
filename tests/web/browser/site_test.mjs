// The local web site in a real browser: Debian's chromium, driven by playwright-core, against the
// node program's `web` command on 127.0.0.1. Nothing leaves the machine: every request to another
// host is answered here (stubbed or refused), never passed on.
// usage: node site_test.mjs <zephyrium-node> <artefact dir>
import { chromium } from 'playwright-core';
import { spawn } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { freePort } from './desktop_harness.mjs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const here = path.dirname(new URL(import.meta.url).pathname);
const [nodeBin, artefacts] = process.argv.slice(2);
if (!nodeBin || !artefacts) { console.error('usage: site_test.mjs <zephyrium-node> <artefact dir>'); process.exit(2); }
mkdirSync(artefacts, { recursive: true });

let passed = 0, failed = 0;
const check = (name, ok, detail = '') => {
  console.log(`${ok ? 'PASS' : 'FAIL'} ${name}${!ok && detail ? ' :: ' + detail : ''}`);
  ok ? passed++ : failed++;
};


// A valid-looking account address: 64 hex digits and the checksum the node checks.
const address = () => {
  const payload = randomBytes(32).toString('hex');
  return `CV1-${payload}-${createHash('sha256').update(payload).digest('hex').slice(0, 4).toUpperCase()}`;
};

const temp = mkdtempSync(path.join(tmpdir(), 'zphr-web-browser-'));
const nodes = [];

async function startNode(name, { seed, chain, extraEnv = {} }) {
  const dataDir = path.join(temp, name);
  mkdirSync(dataDir, { recursive: true });
  if (chain) writeFileSync(path.join(dataDir, 'zephyrium_chain.json'), JSON.stringify(chain, null, 2));
  const port = await freePort();
  const env = { ...process.env, ZEPHYRIUM_DATA_DIR: dataDir, ZEPHYRIUM_SEEDS: '127.0.0.1:9',
                ZEPHYRIUM_BOOTSTRAP_PEERS: '', ZEPHYRIUM_WEB_BIND: '127.0.0.1' };
  delete env.ZEPHYRIUM_FAUCET_SEED;
  if (seed) env.ZEPHYRIUM_FAUCET_SEED = seed;
  Object.assign(env, extraEnv);
  const child = spawn(nodeBin, ['web', String(port)], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  child.stdout.on('data', (d) => { log += d; });
  child.stderr.on('data', (d) => { log += d; });
  nodes.push(child);
  const origin = `http://127.0.0.1:${port}`;
  for (let i = 0; i < 100; i++) {
    try { if ((await fetch(origin + '/health')).ok) return { origin, log: () => log }; } catch {}
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`node ${name} did not serve: ${log}`);
}

const chain = (height, minted, hash, balances = {}) => ({
  block_height: height, minted_supply: minted, difficulty: 4, last_block_hash: hash, last_block_time: 0,
  total_tx_count: 3, total_fees: 2, balances,
});
// The faucet's address for the seed 'browser test faucet seed': its claims are paid from this balance.
const faucetAddress = 'CV1-003af5a971a9835a48b7481d41574bee4239b47ba98b71c3fe50806337d9d95f-071F';

const chartLibrary = readFileSync(path.join(here, 'node_modules/chart.js/dist/chart.umd.js'));
const launchArgs = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

// One browser profile per session. `outside` decides what the page gets from other hosts:
// 'none' refuses everything; 'stalled' never answers; 'stubbed' serves the charting library and
// fixed prices.
async function session(outside) {
  const profile = mkdtempSync(path.join(temp, 'profile-'));
  const ctx = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium', headless: true, args: launchArgs, locale: 'en-US',
    viewport: { width: 1280, height: 900 },
  });
  const escaped = [];
  await ctx.route('**/*', (route) => {
    const url = new URL(route.request().url());
    if (url.hostname === '127.0.0.1') return route.continue();
    if (outside === 'stubbed' && url.hostname === 'cdn.jsdelivr.net' && url.pathname.endsWith('/chart.umd.js'))
      return route.fulfill({ status: 200, contentType: 'application/javascript', body: chartLibrary,
                             headers: { 'Access-Control-Allow-Origin': '*' } });
    if (outside === 'stubbed' && url.hostname === 'api.coingecko.com') {
      const headers = { 'Access-Control-Allow-Origin': '*' };
      if (url.pathname === '/api/v3/simple/price')
        return route.fulfill({ status: 200, contentType: 'application/json', headers, body: JSON.stringify({
          bitcoin: { usd: 43250.5, usd_24h_change: 2.345 }, ethereum: { usd: 2300, usd_24h_change: -1.2 },
          binancecoin: { usd: 310.12, usd_24h_change: 0 } }) });
      if (url.pathname.endsWith('/market_chart'))
        return route.fulfill({ status: 200, contentType: 'application/json', headers, body: JSON.stringify({
          prices: [[Date.UTC(2026, 0, 1), 100], [Date.UTC(2026, 0, 2), 120]] }) });
    }
    escaped.push(url.href);
    if (outside === 'stalled') return;  // never answered, as a host that drops packets
    return route.abort('internetdisconnected');
  });
  const page = ctx.pages()[0] || await ctx.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  return { ctx, page, errors, escaped, close: () => ctx.close() };
}

const tabs = ['overview', 'blocks', 'mempool', 'holders', 'mining', 'buy', 'tokenomics', 'roadmap', 'faq', 'api'];

async function visiblePanels(page) {
  return page.evaluate(() => Array.from(document.querySelectorAll('section.tab-panel'))
    .filter((s) => getComputedStyle(s).display !== 'none').map((s) => s.dataset.panel));
}

async function message(page) {
  return page.evaluate(() => { const m = document.getElementById('faucetMessage'); return [m.textContent, m.className]; });
}

async function submitFaucet(page, value) {
  await page.fill('#faucetAddress', value);
  // The form shows "Submitting..." at once, in the click's own event.
  await page.click('#faucetForm button');
  await page.waitForFunction(() => document.getElementById('faucetMessage').textContent !== 'Submitting faucet request...',
    null, { timeout: 15000 });
  return message(page);
}

try {
  const funded = await startNode('funded', { seed: 'browser test faucet seed', chain: chain(5, 325, '<b id="inj">x</b>', { [faucetAddress]: 325 }) });
  const dry = await startNode('dry', { seed: null, chain: null });

  // --- no network at all: tabs, faucet and placeholders still work
  {
    const s = await session('none');
    const { page } = s;
    await page.goto(funded.origin + '/faq');
    check('the page opens on Overview whatever the path', JSON.stringify(await visiblePanels(page)) === '["overview"]');
    let tabsOk = true, detail = '';
    for (const key of tabs) {
      await page.click(`a.nav-link[data-tab="${key}"]`);
      const shown = await visiblePanels(page);
      const active = await page.evaluate(() => Array.from(document.querySelectorAll('a.nav-link.active')).map((a) => a.dataset.tab));
      if (JSON.stringify(shown) !== JSON.stringify([key]) || JSON.stringify(active) !== JSON.stringify([key]) ||
          page.url() !== funded.origin + '/faq') { tabsOk = false; detail += `${key}: ${shown} ${active} ${page.url()}; `; }
    }
    check('each of the 10 tabs shows exactly one panel, without navigating', tabsOk, detail);
    await page.click('a.nav-link[data-tab="overview"]');

    const injected = await page.evaluate(() => ({ element: !!document.getElementById('inj'),
      text: document.body.innerText.includes('<b id="inj">x</b>') }));
    check('a head hash holding markup shows as text', !injected.element && injected.text, JSON.stringify(injected));

    await page.waitForFunction(() => document.getElementById('bnbPrice').textContent !== 'Loading...', null,
      { timeout: 15000 }).catch(() => {});
    const prices = await page.evaluate(() => ['btcPrice', 'ethPrice', 'bnbPrice', 'btcChange', 'lastUpdate']
      .map((id) => document.getElementById(id).textContent));
    check('without the price service the price cards say so', JSON.stringify(prices) ===
      JSON.stringify(['indisponible', 'indisponible', 'indisponible', '...', '--']), JSON.stringify(prices));
    check('without the charting library the page raises no error', s.errors.length === 0, s.errors.join('; '));

    check('empty address', JSON.stringify(await submitFaucet(page, '   ')) ===
      JSON.stringify(['Enter a Zephyrium address first.', 'faucet-message error']));
    check('invalid address answer', JSON.stringify(await submitFaucet(page, 'CV1-nope')) ===
      JSON.stringify(['Invalid address.', 'faucet-message error']));
    const a = address();
    const ok = await submitFaucet(page, a);
    check('a claim on a funded chain below the confidential height succeeds',
      ok[0].startsWith(`25 ZPHR sent to ${a}`) && ok[1] === 'faucet-message success', JSON.stringify(ok));
    check('the success message names the transaction', /^25 ZPHR sent to \S+ \(transaction tx[0-9a-f]+\)$/.test(ok[0]), ok[0]);
    check('the address field is emptied after success', (await page.inputValue('#faucetAddress')) === '');
    const again = await submitFaucet(page, a);
    check('the same address again within a day', again[0] === 'Address already claimed in the last 24h.', again[0]);
    const sameClient = await submitFaucet(page, address());
    check('another address from the same client within a day', sameClient[0] === 'IP already claimed in the last 24h.', sameClient[0]);

    await page.reload();
    await page.click('a.nav-link[data-tab="mempool"]');
    const rows = await page.$$eval('section[data-panel="mempool"] tbody tr', (trs) => trs.map((t) => t.innerText));
    check('the faucet transfer shows in the pool table', rows.length === 1 && /^tx[0-9a-f]{20}\.\.\.\t25 ZPHR\t1 ZPHR\t0\.004\/byte\tLent$/.test(rows[0]),
      JSON.stringify(rows));

    // 415 and 422 answers are not JSON: the form says the request failed.
    for (const status of [415, 422]) {
      await page.route('**/api/faucet', (r) => r.fulfill({ status, contentType: 'text/plain; charset=utf-8', body: 'refused' }));
      const m = await submitFaucet(page, address());
      check(`a ${status} answer shows the failure text`,
        JSON.stringify(m) === JSON.stringify(['Faucet request failed. Please try again.', 'faucet-message error']), JSON.stringify(m));
      await page.unroute('**/api/faucet');
    }
    // A server text holding markup is shown as text, never run.
    await page.route('**/api/faucet', (r) => r.fulfill({ status: 200, contentType: 'application/json',
      body: JSON.stringify({ success: false, message: '<script>window.__pwned=1</script><img src=x onerror="window.__pwned=2">', tx_id: null, amount: null }) }));
    const hostile = await submitFaucet(page, address());
    const pwned = await page.evaluate(() => window.__pwned);
    check('a faucet message holding markup is shown as text', hostile[0].startsWith('<script>window.__pwned=1</script>') && pwned === undefined,
      JSON.stringify([hostile, pwned]));
    await page.unroute('**/api/faucet');

    for (const width of [1280, 900, 390]) {
      await page.setViewportSize({ width, height: 900 });
      await page.click('a.nav-link[data-tab="overview"]');
      await page.screenshot({ path: path.join(artefacts, `explorer-${width}.png`), fullPage: true });
    }
    console.log(`  requests to other hosts, refused here: ${s.escaped.length}`);
    await s.close();
  }

  // --- a node without faucet seed
  {
    const s = await session('none');
    await s.page.goto(dry.origin + '/');
    const m = await submitFaucet(s.page, address());
    check('faucet disabled without a seed', JSON.stringify(m) === JSON.stringify(
      ['Faucet disabled: no signing key configured (ZEPHYRIUM_FAUCET_SEED).', 'faucet-message error']), JSON.stringify(m));
    const blocks = await s.page.$$eval('section[data-panel="blocks"] tbody tr',
      (trs) => trs.map((t) => Array.from(t.cells).map((c) => c.textContent).join('|')));
    check('a fresh node shows the waiting row', JSON.stringify(blocks) === JSON.stringify(['#0|0|Waiting for first block|Fresh node']),
      JSON.stringify(blocks));
    await s.close();
  }

  // --- stubbed price service and charting library (the browser checks the library's digest)
  {
    const s = await session('stubbed');
    const { page } = s;
    await page.goto(funded.origin + '/');
    await page.waitForFunction(() => document.getElementById('lastUpdate').textContent !== '--', null, { timeout: 15000 });
    const q = await page.evaluate(() => ['btc', 'eth', 'bnb'].map((c) => [document.getElementById(c + 'Price').textContent,
      document.getElementById(c + 'Change').textContent, document.getElementById(c + 'Change').className]));
    check('prices and chips', JSON.stringify(q) === JSON.stringify([['$43,250.5', '+2.35%', 'chip up'],
      ['$2,300', '-1.20%', 'chip down'], ['$310.12', '0.00%', 'chip down']]), JSON.stringify(q));
    await page.waitForFunction(() => window.Chart && window.Chart.getChart('supplyChart') && window.Chart.getChart('priceChart'),
      null, { timeout: 15000 }).then(() => check('both charts drawn with the checked library', true),
      (e) => check('both charts drawn with the checked library', false, e.message));
    const supply = await page.evaluate(() => window.Chart.getChart('supplyChart').data.datasets[0].data);
    check('supply chart values', JSON.stringify(supply) === JSON.stringify([325, 49999675]), JSON.stringify(supply));
    await page.screenshot({ path: path.join(artefacts, 'explorer-charts-1280.png'), fullPage: true });
    await s.close();
  }

  // --- the mobile wallet page
  {
    const s = await session('none');
    const { page } = s;
    await page.setViewportSize({ width: 390, height: 844 });
    await page.goto(funded.origin + '/app');
    const txt = (id) => page.evaluate((i) => document.getElementById(i).textContent, id);
    await page.click('#checkBtn');
    check('balance check without an address', (await txt('walletResult')) === 'Entrez votre adresse ZPHR.');
    const a = address();
    await page.fill('#addrInput', a);
    await page.click('#checkBtn');
    await page.waitForFunction(() => document.getElementById('walletResult').textContent.startsWith('✅'), null, { timeout: 10000 });
    const shown = { balance: await txt('balance'), sub: await txt('balanceSub'), block: await txt('statBlock'),
      reward: await txt('statReward'), pool: await txt('statMempool'), result: await txt('walletResult'), card: await txt('addrCard') };
    check('balance texts against this node', shown.balance === '—' && shown.sub === 'Endpoint balance non disponible' &&
      shown.block === '#5' && shown.reward === '65 ZPHR' && shown.pool === '0 TX' && shown.card === a &&
      shown.result === '✅ Wallet synchronisé\nBloc : #5\nPeers : —\nMempool : 0 TX', JSON.stringify(shown));
    check('the address is kept in local storage', (await page.evaluate(() => localStorage.getItem('zphr_addr'))) === a);

    await page.click('nav.tabs button[data-tab="explorer"]');
    await page.waitForFunction(() => document.querySelectorAll('#blockList .block').length > 0, null, { timeout: 10000 });
    const cards = await page.$$eval('#blockList .block .top span:first-child', (e) => e.map((x) => x.textContent));
    check('placeholder blocks count down from the height', JSON.stringify(cards) === JSON.stringify(['#5', '#4', '#3', '#2', '#1', '#0']),
      JSON.stringify(cards));

    await page.click('nav.tabs button[data-tab="send"]');
    await page.fill('#sendTo', address());
    await page.fill('#sendAmount', '3');
    await page.click('#sendBtn');
    await page.waitForFunction(() => document.getElementById('sendResult').textContent.startsWith('❌'), null, { timeout: 10000 });
    check('send ends in an error line (no such route)', (await txt('sendResult')).length > 2);

    await page.click('nav.tabs button[data-tab="faucet"]');
    await page.fill('#faucetAddr', 'CV1-12345');
    await page.click('#faucetBtn');
    check('faucet with 9 characters', (await txt('faucetResult')) === '⚠️ Adresse ZPHR invalide.');
    await page.fill('#faucetAddr', 'CV1-123456789');
    await page.click('#faucetBtn');
    await page.waitForFunction(() => document.getElementById('faucetResult').textContent.startsWith('❌'), null, { timeout: 10000 });
    check('faucet with a longer invalid address', (await txt('faucetResult')) === '❌ Invalid address.', await txt('faucetResult'));

    // A transaction id holding a script, from the faucet answer: shown as text, not run.
    await page.route('**/api/faucet', (r) => r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(
      { success: true, message: 'ok', tx_id: '<script>window.__pwned=1</script>', amount: 25 }) }));
    await page.fill('#faucetAddr', a);
    await page.click('#faucetBtn');
    await page.waitForFunction(() => document.getElementById('faucetResult').textContent.startsWith('✅'), null, { timeout: 10000 });
    const res = await txt('faucetResult');
    check('an injected <script> in a transaction id shows as text',
      res.includes('TX ID : <script>window.__pwned=1</...') && (await page.evaluate(() => window.__pwned)) === undefined &&
      (await page.$$('#faucetResult script')).length === 0, res);
    await page.unroute('**/api/faucet');
    await page.route('**/api/blocks', (r) => r.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(
      { blocks: [{ height: 7, hash: '<img src=x onerror="window.__pwned=3">', time: Date.now(), txs: 2, reward: 65 }] }) }));
    await page.click('nav.tabs button[data-tab="explorer"]');
    await page.waitForFunction(() => document.querySelector('#blockList .block .hash'), null, { timeout: 10000 });
    const hash = await page.evaluate(() => [document.querySelector('#blockList .block .hash').textContent,
      document.querySelectorAll('#blockList img').length, window.__pwned]);
    check('a block hash holding markup shows as text', hash[0] === '<img src=x onerror="window.__pwned=3">' && hash[1] === 0 &&
      hash[2] === undefined, JSON.stringify(hash));
    await page.unroute('**/api/blocks');
    await page.click('nav.tabs button[data-tab="wallet"]');
    await page.screenshot({ path: path.join(artefacts, 'app-390.png'), fullPage: true });
    check('the mobile page raises no error', s.errors.length === 0, s.errors.join('; '));
    await s.close();
  }
  // --- behind a trusted proxy the client is the right-most address the proxy did not add: a client
  // that writes its own X-Forwarded-For entry gets no second claim
  {
    const proxied = await startNode('proxied', { seed: 'browser test faucet seed', chain: chain(5, 325, 'h', { [faucetAddress]: 325 }),
      extraEnv: { ZEPHYRIUM_WEB_TRUSTED_PROXIES: '127.0.0.1' } });
    const claim = (forwarded) => fetch(proxied.origin + '/api/faucet', { method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Forwarded-For': forwarded },
      body: JSON.stringify({ address: address() }) }).then((r) => r.json());
    const first = await claim('198.51.100.1, 203.0.113.9');
    const forged = await claim('198.51.100.2, 203.0.113.9');
    const other = await claim('198.51.100.2, 203.0.113.10');
    check('behind a trusted proxy a forged first X-Forwarded-For entry gets no second claim',
      first.success === true && forged.success === false && other.success === true, JSON.stringify([first, forged, other]));
  }
  // --- a phone-sized screen: nothing is wider than the screen, and a tapped tab's content is in view
  {
    const s = await session('none');
    const { page } = s;
    await page.setViewportSize({ width: 390, height: 844 });
    await page.goto(funded.origin + '/');
    let fits = true, inView = true, detail = '';
    for (const key of tabs) {
      await page.click(`a.nav-link[data-tab="${key}"]`);
      const m = await page.evaluate((k) => {
        const first = document.querySelector(`.tab-panel[data-panel="${k}"] > *`);
        const box = first.getBoundingClientRect();
        return { width: document.documentElement.scrollWidth, top: box.top, height: window.innerHeight };
      }, key);
      if (m.width > 390) { fits = false; detail += `${key} ${m.width}px wide; `; }
      if (m.top < 0 || m.top > m.height * 0.6) { inView = false; detail += `${key} starts at ${m.top}px; `; }
    }
    check('at 390 px no tab is wider than the screen', fits, detail);
    check('at 390 px a tapped tab\'s content starts in view', inView, detail);
    await page.click('a.nav-link[data-tab="holders"]');
    await page.screenshot({ path: path.join(artefacts, 'explorer-holders-390.png'), fullPage: false });
    await s.close();
  }
  // --- outside hosts that never answer: the pages show their own content at once, and the price
  // cards and charts give up after a few seconds
  {
    const s = await session('stalled');
    const { page } = s;
    // Usable within 3 s; the sanitizer build's node answers more slowly.
    const within = process.env.ZPHR_SANITIZER_BUILD ? 6000 : 3000;
    let opened = true;
    let why = '';
    await page.goto(funded.origin + '/app', { waitUntil: 'domcontentloaded', timeout: within })
      .catch((e) => { opened = false; why = e.message; });
    const shown = opened ? await page.evaluate(() => document.body.innerText) : '';
    check(`the mobile page opens within ${within} ms while the font host stalls`, opened && shown.includes('ZEPHYRIUM'), why || shown.slice(0, 200));
    opened = true;
    await page.goto(funded.origin + '/', { waitUntil: 'domcontentloaded', timeout: within }).catch(() => { opened = false; });
    check(`the explorer opens within ${within} ms while the outside hosts stall`, opened);
    const gaveUp = await page.waitForFunction(() =>
      ['btcPrice', 'ethPrice', 'bnbPrice'].every((id) => document.getElementById(id).textContent === 'indisponible') &&
      document.querySelectorAll('.chart-box .chart-off').length === 2, null, { timeout: 15000 }).then(() => true, () => false);
    check('stalled prices and charting library end as "indisponible"', gaveUp, await page.evaluate(() =>
      ['btcPrice', 'ethPrice', 'bnbPrice'].map((id) => document.getElementById(id).textContent).join(',') + ' charts off: ' +
      document.querySelectorAll('.chart-box .chart-off').length));
    await s.close();
  }
  {
    const s = await session('none');
    await s.page.goto(funded.origin + '/join');
    check('join page', (await s.page.title()) === 'Join Zephyrium Testnet');
    await s.page.screenshot({ path: path.join(artefacts, 'join-900.png'), fullPage: true });
    await s.close();
  }
} catch (e) {
  check('run', false, e.stack);
} finally {
  for (const n of nodes) n.kill('SIGTERM');
  rmSync(temp, { recursive: true, force: true });
}
console.log(`screenshots in ${artefacts}`);
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
