// The explorer galaxy and the hidden greeting in Chromium over the test bridge (desktop_harness.mjs),
// on a chain of real blocks: mined by the library, handed to a node on 127.0.0.1, synced by the
// backend. Every drawing call on the galaxy canvas is recorded, frame by frame.
// usage: node galaxy_test.mjs <nimbo-bridge> <zephyrium-node> <zphr-test-miner> <artefact dir>
import { spawn } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { checker, cleanCheck, freePort, Harness, runSuite, shooter, showApp, SIZES, sleep } from './desktop_harness.mjs';

const [bridgeBin, nodeBin, minerBin, artefacts] = process.argv.slice(2);
if (!bridgeBin || !nodeBin || !minerBin || !artefacts) {
  console.error('usage: galaxy_test.mjs <nimbo-bridge> <zephyrium-node> <zphr-test-miner> <artefact dir>');
  process.exit(2);
}
mkdirSync(artefacts, { recursive: true });
const counts = checker();
const { check } = counts;
const h = new Harness('nimbo-galaxy-');
// Past the privacy activation height (60): the last blocks' rewards go to stealth outputs.
const BLOCKS = 62;
const WAITING = "Aucun bloc en local pour l'instant — en attente de synchronisation avec le nœud.";

const shot = shooter(artefacts);
const clean = cleanCheck(check);

function mine(port, count) {
  return new Promise((resolve, reject) => {
    const p = spawn(minerBin, [String(port), String(count), path.join(h.temp, 'miner')], { stdio: ['ignore', 'ignore', 'pipe'] });
    let err = '';
    p.stderr.on('data', (d) => { err += d; });
    p.on('exit', (code) => (code === 0 ? resolve() : reject(new Error('miner: ' + code + ' ' + err))));
  });
}

// Each frame of the galaxy canvas: the filled discs [x, y, r, fill], the stroked circles, the
// chain line's points and the text, from clearRect to clearRect.
const RECORD = `(() => {
  const P = CanvasRenderingContext2D.prototype, orig = {};
  for (const k of ['clearRect', 'arc', 'fill', 'stroke', 'moveTo', 'lineTo', 'fillText']) orig[k] = P[k];
  let cur = null, arc = null, path = [];
  window.__frames = [];
  window.__frameCount = 0;
  const mine = (ctx) => ctx.canvas && ctx.canvas.id === 'galaxy';
  P.clearRect = function (...a) {
    if (mine(this)) {
      cur = { w: this.canvas.width, h: this.canvas.height, discs: [], rings: [], line: [], text: null };
      window.__frames.push(cur); window.__frameCount++;
      if (window.__frames.length > 4) window.__frames.shift();
    }
    return orig.clearRect.apply(this, a);
  };
  P.arc = function (...a) { if (mine(this)) arc = a.slice(0, 3); return orig.arc.apply(this, a); };
  P.moveTo = function (...a) { if (mine(this)) path = [a]; return orig.moveTo.apply(this, a); };
  P.lineTo = function (...a) { if (mine(this)) path.push(a); return orig.lineTo.apply(this, a); };
  P.fill = function (...a) {
    if (mine(this) && cur) cur.discs.push([...arc, typeof this.fillStyle === 'string' ? this.fillStyle : 'gradient']);
    return orig.fill.apply(this, a);
  };
  P.stroke = function (...a) {
    if (mine(this) && cur) { if (this.strokeStyle.startsWith('rgba(255, 43, 214')) cur.rings.push([...arc, this.lineWidth]); else cur.line = path; }
    return orig.stroke.apply(this, a);
  };
  P.fillText = function (...a) { if (mine(this) && cur) cur.text = [a[0], a[1], a[2], this.font]; return orig.fillText.apply(this, a); };
})();`;

// The app screen without a wallet: the explorer needs none.
// The last frame, once the frames that the page has asked for are drawn.
const lastFrame = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(window.__frames.at(-1))))));
const STAR_COLOURS = ['#8c9bac', '#00c2e0', '#ff2bd6'];
const starsOf = (f) => f.discs.filter((d) => STAR_COLOURS.includes(d[3]));
const coreOf = (f) => f.discs.find((d) => d[3] === 'gradient');
const peersOf = (f) => f.discs.filter((d) => d[3].startsWith('rgba(0, 167, 122'));
const near = (a, b, eps = 1e-6) => Math.abs(a - b) < eps;

