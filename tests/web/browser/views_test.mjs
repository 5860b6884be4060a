// The desktop page's views in Chromium over the test bridge (desktop_harness.mjs).
// usage: node views_test.mjs <nimbo-bridge> <zephyrium-node> <artefact dir>
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { checker, Harness, runSuite, shooter, showApp, SIZES, waitPortFree } from './desktop_harness.mjs';

const [bridgeBin, nodeBin, artefacts] = process.argv.slice(2);
if (!bridgeBin || !nodeBin || !artefacts) {
  console.error('usage: views_test.mjs <nimbo-bridge> <zephyrium-node> <artefact dir>');
  process.exit(2);
}
mkdirSync(artefacts, { recursive: true });
const counts = checker();
const { check } = counts;
const h = new Harness('nimbo-views-');
const shot = shooter(artefacts);

async function whitepaper(bridge) {
  const s = await h.session(bridge, { profile: path.join(h.temp, 'profile-wp') });
  const { page } = s;
  await showApp(page, 'settings');
  await page.focus('#wp-open');
  await page.click('#wp-open');
  const opened = await page.evaluate(() => ({
    shown: !document.getElementById('wp-modal').hidden, focus: document.activeElement.id,
    first: document.getElementById('wp-body').firstElementChild.tagName + ':' + document.getElementById('wp-body').firstElementChild.textContent,
  }));
  check('the whitepaper opens with the focus on "Fermer" and its title first', opened.shown && opened.focus === 'wp-close' &&
    opened.first === 'H1:Zephyrium (ZPHR) — Whitepaper v0.1', JSON.stringify(opened));

  const doc = await page.evaluate(() => {
    const body = document.getElementById('wp-body');
    const table = body.querySelector('table');
    const afterHeading = (text) => {
      const hd = Array.from(body.querySelectorAll('h2, h3')).find((e) => e.textContent.startsWith(text));
      let n = hd && hd.nextElementSibling;
      while (n && n.tagName !== 'UL' && !/^H[23]$/.test(n.tagName)) n = n.nextElementSibling;
      return n && n.tagName === 'UL' ? n.children.length : -1;
    };
    const items = Array.from(body.querySelectorAll('li')).map((li) => li.textContent);
    const tx = Array.from(body.querySelectorAll('code')).filter((c) => c.textContent.includes('<TX_ID>'));
    return {
      cols: Array.from(table.querySelectorAll('thead th')).map((c) => c.textContent),
      rows: table.querySelectorAll('tbody tr').length,
      cells: Array.from(table.querySelectorAll('tbody tr')).every((r) => r.children.length === 2),
      done: items.filter((t) => t.startsWith('☑ ')).length, open: items.filter((t) => t.startsWith('☐ ')).length,
      s5: afterHeading('5. Réseau'), s52: afterHeading('5.2'), s53: afterHeading('5.3'),
      tx: tx.length > 0 && tx.every((c) => c.className === 'mono'),
      noForeign: body.querySelectorAll('tx_id, script, a, img').length === 0,
      pre: body.querySelector('pre > code.mono').textContent.split('\n').length,
      em: body.querySelector('h3 em') && body.querySelector('h3 em').textContent,
      quote: body.querySelector('blockquote > p > strong').textContent,
      conclusion: body.lastElementChild.tagName + ':' + body.lastElementChild.querySelectorAll('strong').length,
      h2prefix: getComputedStyle(body.querySelector('h2'), '::before').content,
      nodes: body.childElementCount,
    };
  });
  check('the technical table has two columns and eight rows', JSON.stringify(doc.cols) === '["Paramètre","Valeur"]' && doc.rows === 8 && doc.cells, JSON.stringify(doc));
  check('the roadmap shows 9 done and 7 open items', doc.done === 9 && doc.open === 7, `${doc.done}/${doc.open}`);
  check('continued list items: six in section 5, two in 5.2, four in 5.3', doc.s5 === 6 && doc.s52 === 2 && doc.s53 === 4,
    `${doc.s5}/${doc.s52}/${doc.s53}`);
  check('<TX_ID> is shown as text inside code, no element is made of it', doc.tx && doc.noForeign);
  check('the code block holds six lines; emphasis, strong text, the quote and the one-paragraph conclusion',
    doc.pre === 6 && doc.em === 'implémentation de base, non auditée' && doc.quote === 'Version :' && doc.conclusion === 'P:3', JSON.stringify(doc));
  check('level-2 headings carry no "// " prefix in the dialog', doc.h2prefix === 'none', doc.h2prefix);
  await shot(page, 'whitepaper');
  await page.setViewportSize(SIZES.default);

  // Clicks inside the card keep it open; the backdrop closes it; the focus goes back.
  await page.click('#wp-title');
  await page.click('#wp-body', { position: { x: 30, y: 30 } });
  const still = await page.evaluate(() => !document.getElementById('wp-modal').hidden);
  await page.mouse.click(5, 5);
  const closed = await page.evaluate(() => [document.getElementById('wp-modal').hidden, document.activeElement.id]);
  check('a click in the card keeps the dialog; the backdrop closes it and the focus returns to "Livre blanc"',
    still && closed[0] && closed[1] === 'wp-open', JSON.stringify([still, closed]));

  // A second opening shows the same nodes; Escape acts only while shown.
  const marked = await page.evaluate(() => { document.getElementById('wp-body').firstElementChild.dataset.mark = '1'; return true; });
  await page.click('#wp-open');
  const again = await page.evaluate(() => [document.getElementById('wp-body').firstElementChild.dataset.mark, document.getElementById('wp-body').childElementCount]);
  check('the second opening keeps the rendered nodes', marked && again[0] === '1' && again[1] === doc.nodes, JSON.stringify(again));
  await page.keyboard.press('Escape');
  const esc = await page.evaluate(() => {
    const hidden = document.getElementById('wp-modal').hidden;
    const ev = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    document.body.dispatchEvent(ev);
    return [hidden, ev.defaultPrevented, document.activeElement.id];
  });
  check('Escape closes the dialog; while it is closed the key is left alone', JSON.stringify(esc) === '[true,false,"wp-open"]', JSON.stringify(esc));

  // The shipped asset is the same text with CR LF line ends.
  const md = (await bridge.answer('/assets/WHITEPAPER.md')).body.toString('utf8');
  const js = (await bridge.answer('/whitepaper.js')).body.toString('utf8');
  const lines = md.split('\r\n');
  const same = { crlf: !/[^\r]\n/.test(md) && lines.length > 100 && lines.at(-1) === '',
    inScript: lines.slice(0, -1).every((l) => js.includes(JSON.stringify(l + '\n'))) };
  check('assets/WHITEPAPER.md is the viewer\'s text with CR LF line ends', same.crlf && same.inScript, JSON.stringify(same));
  check('whitepaper: no policy violation, no page error, nothing left the machine',
    !s.violations.length && !s.errors.length && !s.escaped.length, [...s.violations, ...s.errors, ...s.escaped].join(' | '));
  await s.close();
}