// Polls the page until `fn` answers true.
async function until(page, fn, arg, ms = 60000) {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(300)) if (await page.evaluate(fn, arg)) return true;
  return false;
}

// Before the node has any block: the head-up panel waits, the picture shows the waiting text. Then
// the node gets its blocks and the backend's chain copy follows on its own.
async function emptyChain(bridge) {
  const s = await h.session(bridge, { profile: path.join(h.temp, 'profile-empty'), reducedMotion: 'reduce', extraInit: RECORD });
  const { page } = s;
  const before = await page.evaluate(() => ['g-height', 'g-outputs', 'g-ki', 'g-pool', 'g-diff'].map((id) => document.getElementById(id).textContent));
  check('before any answer the head-up values show "—"', JSON.stringify(before) ===
    JSON.stringify(['—', '—', '—', '—', '—']), JSON.stringify(before));
  await showApp(page, 'explorer');
  await page.waitForFunction(() => document.getElementById('g-height').textContent !== '—');
  const data = await page.evaluate(() => invoke('explorer', { limit: 600 }));
  const f = await lastFrame(page);
  const one = starsOf(f);
  check('an empty chain: the core and the waiting text 70 px below the centre, no star', data.blocks.length === 0 && one.length === 0 &&
    !!coreOf(f) && f.text && f.text[0] === WAITING && near(f.text[1], 0.58 * f.w) && near(f.text[2], 0.5 * f.h + 70) &&
    f.text[3] === '14px Bahnschrift, sans-serif', JSON.stringify([data.height, data.blocks.length, f.text]));
  await mine(bridge.nodePort, BLOCKS);
  // A second node whose only seed is the first: the first node's one peer.
  await h.startNode(nodeBin, 'peer', { seeds: `127.0.0.1:${bridge.nodePort}` });
  const synced = await until(page, (k) => invoke('explorer', { limit: 600 }).then((e) => e.height >= k), BLOCKS);
  check(`the backend's chain copy follows the node to height ${BLOCKS}`, synced);
  clean(s, 'empty chain');
  await s.close();
}