// A spy on the page's calls: every command still goes to the backend; `__delay` holds a command
// back for a while before it is sent (the single-flight check).
const SPY = `(() => {
  window.__calls = []; window.__delay = {}; window.__answered = {};
  const real = window.invoke;
  window.invoke = async (cmd, args) => {
    window.__calls.push([cmd, args]);
    if (window.__delay[cmd]) await new Promise((r) => setTimeout(r, window.__delay[cmd]));
    try {
      return await real(cmd, args);
    } finally {
      window.__answered[cmd] = (window.__answered[cmd] || 0) + 1;
    }
  };
})();`;
const PASSWORD = 'Correct-Horse-9';
// History entries of every kind and status for the page's own renderers (the backend's shapes).
const ENTRIES = [
  { kind: 'envoi', tx_id: 'ab'.repeat(32), amount: 1234567, fee: 1, block: null, block_hash: null, confirmations: 0, status: 'diffusion',
    counterparty: 'ZS1-0123456789abcdef0123-ABCD', time_ms: Date.UTC(2026, 11, 16, 13, 5), output_index: null, spent: false, note: '<b>Acceptée</b>' },
  { kind: 'minage', tx_id: null, amount: 65, fee: null, block: 70, block_hash: 'cd'.repeat(32), confirmations: 3, status: 'confirmee',
    counterparty: null, time_ms: null, output_index: 0, spent: false, note: 'en maturation' },
  { kind: 'recu', tx_id: 'ef'.repeat(32), amount: 5, fee: null, block: 66, block_hash: 'aa'.repeat(32), confirmations: 7, status: 'confirmee',
    counterparty: null, time_ms: 1700000000000, output_index: 1, spent: true, note: '' },
  { kind: 'étrange<i>', tx_id: 'ff'.repeat(32), amount: 2, fee: null, block: 60, block_hash: null, confirmations: 13, status: 'autre<i>',
    counterparty: null, time_ms: null, output_index: null, spent: false, note: '' },
];
const screens = (page) => page.evaluate(() => ['node-consent', 'lock', 'app'].filter((id) => !document.getElementById(id).hidden));
const textOf = (page, id) => page.evaluate((i) => document.getElementById(i).textContent, id);
// The access screen's own unlock form, then the home screen.
async function unlockUi(page, file, password) {
  await page.evaluate(() => loadWalletList());
  await page.waitForFunction((f) => Array.from(document.getElementById('wallet-select').options).some((o) => o.value === f), file);
  await page.selectOption('#wallet-select', file);
  await page.check('#lock-node-consent');
  await page.fill('#unlock-pwd', password);
  await page.click('#t-unlock button[type=submit]');
  await page.waitForFunction(() => !document.getElementById('app').hidden || document.getElementById('unlock-err').textContent !== '', null, { timeout: 120000 });
  const err = await textOf(page, 'unlock-err');
  if (err) throw new Error('unlock: ' + err);
}
// "Miner un bloc" and the message once the button is back.
async function mineUi(page) {
  await page.evaluate(() => { document.getElementById('mine-msg').textContent = ''; });
  await page.click('#btn-mine');
  await page.waitForFunction(() => !document.getElementById('btn-mine').disabled && document.getElementById('mine-msg').textContent !== '' &&
    !document.getElementById('mine-msg').textContent.startsWith('Synchronisation'), null, { timeout: 120000 });
  return textOf(page, 'mine-msg');
}
// A valid-looking address with the same start and end as `a` and another middle.
const lookalikeOf = (a) => a.slice(0, 10) + a.slice(10, -10).split('').map((c) => (c === 'f' ? 'e' : 'f')).join('') + a.slice(-10);

// Rows, details, filters, hidden amounts and network indicators, drawn by the page's own renderers
// from entries of every kind; no wallet is open in the backend yet, so no refresh replaces them.
async function rendering(bridge) {
  const s = await h.session(bridge, { profile: path.join(h.temp, 'profile-render') });
  const { page } = s;
  await page.evaluate(SPY);
  await showApp(page, 'home');
  await page.evaluate((e) => { state.wallet = { path: '/w/a.zphr' }; state.history = e; renderList(document.getElementById('recent'), e); }, ENTRIES);
  const rows = await page.evaluate(() => Array.from(document.querySelectorAll('#recent .tx-row')).map((r) => ({
    ico: r.children[0].className, text: r.children[1].textContent, amt: r.querySelector('.tx-amt').textContent,
    st: r.querySelector('.st').className + '|' + r.querySelector('.st').textContent })));
  const t0 = await page.evaluate((ms) => new Date(ms).toLocaleString('fr-FR', { day: '2-digit', month: '2-digit', hour: '2-digit', minute: '2-digit' }), ENTRIES[0].time_ms);
  check('rows: icon class, label, meta line, signed amount and status chip; backend texts as text', rows.length === 4 &&
    rows[0].ico === 'tx-ico out' && rows[0].text === 'Envoi' + t0 + ' · abababab…ababab · <b>Acceptée</b>' && rows[0].amt === '−1\u202f234\u202f567 ZPHR' &&
    rows[0].st === 'st diffusion|diffusion…' && rows[1].text === 'Récompense de minagebloc #70 ·  · en maturation' && rows[1].st === 'st confirmee|confirmée (3)' &&
    rows[2].text.startsWith('Reçu (dépensée)bloc #66') && rows[2].amt === '+5 ZPHR' && rows[3].ico === 'tx-ico ' && rows[3].text.startsWith('étrange<i>') &&
    rows[3].st === 'st autre<i>|autre<i>', JSON.stringify(rows));

  // Details open and close per row, several at once.
  await page.click('#recent .tx-row >> nth=0');
  await page.click('#recent .tx-row >> nth=1');
  const details = await page.evaluate(() => Array.from(document.querySelectorAll('#recent .tx-detail')).map((d) =>
    [Array.from(d.querySelectorAll('dd')).map((x) => x.textContent), Array.from(d.querySelectorAll('button')).map((b) => b.textContent)]));
  check('two details open together with their rows and buttons', details.length === 2 &&
    JSON.stringify(details[0][0]) === JSON.stringify(['Envoi', 'diffusion…', 'ab'.repeat(32), 'pas encore dans un bloc', '—', '1 ZPHR', 'ZS1-0123 4567 89ab cdef 0123-ABCD', '—', '<b>Acceptée</b>']) &&
    JSON.stringify(details[0][1]) === '["Copier l\'id"]' && details[1][0][2] === "— (sortie coinbase, pas d'id)" && details[1][0][3] === '#70' &&
    JSON.stringify(details[1][1]) === '["Voir dans l\'explorateur"]', JSON.stringify(details));
  await page.click('#recent .tx-row >> nth=0');
  check('a second click closes that detail only', await page.evaluate(() => document.querySelectorAll('#recent .tx-detail').length) === 1);

  // History filters (the backend, with no wallet open, refuses the reload and the entries stay).
  await page.click('.nav[data-view=history]');
  const filtered = {};
  for (const f of ['all', 'out', 'in', 'pending']) {
    await page.click(`#v-history .chip[data-f=${f}]`);
    filtered[f] = await page.evaluate(() => document.querySelectorAll('#history-list .tx-row').length);
  }
  check('filters: all 4, sent 1, received 2, pending keeps the maturing reward and unknown statuses', JSON.stringify(filtered) === '{"all":4,"out":1,"in":2,"pending":3}', JSON.stringify(filtered));
  await page.click('#v-history .chip[data-f=all]');

  // Single flight: three requests during one run give exactly one more (the backend refuses them,
  // no wallet being open, and the count is the same).
  const flights = await page.evaluate(async () => {
    window.__delay.balance = 300;
    window.__calls.length = 0;
    const first = refreshAll();
    refreshAll(); refreshAll(); refreshAll();
    await first;
    await new Promise((r) => setTimeout(r, 900));
    const n = window.__calls.filter((c) => c[0] === 'balance').length;
    window.__delay.balance = 0;
    state.wallet = null;
    window.__calls.length = 0;
    await refreshAll();
    state.wallet = { path: '/w/a.zphr' };
    // Only the refresh's own commands: the status ticks may call others meanwhile.
    return [n, window.__calls.filter((c) => c[0] === 'balance' || c[0] === 'history').length];
  });
  check('three requests during a refresh give one further refresh; none without a wallet', JSON.stringify(flights) === '[2,0]', JSON.stringify(flights));

  // Hidden amounts: balances and list amounts blur, the network figures do not.
  await page.evaluate(() => show('home'));
  await page.click('#toggle-hide');
  const hid = await page.evaluate(() => [localStorage.getItem('nw.hide'), document.getElementById('toggle-hide').textContent,
    document.getElementById('toggle-hide').getAttribute('aria-label'), getComputedStyle(document.getElementById('bal-ready')).filter,
    getComputedStyle(document.getElementById('bal-public')).filter, getComputedStyle(document.getElementById('net-kv')).filter]);
  check('hiding stores nw.hide and blurs balances only', JSON.stringify(hid) === JSON.stringify(['1', '◌', 'Afficher les soldes', 'blur(9px)', 'blur(9px)', 'none']), JSON.stringify(hid));
  await page.click('#toggle-hide');

  // Network indicators.
  const net = await page.evaluate(() => {
    const out = [];
    const grab = () => ({ t: document.getElementById('st-text').textContent, dot: document.getElementById('st-dot').className,
      h: document.getElementById('st-height').textContent, p: document.getElementById('st-peers').textContent,
      banner: document.getElementById('sync-banner').hidden ? null : document.getElementById('sync-banner').textContent,
      g: document.getElementById('g-nodes').textContent, pulse: document.getElementById('g-pulse').className,
      kv: Array.from(document.querySelectorAll('#net-kv dd')).map((d) => d.textContent).join(',') });
    const n = { addr: '127.0.0.1:8001', online: true, peers: 1, mempool: 2, node_height: 80, latency_ms: 4, error: null };
    const y = { online: true, local_height: 80, node_height: 80, added: 0, synced: true, error: null };
    renderNet({ node: { addr: '', online: false, peers: 0, mempool: 0, node_height: 0, latency_ms: 0, error: null }, sync: { online: false, local_height: 0, node_height: 0, added: 0, synced: false, error: null } }); out.push(grab());
    renderNet({ node: n, sync: y }); out.push(grab());
    renderNet({ node: Object.assign({}, n, { peers: 2 }), sync: Object.assign({}, y, { synced: false, local_height: 0, node_height: 80 }) }); out.push(grab());
    renderNet({ node: n, sync: Object.assign({}, y, { synced: false, local_height: 12, error: 'bloc refusé' }) }); out.push(grab());
    renderNet({ node: Object.assign({}, n, { online: false }), sync: Object.assign({}, y, { online: false }) }); out.push(grab());
    return out;
  });
  const want = [
    { t: 'Démarrage…', dot: 'dot', h: 'hauteur —', p: 'pairs —', banner: null, g: 'Nœuds actifs : hors ligne', pulse: 'pulse', kv: '—,hors ligne,—,0,—,—' },
    { t: 'Connecté', dot: 'dot ok', h: 'hauteur 80', p: 'nœud : 1 pair(s)', banner: null, g: 'Nœuds actifs : 2 (votre nœud + 1 pair)', pulse: 'pulse on', kv: '127.0.0.1:8001,en ligne (4 ms),80,80,1,2' },
    { t: 'Synchronisation 0/80…', dot: 'dot sync', h: 'hauteur —', p: 'nœud : 2 pair(s)', banner: 'Synchronisation… (0/80) — le solde peut être inexact.', g: 'Nœuds actifs : 3 (votre nœud + 2 pairs)', pulse: 'pulse on', kv: '127.0.0.1:8001,en ligne (4 ms),80,0,2,2' },
    { t: 'Synchronisation 12/80…', dot: 'dot sync', h: 'hauteur 12', p: 'nœud : 1 pair(s)', banner: 'Synchronisation bloquée (12/80) : bloc refusé — le solde peut être inexact.', g: 'Nœuds actifs : 2 (votre nœud + 1 pair)', pulse: 'pulse on', kv: '127.0.0.1:8001,en ligne (4 ms),80,12,1,2' },
    { t: 'Hors ligne — nœud 127.0.0.1:8001 injoignable', dot: 'dot off', h: 'hauteur 80', p: 'pairs —', banner: 'Nœud injoignable : le solde affiché correspond à la dernière synchronisation et peut être inexact. Vérifiez que le nœud tourne (Réglages).', g: 'Nœuds actifs : hors ligne', pulse: 'pulse', kv: '127.0.0.1:8001,hors ligne,—,80,—,—' },
  ];
  net.forEach((got, i) => check('network indicators, case ' + i, JSON.stringify(got) === JSON.stringify(want[i]), JSON.stringify(got)));
  check('rendering: no policy violation, no page error, nothing left the machine',
    !s.violations.length && !s.errors.length && !s.escaped.length, [...s.violations, ...s.errors, ...s.escaped].join(' | '));
  await s.close();
}

// Two wallets of the backend against the node: A mines, migrates and sends, B receives.
async function realWallets(bridge) {
  const s = await h.session(bridge, { profile: path.join(h.temp, 'profile-real'), clock: true, reducedMotion: 'reduce' });
  const { page, ctx } = s;
  await ctx.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: bridge.origin });
  const made = await page.evaluate(async (pw) => {
    const b = await invoke('create_wallet', { password: pw, confirm: pw });
    await invoke('lock');
    const a = await invoke('create_wallet', { password: pw, confirm: pw });
    await invoke('lock');
    return { a: a.info, b: b.info, bWords: b.words };
  }, PASSWORD);
  const A = made.a.stealth_address, B = made.b.stealth_address;
  await page.evaluate(SPY);
  await unlockUi(page, made.a.path, PASSWORD);
  await page.waitForFunction(() => state.balance !== null && document.getElementById('recent').textContent !== '');
  const fresh = await page.evaluate(() => [document.getElementById('recent').textContent, document.getElementById('history-list').textContent,
    document.getElementById('bal-public').textContent, document.getElementById('backup-banner').hidden, document.getElementById('side-addr').textContent]);
  check('the unlocked wallet opens on the home screen: no transaction yet, 0 ZPHR, no backup banner without funds',
    fresh[0] === "Aucune transaction pour l'instant." && fresh[2] === '0 ZPHR' && fresh[3] === true &&
    fresh[4] === await page.evaluate((a) => short(a, 12, 6), A), JSON.stringify(fresh));

  // "Miner un bloc" against the node: the block, then a balance on the home screen.
  await page.click('#btn-mine');
  await page.waitForFunction(() => document.getElementById('mine-msg').textContent.startsWith('Bloc #') && document.getElementById('bal-public').textContent !== '0 ZPHR',
    null, { timeout: 120000 });
  const mined = await page.evaluate(async () => [document.getElementById('mine-msg').textContent, document.getElementById('bal-public').textContent,
    document.getElementById('btn-mine').textContent, (await invoke('balance')).public_account]);
  check('"Miner un bloc" against the node: block #1, the reward credited to the account and shown on the home screen',
    /^Bloc #1 miné \([0-9a-f]{10}…[0-9a-f]{6}\)\. Récompense créditée au compte\.$/.test(mined[0]) && mined[3] > 0 &&
    mined[1] === mined[3] + ' ZPHR' && mined[2] === '⛏ Miner un bloc', JSON.stringify(mined));
  await page.waitForFunction(() => document.getElementById('recent').textContent.includes('Récompense de minage'));
  const firstBlock = await page.evaluate((reward) => [document.getElementById('recent').textContent,
    document.getElementById('send-inactive').hidden, document.getElementById('send-inactive').textContent, '+' + fmt(reward) + ' ZPHR'], mined[3]);
  check('the mined block is in the history as a reward on the public account', /bloc #1 · .* · sur le compte public/.test(firstBlock[0]) &&
    firstBlock[0].includes(firstBlock[3]), JSON.stringify([firstBlock[0], firstBlock[3]]));
  check('below the privacy height the send view says at once from which block sends go',
    firstBlock[1] === false && firstBlock[2] === 'Envois confidentiels actifs à partir du bloc 60.', JSON.stringify(firstBlock.slice(1)));

  // Up to the private mode, then the whole account migrates to the stealth address.
  await page.evaluate(async () => { let m; do { m = await invoke('mine_one'); } while (m.height < 60); await refreshAll(); });
  await page.waitForFunction(() => !document.getElementById('btn-migrate').hidden);
  await page.click('#btn-migrate');
  await page.fill('#modal-pwd', PASSWORD);
  await page.click('#modal-ok');
  await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('Migration diffusée'), null, { timeout: 120000 });
  const m61 = await mineUi(page);
  if (!m61.startsWith('Bloc #61 ')) throw new Error('mining after the migration: ' + m61);
  await page.waitForFunction(() => state.balance && state.balance.height === 61 && state.balance.private_ready > 0, null, { timeout: 60000 });
  const figures = await page.evaluate(async () => {
    await refreshAll();
    const b = await invoke('balance');
    return { b, ready: document.getElementById('bal-ready').textContent, maturing: document.getElementById('bal-maturing').textContent,
      outgoing: document.getElementById('bal-outgoing').textContent, pub: document.getElementById('bal-public').textContent,
      migrate: document.getElementById('btn-migrate').hidden, chip: document.getElementById('privacy-chip').textContent,
      priv: document.getElementById('st-privacy').textContent, banner: document.getElementById('backup-banner').hidden,
      sendNotice: document.getElementById('send-inactive').hidden, expect: b.private_ready.toLocaleString('fr-FR') };
  });
  check('after the migration: the private balance in fr-FR with U+202F, the mining message of a stealth reward, migrate hidden, private mode shown',
    figures.b.private_ready >= 1000 && figures.ready === figures.expect && figures.ready.includes('\u202f') &&
    figures.maturing === figures.b.private_maturing.toLocaleString('fr-FR') + ' ZPHR' && figures.outgoing === '0 ZPHR' && figures.pub === '0 ZPHR' &&
    figures.migrate && figures.chip === '◆ Mode privé actif (bloc 60+) — montants et destinataires cachés' && figures.priv === '◆ privé actif' &&
    figures.sendNotice, JSON.stringify(figures));
  check('funds without a verified backup show the backup banner', figures.banner === false);
  const migRow = await page.evaluate(() => Array.from(document.querySelectorAll('#recent .tx-row')).map((r) => r.children[1].textContent + '|' + r.querySelector('.tx-amt').textContent));
  check('the migration is in the history', migRow.some((t) => t.startsWith('Migration public → privébloc #61')), JSON.stringify(migRow));

  // Receive: the backend's QR picture, the grouped address, the public account; a sensitive copy.
  await page.click('.nav[data-view=receive]');
  await page.waitForFunction(() => document.getElementById('rcv-addr').dataset.addr);
  const rcv = await page.evaluate(() => ({ svg: !!document.querySelector('#qr > svg'), box: document.getElementById('qr').getBoundingClientRect().width,
    text: document.getElementById('rcv-addr').textContent, label: document.getElementById('rcv-addr').getAttribute('aria-label'),
    pub: document.getElementById('rcv-public').textContent }));
  check('receive shows the QR picture in a 240 px box, the grouped address and the public account', rcv.svg && rcv.box === 240 &&
    rcv.text === groupLocal(A) && rcv.label === A && rcv.pub === made.a.account_address, JSON.stringify(rcv));
  await shot(page, 'receive');
  await page.setViewportSize(SIZES.default);
  await page.click('#rcv-copy');
  const readClip = () => page.evaluate(() => navigator.clipboard.readText());
  await page.waitForFunction(() => clip.written);
  const copied = [await readClip(), await textOf(page, 'toast')];
  await page.clock.fastForward(61000);
  await page.waitForFunction(async () => (await navigator.clipboard.readText()) === '', null, { timeout: 5000 }).catch(() => {});
  const cleared = await readClip();
  await page.click('#rcv-copy');
  await page.waitForFunction(() => clip.written);
  await page.evaluate(() => navigator.clipboard.writeText('autre chose'));
  await page.clock.fastForward(61000);
  await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
  const kept = await readClip();
  check('a copied address is cleared after 60 s only while unchanged', copied[0] === A && copied[1] === 'Adresse copiée dans le presse-papiers — effacé dans une minute' &&
    cleared === '' && kept === 'autre chose', JSON.stringify([copied, cleared, kept]));

  // Send: the debounced check, then the recipient lines from the backend's answers.
  await page.click('.nav[data-view=send]');
  await page.evaluate(() => { window.__calls.length = 0; });
  // With the clock stopped, the keys come as fast as the test likes.
  await page.clock.pauseAt(await page.evaluate(() => Date.now()) + 1000);
  await page.type('#send-to', 'ZS1-0', { delay: 20 });
  await page.clock.runFor(100);
  const early = await page.evaluate(() => window.__calls.filter((c) => c[0] === 'parse_recipient').length);
  await page.clock.runFor(200);
  await page.waitForFunction(() => document.getElementById('send-to-msg').textContent !== '');
  const oneCheck = await page.evaluate(() => window.__calls.filter((c) => c[0] === 'parse_recipient').length);
  await page.clock.resume();
  check('five quick keys start one check, 180 ms after the last', early === 0 && oneCheck === 1, `${early}/${oneCheck}`);
  const valid = (await page.evaluate((b) => invoke('parse_recipient', { input: b }), B)).message;
  const invalid = await page.evaluate(() => invoke('parse_recipient', { input: 'xyz' }));
  const LOOK = lookalikeOf(B);
  const bUpper = B.slice(0, 4) + B.slice(4).toUpperCase();
  const lines = {};
  for (const [name, value, book] of [['look', B, [LOOK]], ['known', B, [bUpper]], ['first', B, []], ['bad', 'xyz', []]]) {
    await page.evaluate((bk) => localStorage.setItem('nw.carnet', JSON.stringify(bk.map((address, i) => ({ address, at: i + 1 })))), book);
    // The lines of this value's own answer, not the previous value's still on screen.
    const before = await page.evaluate(() => window.__answered.parse_recipient || 0);
    await page.fill('#send-to', value);
    await page.clock.runFor(200);
    await page.waitForFunction((n) => (window.__answered.parse_recipient || 0) > n, before);
    await page.waitForFunction(() => document.getElementById('send-to-msg').textContent !== '');
    lines[name] = await page.evaluate(() => [document.getElementById('send-to-msg').className,
      Array.from(document.getElementById('send-to-msg').children).map((c) => c.textContent)]);
  }
  check('recipient lines: look-alike, known in any case, first send, invalid', JSON.stringify(lines) === JSON.stringify({
    look: ['field-msg valide', ['✔ ' + valid, groupLocal(B), '⚠ Cette adresse ressemble à une adresse déjà utilisée, mais le milieu est différent. Vérifiez chaque caractère.']],
    known: ['field-msg valide', ['✔ ' + valid, groupLocal(B)]],
    first: ['field-msg valide', ['✔ ' + valid, groupLocal(B), 'Premier envoi vers cette adresse — relisez-la en entier.']],
    bad: ['field-msg invalide', ['✖ ' + invalid.message]] }) && invalid.state === 'invalide', JSON.stringify(lines));

  // Amounts: the invalid table, leading zeros, a fee of 0 left to the backend.
  await page.evaluate((look) => localStorage.setItem('nw.carnet', JSON.stringify([{ address: look, at: 1 }])), LOOK);
  await page.fill('#send-to', B);
  const refusals = {};
  for (const v of ['0', '1.5', '-3', '1e3', '']) {
    await page.fill('#send-amount', v);
    await page.click('#send-review');
    await page.waitForFunction(() => document.getElementById('send-err').textContent !== '');
    refusals[v] = await textOf(page, 'send-err');
  }
  check('amounts 0, 1.5, -3, 1e3 and empty are refused', Object.values(refusals).every((t) => t === 'Montant invalide (nombre entier de ZPHR).'), JSON.stringify(refusals));
  const prepared = await page.evaluate(async (b) => {
    window.__calls.length = 0;
    const direct = await invoke('prepare_tx', { to: b, amount: 7, fee: 0, knownExtra: [] }).then(() => 'ran', (e) => String(e));
    window.__calls.length = 0;
    document.getElementById('send-err').textContent = '';
    document.getElementById('send-amount').value = '007';
    document.getElementById('send-fee').value = '0';
    document.getElementById('send-review').click();
    for (let i = 0; i < 500 && !document.getElementById('send-err').textContent; i++) await new Promise((r) => setTimeout(r, 10));
    const c = window.__calls.find((x) => x[0] === 'prepare_tx');
    return [c && c[1].amount, c && c[1].fee, c && c[1].knownExtra.length, document.getElementById('send-err').textContent, direct];
  }, B);
  check('007 is 7, a fee of 0 reaches the backend and its refusal is shown', prepared[0] === 7 && prepared[1] === 0 && prepared[2] === 1 &&
    prepared[3] === prepared[4] && prepared[4] !== 'ran' && prepared[4] !== '', JSON.stringify(prepared));

  // Max and the summary.
  const max = await page.evaluate(() => {
    const out = [];
    const f = document.getElementById('send-fee'), a = document.getElementById('send-amount');
    const real = state.balance;
    out.push(String(real.private_ready - real.min_fee));
    f.value = ''; document.getElementById('send-max').click(); out.push(a.value);
    state.balance = Object.assign({}, real, { private_ready: 0 });
    f.value = '3'; document.getElementById('send-max').click(); out.push(a.value, document.getElementById('s-remaining').textContent);
    state.balance = null; a.value = '42'; document.getElementById('send-max').click(); out.push(a.value, document.getElementById('s-avail').textContent);
    state.balance = Object.assign({}, real, { private_ready: 10 });
    a.value = '9'; f.value = '2'; updateSendSummary(); out.push(document.getElementById('s-total').textContent, document.getElementById('s-remaining').textContent);
    f.value = ''; updateSendSummary(); out.push(document.getElementById('s-total').textContent);
    state.balance = real;
    return out;
  });
  check('Max uses min_fee for an empty fee, sets 0 below the fee, changes nothing without a balance; summary "insuffisant" and "—"',
    JSON.stringify(max.slice(1)) === JSON.stringify([max[0], '0', 'insuffisant', '42', '—', '11 ZPHR', 'insuffisant', '—']), JSON.stringify(max));

  // The backend's look-alike warning: the preview cannot be signed before its box is ticked.
  await page.fill('#send-to', B);
  await page.fill('#send-amount', '5');
  await page.fill('#send-fee', '1');
  await page.click('#send-review');
  await page.waitForFunction(() => !document.getElementById('send-confirm').hidden || document.getElementById('send-err').textContent !== '', null, { timeout: 60000 });
  const confirm = await page.evaluate(() => ({ to: document.getElementById('c-to').textContent, total: document.getElementById('c-total').textContent,
    inputs: document.getElementById('c-inputs').textContent, warn: document.getElementById('send-warnings').textContent,
    cls: (document.querySelector('#send-warnings .send-alert') || {}).className, ack: !document.getElementById('lookalike-ack-wrap').hidden,
    focus: document.activeElement.id, err: document.getElementById('send-err').textContent }));
  check('the preview shows its figures, the red look-alike block and the box', confirm.to === groupLocal(B) && confirm.total === '6 ZPHR' &&
    /^[1-9]\d* sortie\(s\) dépensée\(s\), anneaux de leurres$/.test(confirm.inputs) && confirm.cls === 'banner send-alert lookalike' && confirm.ack &&
    confirm.warn.startsWith('Adresse ressemblante — ') && confirm.warn.includes(groupLocal(LOOK)) &&
    confirm.warn.endsWith('Adresse déjà connue (début et fin identiques, milieu différent).') && confirm.focus === 'c-pwd', JSON.stringify(confirm));
  await shot(page, 'send-confirm');
  await page.setViewportSize(SIZES.default);
  await page.fill('#c-pwd', PASSWORD);
  await page.evaluate(() => { window.__calls.length = 0; });
  await page.click('#c-sign');
  const blocked = await page.evaluate(() => [document.getElementById('confirm-err').textContent, window.__calls.some((c) => c[0] === 'sign_and_broadcast')]);
  check('unticked: "Cochez la case…" and nothing is signed', JSON.stringify(blocked) === JSON.stringify(['Cochez la case après avoir relu l\'adresse entière.', false]), JSON.stringify(blocked));
  await page.check('#lookalike-ack');
  await page.click('#c-back');
  await page.click('#send-review');
  await page.waitForFunction(() => !document.getElementById('send-confirm').hidden);
  check('"Modifier" unticks the box', !(await page.isChecked('#lookalike-ack')));
  await page.check('#lookalike-ack');
  await page.fill('#c-pwd', PASSWORD);
  await page.click('#c-sign');
  await page.waitForFunction(() => !document.getElementById('send-done').hidden || document.getElementById('confirm-err').textContent !== '', null, { timeout: 120000 });
  const done = await page.evaluate(() => ({ title: document.getElementById('done-title').textContent, msg: document.getElementById('done-msg').textContent,
    txid: document.getElementById('done-txid').textContent, to: document.getElementById('send-to').value, fee: document.getElementById('send-fee').value,
    pwd: document.getElementById('c-pwd').value, book: carnet.addresses()[0], err: document.getElementById('confirm-err').textContent,
    sent: (window.__calls.find((c) => c[0] === 'sign_and_broadcast') || [])[1] }));
  check('the node accepts the send: "Transaction envoyée", the message and "Elle sera confirmée au prochain bloc.", the recipient booked',
    done.title === 'Transaction envoyée' && done.msg.endsWith(' Elle sera confirmée au prochain bloc.') && /^[0-9a-z]{16,}$/.test(done.txid) &&
    done.to === '' && done.fee === '1' && done.pwd === '' && done.book === B &&
    JSON.stringify(done.sent) === JSON.stringify({ to: B, amount: 5, fee: 1, password: PASSWORD }), JSON.stringify(done));
  await shot(page, 'send-done');
  await page.setViewportSize(SIZES.default);

  // One mined block confirms it in the sender's history.
  await page.click('.nav[data-view=home]');
  const m62 = await mineUi(page);
  if (!m62.startsWith('Bloc #62 ')) throw new Error('mining after the send: ' + m62);
  const rowOf = (txid) => page.waitForFunction((t) => {
    const r = state.history.find((e) => e.tx_id === t);
    return r && r.status === 'confirmee' && r.block === 62 && Array.from(document.querySelectorAll('#recent .tx-row')).map((x) => x.textContent).find((x) => x.includes(short(t, 8, 6)));
  }, txid, { timeout: 60000 }).then((v) => v.jsonValue()).catch(() => null);
  const sentRow = await rowOf(done.txid);
  check('after one block the send shows in the sender\'s history, confirmed in block 62', !!sentRow && sentRow.startsWith('↗Envoibloc #62') &&
    sentRow.includes('−5 ZPHRconfirmée (1)'), String(sentRow));
  await shot(page, 'home');
  await page.click('.nav[data-view=history]');
  await page.waitForFunction(() => document.querySelectorAll('#history-list .tx-row').length > 3);
  await shot(page, 'history');
  await page.setViewportSize(SIZES.default);

  // A second send, to a booked address that is not first in the book: it moves to the front.
  await page.click('.nav[data-view=send]');
  await page.evaluate(([a, b]) => { localStorage.setItem('nw.carnet', JSON.stringify([{ address: b, at: 1 }])); carnet.add(a); }, [A, B]);
  await page.fill('#send-to', B);
  await page.fill('#send-amount', '1');
  await page.click('#send-review');
  await page.waitForFunction(() => !document.getElementById('send-confirm').hidden, null, { timeout: 60000 });
  const warnHidden = await page.evaluate(() => document.getElementById('send-warnings').hidden && document.getElementById('lookalike-ack-wrap').hidden);
  const before = await page.evaluate((b) => carnet.addresses().indexOf(b), B);
  await page.fill('#c-pwd', PASSWORD);
  await page.click('#c-sign');
  await page.waitForFunction(() => !document.getElementById('send-done').hidden || document.getElementById('confirm-err').textContent !== '', null, { timeout: 120000 });
  const again = [warnHidden, before, ...await page.evaluate((b) => [carnet.addresses().indexOf(b), document.getElementById('done-title').textContent,
    document.getElementById('done-msg').textContent.endsWith(' Elle sera confirmée au prochain bloc.'), document.getElementById('confirm-err').textContent], B)];
  check('a send to a booked address moves it to the front; no warning for a known address', JSON.stringify(again) ===
    JSON.stringify([true, 1, 0, 'Transaction envoyée', true, '']), JSON.stringify(again));

  // Paste check: another address than the one this page copied.
  const paste = await page.evaluate(async ([b, a]) => {
    document.getElementById('done-new').click();
    clip.written = b;
    const f = document.getElementById('send-to');
    f.value = a;
    const dt = new DataTransfer();
    dt.setData('text/plain', a);
    f.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
    f.dispatchEvent(new Event('input', { bubbles: true }));
    await new Promise((r) => setTimeout(r, 0));
    await new Promise((r) => setTimeout(r, 0));
    return [document.getElementById('send-to-msg').className, document.getElementById('send-to-msg').textContent];
  }, [B, A]);
  await page.clock.runFor(200);
  await page.waitForFunction(() => document.getElementById('send-to-msg').textContent.startsWith('✔ '), null, { timeout: 10000 }).catch(() => {});
  const after = await textOf(page, 'send-to-msg');
  check('a pasted address other than the copied one is flagged, then the check replaces the line', paste[0] === 'field-msg invalide' &&
    paste[1].startsWith("⚠ L'adresse collée n'est pas celle que Nimbo Wallet avait copiée.") && after.startsWith('✔ '), JSON.stringify([paste, after]));

  // The receiver: the same send in B's history.
  await page.click('#btn-lock');
  await page.waitForFunction(() => !document.getElementById('lock').hidden);
  await unlockUi(page, made.b.path, PASSWORD);
  const got = await page.waitForFunction(() => {
    const r = state.history.find((e) => e.kind === 'recu' && e.amount === 5);
    const shown = Array.from(document.querySelectorAll('#recent .tx-row')).map((x) => x.textContent).find((x) => x.startsWith('↙Reçubloc #62'));
    return r && r.status === 'confirmee' && shown;
  }, null, { timeout: 60000 }).then((v) => v.jsonValue()).catch(() => null);
  check('the receiving wallet shows the same send in its history, in block 62', !!got && got.includes('+5 ZPHR'), String(got));
  check('real wallets: no policy violation, no page error, nothing left the machine',
    !s.violations.length && !s.errors.length && !s.escaped.length, [...s.violations, ...s.errors, ...s.escaped].join(' | '));
  await s.close();
  return { b: made.b, bWords: made.bWords };
}
function groupLocal(v) {
  const b = v.trim().replace(/\s+/g, '');
  const parts = b.split('-');
  if (parts.length === 3) return parts[0] + '-' + (parts[1].match(/.{1,4}/g) || []).join(' ') + '-' + parts[2];
  return (b.match(/.{1,4}/g) || []).join(' ');
}