async function galaxyView(bridge, scale) {
  const s = await h.session(bridge, { profile: path.join(h.temp, 'profile-g' + scale), scale, reducedMotion: 'reduce', extraInit: RECORD });
  const { page } = s;
  const d = scale;
  await showApp(page, 'explorer');
  await page.waitForFunction(() => document.getElementById('g-height').textContent !== '—');
  const data = await page.evaluate(() => invoke('explorer', { limit: 600 }));
  const f = await lastFrame(page);
  const box = await page.evaluate(() => { const c = document.getElementById('galaxy'); const b = c.getBoundingClientRect();
    return { left: b.left, top: b.top, cw: c.clientWidth, ch: c.clientHeight, w: c.width, h: c.height }; });
  const hud = await page.evaluate(() => ['g-height', 'g-outputs', 'g-ki', 'g-pool', 'g-diff'].map((id) => document.getElementById(id).textContent));
  const n = data.blocks.length;
  check(`×${d}: the head-up panel shows the explorer's figures`, JSON.stringify(hud) === JSON.stringify([String(data.height),
    data.stealth_outputs.toLocaleString('fr-FR'), data.key_images.toLocaleString('fr-FR'), String(data.conf_pool), String(data.difficulty)]) &&
    data.height >= BLOCKS && data.blocks.at(-1).index === data.height, JSON.stringify([hud, data.height, n]));
  check(`×${d}: the backing store is the canvas box times the pixel ratio`, box.w === Math.round(box.cw * d) && box.h === Math.round(box.ch * d) &&
    f.w === box.w, JSON.stringify(box));

  // Every block a star on the spiral: radius fraction and angle from its rank, flattened to 0.62.
  const stars = starsOf(f);
  const cx = 0.58 * f.w, cy = 0.5 * f.h, R = Math.min(f.w, f.h) * 0.46;
  const geo = stars.map((st, i) => {
    const k = i / Math.max(1, n - 1);
    const u = (st[0] - cx) / R, v = (st[1] - cy) / (R * 0.62);
    return { rf: Math.hypot(u, v), want: 0.07 + k * 0.88 + Math.cos(i * 78.233) * 0.012, a: Math.atan2(v, u),
      turn: k * 3.4 * Math.PI + Math.sin(i * 12.9898) * 0.06, r: st[2] };
  });
  const wrap = (x) => Math.atan2(Math.sin(x), Math.cos(x));
  check(`×${d}: ${n} stars, oldest at the core to newest at the rim, one line through them all`, stars.length === n &&
    geo.every((g) => near(g.rf, g.want)) && geo.every((g) => near(wrap(g.a - geo[0].a - (g.turn - geo[0].turn)), 0)) &&
    f.line.length === n && f.line.every((p, i) => near(p[0], stars[i][0]) && near(p[1], stars[i][1])),
    JSON.stringify(geo.slice(0, 3)));
  const size = (i) => 2.4 + (data.blocks[i].stealth_coinbase ? 1 : 0);
  const glows = f.discs.filter((x) => x[3] === 'gradient').slice(1);
  check(`×${d}: legacy blocks are grey stars of base size 2.4, stealth coinbases cyan of 3.4: glow 4 r, body 0.55 r`,
    data.blocks.filter((b) => b.stealth_coinbase).length === BLOCKS - 59 && data.stealth_outputs >= BLOCKS - 59 &&
    stars.every((st, i) => st[3] === (data.blocks[i].stealth_coinbase ? '#00c2e0' : '#8c9bac') && near(st[2], 0.55 * size(i) * d)) &&
    glows.length === n && glows.every((x, i) => near(x[2], 4 * size(i) * d)), JSON.stringify([stars.at(-1), data.stealth_outputs]));
  check(`×${d}: 220 background dots of 0.2 to 1.4 px`, f.discs.filter((x) => x[3].startsWith('rgba(80, 110, 140')).length === 220 &&
    f.discs.filter((x) => x[3].startsWith('rgba(80, 110, 140')).every((x) => x[2] >= 0.2 * d && x[2] <= 1.4 * d));

  // Peers: the real node has one, so two dots with the wallet's node; then counts set by hand.
  await until(page, () => document.getElementById('g-pulse').classList.contains('on') && /\+ 1 pair\)$/.test(document.getElementById('g-nodes').textContent), null, 30000);
  const nodes = await page.evaluate(() => document.getElementById('g-nodes').textContent);
  for (const [p, want] of [[null, 2], [3, 4], [-1, 0], [0, 1]]) {
    // The status renderer may set the node's count again in between: a few tries.
    let pf;
    for (let k = 0; k < 5; k++) {
      if (p !== null) await page.evaluate((x) => galaxy.setPeers(x), p);
      pf = await lastFrame(page);
      if (peersOf(pf).length === want) break;
    }
    const dots = peersOf(pf);
    const ang = dots.map((x) => Math.atan2((x[1] - cy) / (26 * d), (x[0] - cx) / (42 * d)));
    check(`×${d}: peer count ${p === null ? 'of the node (1)' : p} draws ${want} dot(s) around the core, evenly spaced`, dots.length === want &&
      dots.every((x) => near(Math.hypot((x[0] - cx) / (42 * d), (x[1] - cy) / (26 * d)), 1)) &&
      dots.every((x, i) => near(x[2], (i === 0 ? 4 : 3) * d) && x[3] === (i === 0 ? 'rgba(0, 167, 122, 0.95)' : 'rgba(0, 167, 122, 0.6)')) &&
      ang.every((a, i) => near(wrap(a - ang[0] - (i / want) * 6.283), 0)) &&
      (p !== null || nodes === 'Nœuds actifs : 2 (votre nœud + 1 pair)'), JSON.stringify([nodes, dots]));
  }

  // Hover and click on block 12: the tooltip, the enlarged star, the details and the ring.
  const i12 = data.blocks.findIndex((b) => b.index === 12);
  const at = (st) => ({ x: box.left + st[0] / d, y: box.top + st[1] / d });
  const p12 = at(starsOf(await lastFrame(page))[i12]);
  await page.mouse.move(p12.x + 3, p12.y - 2);
  const tip = await page.evaluate((ts) => { const t = document.getElementById('g-tip');
    return { shown: !t.hidden, text: t.textContent, left: t.style.left, top: t.style.top,
      when: new Date(ts).toLocaleString('fr-FR', { day: '2-digit', month: '2-digit', hour: '2-digit', minute: '2-digit' }) }; }, data.blocks[i12].timestamp_ms);
  const hf = await lastFrame(page);
  check(`×${d}: hovering block 12 shows its tooltip 14 px right, 10 px below the pointer and draws it 1.6 times larger`,
    tip.shown && tip.text === `bloc #12 · ${tip.when} · 0 tx confidentielle(s)` &&
    near(parseFloat(tip.left), p12.x + 3 - box.left + 14, 1) && near(parseFloat(tip.top), p12.y - 2 - box.top + 10, 1) &&
    starsOf(hf).every((x, i) => near(x[2], 0.55 * size(i) * d * (i === i12 ? 1.6 : 1))), JSON.stringify(tip));
  await page.mouse.click(p12.x + 3, p12.y - 2);
  const detail = await page.evaluate(() => { const g = document.getElementById('g-detail');
    return { shown: !g.hidden, title: g.querySelector('h3').textContent, kv: Array.from(g.querySelectorAll('dd')).map((x) => x.textContent),
      dt: Array.from(g.querySelectorAll('dt')).map((x) => x.textContent), ids: g.querySelectorAll('li').length, hint: g.querySelector('.hint').textContent }; });
  const b12 = data.blocks[i12];
  const cf = await lastFrame(page);
  check(`×${d}: a click on block 12 opens its details and rings it`, detail.shown && detail.title === 'Bloc #12' &&
    JSON.stringify(detail.dt) === JSON.stringify(['Heure', 'Hash', 'Précédent', 'Coinbase', 'Tx confidentielles', 'Tx ancien modèle']) &&
    JSON.stringify(detail.kv.slice(1)) === JSON.stringify([b12.hash, b12.previous_hash, 'ancien modèle', '0', String(b12.public_tx)]) &&
    detail.kv[0] === tip.when && detail.ids === 0 && detail.hint === 'Montants, expéditeurs et destinataires sont cachés par construction.' &&
    cf.rings.length === 1 && near(cf.rings[0][0], starsOf(cf)[i12][0]) && near(cf.rings[0][2], 2.4 * 2.4 * 1.6 * d) && cf.rings[0][3] === 1.5 * d,
    JSON.stringify([detail, cf.rings]));
  // Beside every star: 30 px from the canvas's bottom-right corner, nothing changes.
  await page.mouse.click(box.left + box.cw - 30, box.top + box.ch - 30);
  const kept = await page.evaluate(() => [document.getElementById('g-detail').hidden, document.getElementById('g-tip').hidden]);
  const kf = await lastFrame(page);
  check(`×${d}: a click beside every star keeps the selection; the tooltip hides`, JSON.stringify(kept) === '[false,true]' && kf.rings.length === 1,
    JSON.stringify(kept));
  if (d === 1) await shot(page, 'galaxy-detail');
  await page.setViewportSize(SIZES.default);
  const rf = await lastFrame(page);
  const resized = await page.evaluate(() => { const c = document.getElementById('galaxy'); return [c.width, c.clientWidth, c.height, c.clientHeight]; });
  check(`×${d}: after a resize the canvas is sized again and block 12 stays selected`, resized[0] === Math.round(resized[1] * d) &&
    resized[2] === Math.round(resized[3] * d) && rf.rings.length === 1, JSON.stringify(resized));
  await page.click('#g-detail .link');
  const closed = await lastFrame(page);
  check(`×${d}: "fermer" hides the details and clears the selection`, await page.evaluate(() => document.getElementById('g-detail').hidden) &&
    closed.rings.length === 0);

  // Wheel zoom: the core's radius is min(W, H) × 0.22 × zoom.
  for (const [dy, times, want] of [[-100, 20, 3], [100, 40, 0.5], [-100, 1, 0.55]]) {
    const c = await page.evaluate(() => { const c = document.getElementById('galaxy').getBoundingClientRect(); return [c.left + c.width / 2, c.top + c.height / 2]; });
    await page.mouse.move(c[0], c[1]);
    for (let i = 0; i < times; i++) await page.mouse.wheel(0, dy);
    const zf = await lastFrame(page);
    const scroll = await page.evaluate(() => document.getElementById('main').scrollTop + window.scrollY);
    const zoom = coreOf(zf)[2] / (Math.min(zf.w, zf.h) * 0.22);
    check(`×${d}: ${times} wheel step(s) ${dy < 0 ? 'in' : 'out'} give zoom ${want}; the page does not scroll`, near(zoom, want, 1e-9) && scroll === 0,
      `${zoom} ${scroll}`);
  }

  // Search: heights, ids, the greeting word, nothing.
  const search = async (q) => page.evaluate((text) => {
    document.getElementById('g-q').value = text;
    document.getElementById('g-search').requestSubmit();
    return new Promise((r) => setTimeout(r, 200));
  }, q);
  const panel = () => page.evaluate(() => { const g = document.getElementById('g-detail'); return {
    shown: !g.hidden, title: g.querySelector('h3') ? g.querySelector('h3').textContent : null, text: g.textContent,
    q: document.getElementById('g-q').value, egg: !document.getElementById('egg').hidden }; });
  const cases = [
    ['0012', (p) => p.shown && p.title === 'Bloc #12' && !p.egg],
    ['  PEUPLE ', (p) => p.title === 'Bloc #12' && p.q === '' && p.egg],
    ['', (p) => p.title === 'Bloc #12'],
    ['999', (p) => p.title === 'Bloc #12'],
    ['ct-absent', (p) => p.shown && p.title === 'Transaction' &&
      p.text === 'Transactionfermerct-absentPas encore incluse dans un bloc local : elle apparaîtra comme une étoile magenta après confirmation.'],
    ['61', (p) => p.shown && p.title === 'Bloc #61' && p.text.includes('Coinbasefurtive (destinataire caché)')],
    ['3', (p) => p.shown && p.title === 'Bloc #3'],
  ];
  for (const [q, ok] of cases) {
    await search(q);
    const p = await panel();
    check(`×${d}: search ${JSON.stringify(q)}`, ok(p), JSON.stringify(p));
    if (p.egg) await page.evaluate(() => document.getElementById('egg').click());
  }
  const sf = await lastFrame(page);
  const i3 = data.blocks.findIndex((b) => b.index === 3);
  check(`×${d}: the block found by the search is ringed`, sf.rings.length === 1 && near(sf.rings[0][0], starsOf(sf)[i3][0]));
  if (d === 1) await shot(page, 'galaxy');

  // Under reduced motion nothing is drawn while nothing changes; with motion the loop runs while
  // the view shows, and stops on another view.
  const r0 = await page.evaluate(() => window.__frameCount);
  await sleep(600);
  const r1 = await page.evaluate(() => window.__frameCount);
  check(`×${d}: under reduced motion no frame is drawn while nothing changes`, r1 === r0, `${r0} ${r1}`);
  await page.emulateMedia({ reducedMotion: 'no-preference' });
  await page.evaluate(() => galaxy.start());
  const c0 = await page.evaluate(() => window.__frameCount);
  await sleep(1500);
  const c1 = await page.evaluate(() => window.__frameCount);
  await page.evaluate(() => show('home'));
  await sleep(100);
  const c2 = await page.evaluate(() => window.__frameCount);
  await sleep(500);
  const c3 = await page.evaluate(() => window.__frameCount);
  check(`×${d}: with motion the frames run while the explorer shows and stop with another view`, c1 - c0 >= 5 && c3 === c2, `${c0} ${c1} ${c2} ${c3}`);
  clean(s, `galaxy ×${d}`);
  await s.close();
}