async function settingsView(bridge, wallet, words) {
  const s = await h.session(bridge, { profile: path.join(h.temp, 'profile-settings'), clock: true, reducedMotion: 'reduce' });
  const { page } = s;
  await page.evaluate(SPY);
  await unlockUi(page, wallet.path, PASSWORD);
  const original = await page.evaluate(() => invoke('get_settings'));
  await page.click('.nav[data-view=settings]');
  await page.waitForFunction(() => document.getElementById('set-node').value !== '');
  const loaded = await page.evaluate(() => [document.getElementById('set-node').value, document.getElementById('set-data').value,
    document.getElementById('set-extra').value, document.getElementById('set-autolock').value,
    Array.from(document.querySelectorAll('#about-kv dd')).map((d) => d.textContent)]);
  const info = await page.evaluate(() => invoke('app_info'));
  const st = original.settings;
  check('settings load into the form; the about block from the program\'s information, as text', JSON.stringify(loaded) === JSON.stringify([st.node, st.data_dir,
    st.extra_wallet_dirs.join('\n'), String(st.autolock_minutes), [info.version, info.engine_commit, info.data_dir, 'client léger, aucun port ouvert']]) &&
    st.extra_wallet_dirs.length === 2, JSON.stringify([loaded, info]));
  await shot(page, 'settings');
  await page.setViewportSize(SIZES.default);

  const saves = await page.evaluate(async () => {
    const out = [];
    const sent = () => window.__calls.filter((c) => c[0] === 'save_settings').map((c) => c[1].settings);
    const submit = async () => { document.querySelector('#settings-form button[type=submit]').click(); for (let i = 0; i < 50; i++) await new Promise((r) => setTimeout(r, 5)); };
    window.__calls.length = 0;
    for (const v of ['300', '12.5', '-1']) { document.getElementById('set-autolock').value = v; await submit(); }
    out.push(sent().length);
    document.getElementById('set-autolock').value = '';
    document.getElementById('set-extra').value = '  /x  \r\n\n   \n/y\n';
    document.getElementById('set-node').value = ' 127.0.0.1:9001 ';
    document.getElementById('set-data').value = ' /autre ';
    await submit();
    for (let i = 0; i < 500 && !document.getElementById('set-ok').textContent; i++) await new Promise((r) => setTimeout(r, 10));
    out.push(sent(), document.getElementById('set-ok').textContent);
    const stored = (await invoke('get_settings')).settings;
    out.push([stored.node, stored.data_dir, stored.extra_wallet_dirs, stored.autolock_minutes, stored.node_mode]);
    return out;
  });
  // The node and the folders of this run again.
  await page.evaluate((o) => invoke('save_settings', { settings: o }), st);
  check('300, 12.5 and -1 stop the submission; an empty delay sends 0; folders trimmed, blank lines dropped; the restart note; the backend keeps them',
    JSON.stringify(saves) === JSON.stringify([0, [{ node: '127.0.0.1:9001', data_dir: '/autre', extra_wallet_dirs: ['/x', '/y'], autolock_minutes: 0 }],
      'Enregistré. Le dossier de données changera au prochain lancement.', ['127.0.0.1:9001', '/autre', ['/x', '/y'], 0, st.node_mode]]), JSON.stringify(saves));

  // A wrong password keeps the field; a secret shows for 60 s after the latest reveal.
  await page.fill('#sec-pwd', 'mauvais-mot');
  await page.click('#sec-seed');
  await page.waitForFunction(() => document.getElementById('sec-err').textContent !== '', null, { timeout: 60000 });
  const wrong = await page.evaluate(() => [document.getElementById('sec-err').textContent, document.getElementById('sec-pwd').value, document.getElementById('sec-out').hidden]);
  check('a wrong password shows the backend\'s text, keeps the field, shows nothing', JSON.stringify(wrong) === JSON.stringify(['Mot de passe incorrect.', 'mauvais-mot', true]), JSON.stringify(wrong));
  await page.fill('#sec-pwd', PASSWORD);
  await page.click('#sec-seed');
  await page.waitForFunction(() => !document.getElementById('sec-out').hidden, null, { timeout: 60000 });
  const seed = await page.evaluate(() => [document.getElementById('sec-out').textContent, document.getElementById('sec-pwd').value]);
  await page.clock.runFor(30000);
  await page.fill('#sec-pwd', PASSWORD);
  await page.click('#sec-vk');
  await page.waitForFunction(() => document.getElementById('sec-out').textContent.startsWith('Clé'), null, { timeout: 60000 });
  await page.clock.runFor(45000);
  const at75 = await page.evaluate(() => [document.getElementById('sec-out').hidden, document.getElementById('sec-out').textContent]);
  await page.clock.runFor(15500);
  const at91 = await page.evaluate(() => [document.getElementById('sec-out').hidden, document.getElementById('sec-out').textContent]);
  check('the phrase then, 30 s later, the view key: the key stays a full 60 s, then hides and empties',
    seed[0] === 'Phrase (masquée dans 60 s) : ' + words.map((w, i) => `${i + 1}.${w}`).join('  ') && seed[1] === '' &&
    at75[0] === false && /^Clé de vue \(masquée dans 60 s\) : ZVK1-[0-9a-f]+-[0-9A-F]+$/.test(at75[1]) && JSON.stringify(at91) === '[true,""]',
    JSON.stringify([seed, at75, at91]));

  // Backup check: typed password starts the quiz at once; cancelling reports and leaves the flag.
  await page.fill('#sec-pwd', PASSWORD);
  await page.click('#sec-quiz');
  await page.waitForFunction(() => !document.getElementById('quiz').hidden, null, { timeout: 60000 });
  const direct = await page.evaluate(() => document.getElementById('modal').hidden);
  await page.click('#quiz-cancel');
  await page.waitForFunction(() => document.getElementById('sec-err').textContent !== '');
  const flag = 'nw.backupOk:' + wallet.path;
  const cancelled = await page.evaluate((f) => [document.getElementById('sec-err').textContent, localStorage.getItem(f)], flag);
  check('with a typed password the quiz starts without the dialog; cancelling says "Vérification annulée."', direct &&
    JSON.stringify(cancelled) === JSON.stringify(['Vérification annulée.', null]), JSON.stringify([direct, cancelled]));
  await page.fill('#sec-pwd', '');
  await page.click('#sec-quiz');
  await page.waitForFunction(() => !document.getElementById('modal').hidden);
  const dialog = await textOf(page, 'modal-title');
  await page.fill('#modal-pwd', PASSWORD);
  await page.click('#modal-ok');
  await page.waitForFunction(() => !document.getElementById('quiz').hidden, null, { timeout: 60000 });
  for (let i = 0; i < 3; i++) {
    const pos = await page.evaluate(() => Number((document.getElementById('quiz-q').textContent.match(/n° (\d+)/) || [])[1]) - 1);
    await page.fill('#quiz-answer', words[pos]);
    await page.click('#quiz-ok');
  }
  await page.waitForFunction(() => document.getElementById('modal').hidden && document.getElementById('quiz').hidden);
  const verified = await page.evaluate((f) => [localStorage.getItem(f), document.getElementById('backup-banner').hidden], flag);
  check('with an empty field the dialog opens; a passed quiz sets the flag and hides the banner', dialog === 'Vérifier la sauvegarde' &&
    JSON.stringify(verified) === '["1",true]', JSON.stringify([dialog, verified]));

  // Locking empties the password fields and the secret.
  await page.fill('#sec-pwd', PASSWORD);
  await page.click('#sec-vk');
  await page.waitForFunction(() => !document.getElementById('sec-out').hidden, null, { timeout: 60000 });
  await page.evaluate(() => { document.getElementById('c-pwd').value = 'x'; });
  await page.click('#btn-lock');
  await page.waitForFunction(() => !document.getElementById('lock').hidden);
  const locked = await page.evaluate(async () => [document.getElementById('sec-out').hidden, document.getElementById('sec-out').textContent,
    document.getElementById('sec-pwd').value, document.getElementById('c-pwd').value, (await invoke('app_info')).wallet_open]);
  check('locking hides the secret, empties the password fields and closes the wallet', JSON.stringify(locked) === '[true,"","","",false]', JSON.stringify(locked));
  check('settings: no policy violation, no page error, nothing left the machine',
    !s.violations.length && !s.errors.length && !s.escaped.length, [...s.violations, ...s.errors, ...s.escaped].join(' | '));
  await s.close();
}

// First start with no node mode; the node of this PC is looked for on 127.0.0.1:8001 only.
async function consent(bridge, home) {
  const s = await h.session(bridge, { profile: path.join(h.temp, 'profile-consent'), clock: true, reducedMotion: 'reduce',
    extraInit: `(() => { const tick = () => { const l = document.getElementById('lock'), c = document.getElementById('node-consent');
      if (c && c.hidden && l && !l.hidden && getComputedStyle(l).visibility === 'visible') window.__lockSeen = (window.__lockSeen || 0) + 1;
      if (!c || c.hidden) requestAnimationFrame(tick); }; requestAnimationFrame(tick); })();` });
  const { page } = s;
  await page.waitForFunction(() => !document.getElementById('node-consent').hidden);
  const first = await page.evaluate(() => ({ screens: ['node-consent', 'lock', 'app'].filter((id) => !document.getElementById(id).hidden),
    lockSeen: window.__lockSeen || 0, pending: document.body.classList.contains('nc-pending'), ok: document.getElementById('nc-ok').disabled,
    refuse: !document.getElementById('nc-refuse').hidden, cancel: document.getElementById('nc-cancel').hidden }));
  check('first start: the consent screen before the access screen was ever visible', JSON.stringify(first) === JSON.stringify({ screens: ['node-consent'],
    lockSeen: 0, pending: false, ok: true, refuse: true, cancel: true }), JSON.stringify(first));
  await shot(page, 'consent');
  await page.setViewportSize(SIZES.default);

  // Remote: the address is sent trimmed; the backend's refusals show under the field.
  await page.click('#nc-refuse');
  const refusals = [];
  for (const v of ['  pas une adresse ', '127.0.0.1:8001']) {
    await page.fill('#nc-addr', v);
    await page.click('#nc-remote-ok');
    await page.waitForFunction(() => document.getElementById('nc-remote-err').textContent !== '' && !document.getElementById('nc-remote-ok').disabled);
    refusals.push(await textOf(page, 'nc-remote-err'));
  }
  // The consent script calls the framework's interface itself: its calls are read at the bridge.
  const sent = bridge.sent.flatMap((t) => { try { return [JSON.parse(t)]; } catch (e) { return []; } }).filter((m) => m.cmd === 'node_use_remote').map((m) => m.args.addr);
  check('remote refusals: sent trimmed, the backend\'s texts under the field, the screen stays', JSON.stringify(sent) === JSON.stringify(['pas une adresse', '127.0.0.1:8001']) &&
    JSON.stringify(refusals) === JSON.stringify(['Adresse de nœud invalide (format HÔTE:PORT, ex. noeud.exemple.org:8001).',
      'En lecture seule, indiquez un nœud distant. Pour utiliser un nœud sur ce PC, activez le nœud Zephyrium de ce PC.']) &&
    JSON.stringify(await screens(page)) === '["node-consent"]', JSON.stringify([sent, refusals]));
  await shot(page, 'consent-remote');
  await page.setViewportSize(SIZES.default);
  await page.click('#nc-back');

  // Accepting with no node on 127.0.0.1:8001 and no node program beside this one fails; "Réessayer".
  const program = path.join(path.dirname(path.resolve(bridgeBin)), 'zephyrium-node');
  const nodeHome = path.join(home, 'local', 'Zephyrium', 'node');
  await waitPortFree(8001);
  await page.check('#nc-check');
  await page.click('#nc-ok');
  await page.waitForFunction(() => document.getElementById('nc-err').textContent !== '', null, { timeout: 120000 });
  const failed = await page.evaluate(() => [document.getElementById('nc-err').textContent, document.getElementById('nc-ok').textContent,
    document.getElementById('nc-ok').disabled, document.getElementById('nc-check').checked]);
  check('a failed acceptance: the backend\'s text, "Réessayer" enabled, the box still ticked', JSON.stringify(failed) === JSON.stringify([
    `Programme du nœud introuvable (${program}). Réinstallez Nimbo Wallet depuis le site officiel.`, 'Réessayer', false, true]), JSON.stringify(failed));

  // A node of ours now answers there: accepting succeeds; the access screen 900 ms after the message.
  await h.startNode(nodeBin, 'node-8001', { port: 8001 });
  await page.clock.pauseAt(await page.evaluate(() => Date.now()) + 1000);
  await page.click('#nc-ok');
  await page.waitForFunction(() => document.getElementById('nc-progress').textContent.endsWith('Ouverture du portefeuille…'), null, { timeout: 120000 });
  const msg = await textOf(page, 'nc-progress');
  await page.clock.runFor(850);
  const at850 = await page.evaluate(() => document.getElementById('lock').hidden);
  await page.clock.runFor(100);
  const at950 = await screens(page);
  await page.clock.resume();
  check('accepting shows the backend\'s message, then the access screen about 900 ms later',
    msg === 'Un nœud Zephyrium répond déjà sur 127.0.0.1:8001 : il est utilisé tel quel, aucun second nœud n\'est lancé. Ouverture du portefeuille…' &&
    at850 === true && JSON.stringify(at950) === '["lock"]', JSON.stringify([msg, at850, at950]));
  const saved = await page.evaluate(async () => (await invoke('get_settings')).settings);
  check('the consent is stored: local mode on 127.0.0.1:8001, a consent time', saved.node_mode === 'local' && saved.node === '127.0.0.1:8001' &&
    saved.node_consent_at > 1600000000, JSON.stringify(saved));

  // The settings block of a wallet of this PC: inserted once before the data folder, rows from the status.
  const w = await page.evaluate(async (pw) => (await invoke('create_wallet', { password: pw, confirm: pw })).info, PASSWORD);
  await page.evaluate(async () => { await invoke('lock'); });
  await unlockUi(page, w.path, PASSWORD);
  await page.click('.nav[data-view=settings]');
  await page.waitForFunction(() => document.querySelectorAll('#nc-kv dd').length === 5);
  const block = await page.evaluate(() => ({ count: document.querySelectorAll('#nc-settings').length,
    before: document.getElementById('nc-settings').nextElementSibling.getAttribute('for'),
    kv: Array.from(document.querySelectorAll('#nc-kv dd')).map((d) => d.textContent),
    shown: ['nc-start', 'nc-ro-open', 'nc-local'].filter((id) => !document.getElementById(id).hidden) }));
  check('the node block sits once before the data folder; local and answering: "fonctionne", no start button', block.count === 1 && block.before === 'set-data' &&
    JSON.stringify(block.kv) === JSON.stringify(['nœud de ce PC (accès complet)', 'fonctionne', '« Zephyrium Wallet Node » : absente', `introuvable (${program})`,
      nodeHome]) && JSON.stringify(block.shown) === '["nc-ro-open"]', JSON.stringify(block));
  await shot(page, 'settings-node');
  await page.setViewportSize(SIZES.default);

  // Read-only from the settings. 0.0.0.0 is not an address of this PC for the wallet's rule, yet
  // the system connects it here: the remote node stays on this machine.
  await page.click('#nc-ro-open');
  await page.fill('#nc-ro-addr', ' 0.0.0.0:8001 ');
  await page.press('#nc-ro-addr', 'Enter');
  await page.waitForFunction(() => (document.getElementById('nc-set-ok').textContent !== '' || document.getElementById('nc-set-err').textContent !== '') &&
    document.querySelectorAll('#nc-kv dd')[0].textContent.startsWith('lecture'), null, { timeout: 60000 }).catch(() => {});
  const ro = await page.evaluate(() => ({ ok: document.getElementById('nc-set-ok').textContent, err: document.getElementById('nc-set-err').textContent,
    ro: document.getElementById('nc-ro').hidden, mode: document.querySelector('#nc-kv dd').textContent, node: document.getElementById('set-node').value,
    shown: ['nc-start', 'nc-ro-open', 'nc-local'].filter((id) => !document.getElementById(id).hidden) }));
  check('read-only from the settings: the confirmation, the remote mode, the form reloaded, only "Activer le nœud de ce PC…" offered',
    ro.ok === 'Lecture seule activée : minage et envoi désactivés.' && ro.ro && ro.mode === 'lecture seule — nœud distant 0.0.0.0:8001' &&
    ro.node === '0.0.0.0:8001' && JSON.stringify(ro.shown) === '["nc-local"]', JSON.stringify(ro));

  // The read-only guard: mining and sending fail with the backend's message.
  await page.click('.nav[data-view=home]');
  const homeLine = await page.evaluate(() => [document.getElementById('home-readonly').hidden, document.getElementById('home-readonly').textContent]);
  check('read-only is said on the home view', homeLine[0] === false &&
    homeLine[1] === 'Lecture seule — nœud distant 0.0.0.0:8001 : minage et envoi désactivés.', JSON.stringify(homeLine));
  await page.click('#btn-mine');
  await page.waitForFunction(() => !document.getElementById('btn-mine').disabled && document.getElementById('mine-msg').textContent.startsWith('Mode'), null, { timeout: 60000 }).catch(() => {});
  const mineGuard = await textOf(page, 'mine-msg');
  await page.click('.nav[data-view=send]');
  await page.fill('#send-to', w.stealth_address);
  await page.fill('#send-amount', '1');
  await page.fill('#send-fee', '1');
  await page.click('#send-review');
  await page.waitForFunction(() => document.getElementById('send-err').textContent !== '', null, { timeout: 60000 }).catch(() => {});
  const sendGuard = await textOf(page, 'send-err');
  const signGuard = await page.evaluate((a) => invoke('sign_and_broadcast', { to: a, amount: 1, fee: 1, password: 'x' }).then(() => 'ran', (e) => String(e)), w.stealth_address);
  const guard = (op) => `Mode lecture seule (nœud distant 0.0.0.0:8001) : ${op} est désactivé. Pour l'activer, acceptez le nœud Zephyrium de ce PC dans Réglages.`;
  check('read-only: "Miner un bloc" and the send preview show the guard\'s message; signing is refused alike',
    mineGuard === guard('le minage') && sendGuard === guard("l'envoi") && signGuard === guard("l'envoi"), JSON.stringify([mineGuard, sendGuard, signGuard]));

  await page.click('.nav[data-view=settings]');
  await page.click('#nc-local');
  const back = await page.evaluate(() => [document.getElementById('nc-cancel').hidden, document.getElementById('nc-refuse').hidden]);
  await page.click('#nc-cancel');
  const returned = await screens(page);
  check('opened from the wallet, the consent screen offers "Annuler" and returns to the wallet', JSON.stringify(back) === '[false,true]' &&
    JSON.stringify(returned) === '["app"]', JSON.stringify([back, returned]));
  check('consent: no policy violation, no page error, nothing left the machine',
    !s.violations.length && !s.errors.length && !s.escaped.length, [...s.violations, ...s.errors, ...s.escaped].join(' | '));
  await s.close();
}

await runSuite(h, counts, artefacts, async () => {
  const node = await h.startNode(nodeBin);
  // A wallet of this PC's node, already chosen; the node is the one above.
  const bridge = await h.startBridge(bridgeBin, node.addr, 'http://127.0.0.1:9/latest.json', { home: path.join(h.temp, 'home-local'),
    settings: { node: node.addr, data_dir: path.join(h.temp, 'home-local', 'wallets'), extra_wallet_dirs: [path.join(h.temp, 'x'), path.join(h.temp, 'y')],
      autolock_minutes: 10, node_mode: 'local', node_consent_at: 1 } });
  await whitepaper(bridge);
  await rendering(bridge);
  const { b, bWords } = await realWallets(bridge);
  await settingsView(bridge, b, bWords);
  await bridge.close();
  const firstHome = path.join(h.temp, 'home-first');
  const fresh = await h.startBridge(bridgeBin, node.addr, 'http://127.0.0.1:9/latest.json', { home: firstHome });
  await consent(fresh, firstHome);
  await fresh.close();
});