// Block shapes the mined chain lacks, answered in the backend's form: confidential transactions,
// with and without a stealth coinbase, and ids that look like markup.
const ids = (p, k) => Array.from({ length: k }, (_, i) => `${p}-${i}`);
const SHAPES = { height: 9, difficulty: 4, stealth_outputs: 2, key_images: 40, conf_pool: 1, blocks: [
  { index: 7, hash: 'h7', previous_hash: 'h6', timestamp_ms: 1765900000000, public_tx: 1, conf_tx: 20,
    conf_tx_ids: [...ids('ct-a', 18), 'ct-B', '<b>ct</b>'], stealth_coinbase: false },
  { index: 8, hash: 'h8', previous_hash: 'h7', timestamp_ms: 1765900060000, public_tx: 0, conf_tx: 20, conf_tx_ids: ids('ct-c', 20), stealth_coinbase: true },
  { index: 9, hash: 'h9', previous_hash: 'h8', timestamp_ms: 1765900120000, public_tx: 0, conf_tx: 0, conf_tx_ids: [], stealth_coinbase: true },
] };

// The greeting's session has a stand-in explorer: failing first, then the shapes above.
async function greeting(bridge) {
  let answer = null;
  const s = await h.session(bridge, { profile: path.join(h.temp, 'profile-egg'), clock: true, reducedMotion: 'reduce', extraInit: RECORD,
    standIn: { explorer: () => { if (!answer) throw 'Chaîne locale illisible'; return answer; } } });
  const { page } = s;
  const warnings = [];
  page.on('console', (m) => { if (m.type() === 'warning') warnings.push(m.text()); });
  // The updater's own checks warn too (no update server here).
  const explorerWarnings = () => warnings.filter((w) => w.startsWith('explorer'));
  await showApp(page, 'explorer');
  await page.evaluate(() => galaxy.focus(12, null));
  const none = await page.evaluate(() => [document.getElementById('g-height').textContent, document.getElementById('g-detail').hidden]);
  await page.evaluate(() => galaxy.focus(null, 'ct-x'));
  const tx = await page.evaluate(() => document.getElementById('g-detail').querySelector('h3').textContent);
  check('a failing explorer: a console warning, the head-up values stay "—", a height opens nothing, an id the "Transaction" panel',
    explorerWarnings().length >= 2 && explorerWarnings().every((w) => w === 'explorer : Chaîne locale illisible') && JSON.stringify(none) === '["—",true]' &&
    tx === 'Transaction', JSON.stringify([warnings, none, tx]));
  await page.evaluate(() => { document.getElementById('g-detail').hidden = true; });

  answer = SHAPES;
  await page.evaluate(() => galaxy.reload());
  const f = await lastFrame(page);
  const st = starsOf(f), parts = f.discs.filter((x) => x[3] === 'rgba(124, 108, 255, 0.85)');
  const around = (k, size) => parts.filter((x) => near(Math.hypot(x[0] - st[k][0], x[1] - st[k][1]), 1.8 * size) && near(x[2], 1.4)).length;
  check('20 confidential transactions: a magenta star of 9.4 with 8 particles, 10.4 with a stealth coinbase; a stealth coinbase alone cyan 3.4',
    JSON.stringify(st.map((x) => x[3])) === JSON.stringify(['#ff2bd6', '#ff2bd6', '#00c2e0']) &&
    near(st[0][2], 0.55 * 9.4) && near(st[1][2], 0.55 * 10.4) && near(st[2][2], 0.55 * 3.4) &&
    parts.length === 16 && around(0, 9.4) === 8 && around(1, 10.4) === 8, JSON.stringify([st, parts.length]));
  const found = [];
  for (const [height, id] of [[null, 'ct-B'], [null, 'ct-b'], [9, 'ct-B'], [null, '<b>ct</b>'], [5, null]]) {
    await page.evaluate(([h, i]) => { document.getElementById('g-detail').hidden = true; return galaxy.focus(h, i); }, [height, id]);
    found.push(await page.evaluate(() => { const g = document.getElementById('g-detail');
      return g.hidden ? null : [g.querySelector('h3').textContent, Array.from(g.querySelectorAll('li.g-hl')).map((li) => [li.textContent,
        getComputedStyle(li).color, getComputedStyle(li).fontWeight]), g.querySelectorAll('li').length, g.querySelectorAll('li b').length]; }));
  }
  check('focus: an id finds its block and is highlighted, the same id in other case does not; a height wins; an id looking like markup stays text; an unknown height opens nothing',
    JSON.stringify(found) === JSON.stringify([['Bloc #7', [['ct-B', 'rgb(255, 43, 214)', '700']], 20, 0], ['Transaction', [], 0, 0],
      ['Bloc #9', [], 0, 0], ['Bloc #7', [['<b>ct</b>', 'rgb(255, 43, 214)', '700']], 20, 0], null]), JSON.stringify(found));
  answer = { ...SHAPES, blocks: [SHAPES.blocks[2]] };
  await page.evaluate(() => galaxy.reload());
  const one = await lastFrame(page);
  const o = starsOf(one)[0], R1 = Math.min(one.w, one.h) * 0.46;
  check('one block sits at radius fraction 0.082', starsOf(one).length === 1 &&
    near(Math.hypot((o[0] - 0.58 * one.w) / R1, (o[1] - 0.5 * one.h) / (R1 * 0.62)), 0.082), JSON.stringify(o));
  // Time stands still but for runFor, so the gaps are exact.
  await page.clock.pauseAt(await page.evaluate(() => Date.now()) + 1000);
  const shown = () => page.evaluate(() => !document.getElementById('egg').hidden);
  const clickLogo = (i) => page.evaluate((k) => document.querySelectorAll('img.nimbo-logo')[k].click(), i);
  const style = await page.evaluate(() => { const e = document.getElementById('egg'); e.hidden = false;
    const cs = getComputedStyle(e), m = document.querySelector('.egg-motto');
    const r = [cs.position, cs.zIndex, cs.cursor, m.dataset.text, m.textContent, document.querySelector('.egg-sign').textContent,
      e.getAttribute('aria-hidden'), getComputedStyle(document.querySelector('.egg-nimbo')).width, document.querySelectorAll('img.nimbo-logo').length,
      getComputedStyle(document.querySelector('.sidebar .nimbo-logo')).cursor];
    e.hidden = true; return r; });
  check('the greeting: fixed at level 30 with a hand cursor, the motto twice, the signature; three counting logos, the side-bar one with the default cursor',
    JSON.stringify(style) === JSON.stringify(['fixed', '30', 'pointer', 'Le pouvoir du peuple, par le peuple, pour le peuple.',
      'Le pouvoir du peuple, par le peuple, pour le peuple.', '— Zephyrium', 'true', '120px', 3, 'auto']), JSON.stringify(style));

  // Click sequences: [logo, ms before the click]; the greeting shows after the last click or not.
  const quick = (logo, k) => Array.from({ length: k }, () => [logo, 699]);
  const sequences = [
    ['five clicks 699 ms apart', quick(2, 5), true],
    ['a pause of 700 ms restarts the count', [...quick(2, 4), [2, 700], ...quick(2, 3)], false],
    ['… and the count from the pause reaches five', [...quick(2, 4), [2, 700], ...quick(2, 4)], true],
    ['two logos are counted apart', [...quick(2, 3), ...quick(1, 2)], false],
    ['a sixth quick click starts a new count', quick(2, 6), false],
  ];
  for (const [name, seq, want] of sequences) {
    await page.clock.runFor(2000);
    await page.evaluate(() => { document.getElementById('egg').hidden = true; });
    let opened = false;
    for (const [logo, gap] of seq) {
      await page.clock.runFor(gap);
      await page.evaluate(() => { document.getElementById('egg').hidden = true; });
      await clickLogo(logo);
      opened = await shown();
    }
    check(`logo clicks: ${name}`, opened === want, String(opened));
  }
  await page.evaluate(() => { document.getElementById('egg').click(); });
  await page.clock.runFor(10000);

  // Opened by the search, again 5 s later: it closes 9 s after the second opening; a click closes it.
  await page.evaluate(() => { document.getElementById('g-q').value = 'peuple'; document.getElementById('g-search').requestSubmit(); });
  const a = await shown();
  await page.clock.runFor(5000);
  await page.evaluate(() => showEgg());
  await page.clock.runFor(8900);
  const b = await shown();
  await shot(page, 'greeting');
  await page.clock.runFor(200);
  const c = await shown();
  await page.evaluate(() => showEgg());
  await page.click('#egg');
  const dd = await shown();
  check('the greeting closes 9 s after its last opening, and at once on a click', a && b && !c && !dd, JSON.stringify([a, b, c, dd]));
  clean(s, 'greeting');
  await s.close();
}

await runSuite(h, counts, artefacts, async () => {
  const node = await h.startNode(nodeBin);
  const bridge = await h.startBridge(bridgeBin, node.addr, 'http://127.0.0.1:9/latest.json',
    { settings: { node: node.addr, data_dir: path.join(h.home, 'wallet-data'), extra_wallet_dirs: [], autolock_minutes: 10 } });
  bridge.nodePort = node.addr.split(':')[1];
  await emptyChain(bridge);
  await galaxyView(bridge, 1);
  await galaxyView(bridge, 2);
  await greeting(bridge);
  await bridge.close();
});
