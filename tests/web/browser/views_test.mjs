// The desktop page's views in Chromium over the test bridge (desktop_harness.mjs).
// usage: node views_test.mjs <nimbo-bridge> <zephyrium-node> <artefact dir>
import { mkdirSync, rmSync } from 'node:fs';
import path from 'node:path';
import { Harness, SIZES, checker } from './desktop_harness.mjs';

const [bridgeBin, nodeBin, artefacts] = process.argv.slice(2);
if (!bridgeBin || !nodeBin || !artefacts) {
  console.error('usage: views_test.mjs <nimbo-bridge> <zephyrium-node> <artefact dir>');
  process.exit(2);
}
mkdirSync(artefacts, { recursive: true });
const counts = checker();
const { check } = counts;
const h = new Harness('nimbo-views-');
const shot = async (page, name) => {
  for (const [size, vp] of Object.entries(SIZES)) {
    await page.setViewportSize(vp);
    await page.screenshot({ path: path.join(artefacts, `${name}-${size}.png`) });
  }
};
// The app screen without a wallet, for views that need none.
const showApp = (page, view) => page.evaluate((v) => {
  document.getElementById('node-consent').hidden = true;
  document.getElementById('lock').hidden = true;
  document.getElementById('app').hidden = false;
  show(v);
}, view);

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

// Answers in the documented shapes for commands the backend does not serve yet; every other
// command still goes to the real backend.
const STAND_IN = `(() => {
  window.__answers = {}; window.__calls = [];
  const real = window.invoke;
  window.invoke = (cmd, args) => {
    window.__calls.push([cmd, args]);
    const a = window.__answers[cmd];
    if (a === undefined) return real(cmd, args);
    return new Promise((res, rej) => setTimeout(() => (a && a.__err ? rej(a.__err) : res(typeof a === 'function' ? a(args) : a)), a && a.__delay || 0));
  };
})();`;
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
const BALANCE = { private_ready: 1234567, private_maturing: 65, public_account: 1, outgoing_pending: 0, height: 72,
  privacy_active: true, privacy_activation_height: 60, min_fee: 1 };

async function home(bridge) {
  const s = await h.session(bridge, { profile: path.join(h.temp, 'profile-home') });
  const { page } = s;
  await page.evaluate(STAND_IN);
  await page.evaluate(([b, e]) => { window.__answers.balance = b; window.__answers.history = e; }, [BALANCE, ENTRIES]);
  await page.evaluate(() => { localStorage.removeItem('nw.backupOk:/w/a.zphr'); enterApp({ path: '/w/a.zphr', account_address: 'CV1-x', stealth_address: 'ZS1-0123456789abcdef-ABCD', weak_format: false, has_seed: true }); });
  await page.waitForFunction(() => document.getElementById('recent').children.length > 0);
  const figures = await page.evaluate(() => ({
    ready: document.getElementById('bal-ready').textContent, maturing: document.getElementById('bal-maturing').textContent,
    outgoing: document.getElementById('bal-outgoing').textContent, pub: document.getElementById('bal-public').textContent,
    migrate: document.getElementById('btn-migrate').hidden, chip: document.getElementById('privacy-chip').textContent,
    priv: document.getElementById('st-privacy').textContent, banner: document.getElementById('backup-banner').hidden,
    expect: (1234567).toLocaleString('fr-FR'),
  }));
  check('balances in fr-FR with U+202F, no minus for 0 pending, migrate hidden when the account equals the fee',
    figures.ready === '1\u202f234\u202f567' && figures.expect === figures.ready && figures.maturing === '65 ZPHR' && figures.outgoing === '0 ZPHR' &&
    figures.pub === '1 ZPHR' && figures.migrate && figures.chip === '◆ Mode privé actif (bloc 60+) — montants et destinataires cachés' &&
    figures.priv === '◆ privé actif', JSON.stringify(figures));
  check('funds without a verified backup show the backup banner', figures.banner === false);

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
  await shot(page, 'home');

  // History filters.
  await page.click('.nav[data-view=history]');
  const filtered = {};
  for (const f of ['all', 'out', 'in', 'pending']) {
    await page.click(`#v-history .chip[data-f=${f}]`);
    filtered[f] = await page.evaluate(() => document.querySelectorAll('#history-list .tx-row').length);
  }
  check('filters: all 4, sent 1, received 2, pending keeps the maturing reward and unknown statuses', JSON.stringify(filtered) === '{"all":4,"out":1,"in":2,"pending":3}', JSON.stringify(filtered));
  await page.click('#v-history .chip[data-f=all]');
  await shot(page, 'history');
  await page.evaluate(() => { window.__answers.history = []; });
  await page.evaluate(() => refreshAll());
  const empty = await page.evaluate(() => [document.querySelector('#recent').textContent, document.querySelector('#history-list').textContent]);
  check('an empty history reads "Aucune transaction pour l\'instant." in both lists', empty.every((t) => t === "Aucune transaction pour l'instant."), JSON.stringify(empty));

  // Single flight: three requests during one run give exactly one more.
  const flights = await page.evaluate(async () => {
    window.__answers.balance = Object.assign({}, window.__answers.balance, { __delay: 300 });
    window.__calls.length = 0;
    const first = refreshAll();
    refreshAll(); refreshAll(); refreshAll();
    await first;
    await new Promise((r) => setTimeout(r, 900));
    const n = window.__calls.filter((c) => c[0] === 'balance').length;
    state.wallet = null;
    window.__calls.length = 0;
    await refreshAll();
    return [n, window.__calls.length];
  });
  check('three requests during a refresh give one further refresh; none without a wallet', JSON.stringify(flights) === '[2,0]', JSON.stringify(flights));

  // Hidden amounts: balances and list amounts blur, the network figures do not.
  await page.evaluate(() => { state.wallet = { path: '/w/a.zphr' }; show('home'); });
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

  // Mining: the message and the refresh, and the error text as given.
  const mined = await page.evaluate(async () => {
    window.__answers.mine_one = { height: 81, hash: '0123456789abcdef'.repeat(4), reward: 65, stealth_reward: true };
    document.getElementById('btn-mine').click();
    await new Promise((r) => setTimeout(r, 100));
    const ok = document.getElementById('mine-msg').textContent;
    window.__answers.mine_one = { __err: 'Nœud injoignable : minage impossible (risque de fork).' };
    document.getElementById('btn-mine').click();
    await new Promise((r) => setTimeout(r, 100));
    return [ok, document.getElementById('mine-msg').textContent, document.getElementById('btn-mine').textContent];
  });
  check('mining shows the block and reward, then the error text; the button comes back', JSON.stringify(mined) === JSON.stringify([
    'Bloc #81 miné (0123456789…abcdef). Récompense versée sur votre adresse furtive (disponible après maturation).',
    'Nœud injoignable : minage impossible (risque de fork).', '⛏ Miner un bloc']), JSON.stringify(mined));
  check('home: no policy violation, no page error, nothing left the machine',
    !s.violations.length && !s.errors.length && !s.escaped.length, [...s.violations, ...s.errors, ...s.escaped].join(' | '));
  await s.close();
}

const ADDR = 'ZS1-0123456789abcdef0123456789abcdef-ABCD';
const LOOK = 'ZS1-01234567ffffffffffffffffffffffff-ABCD';
const QR = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect width="10" height="10" fill="#ffffff"/><rect x="2" y="2" width="2" height="2" fill="#0d1b2a"/></svg>';
const parseAnswer = `(a) => { const t = a.input.trim(); if (!t) return { state: 'vide', message: '', warning: null };
  return /^ZS1-[0-9a-fA-F]+-[0-9A-F]{4}$/.test(t) ? { state: 'valide', message: 'Adresse furtive valide.', warning: null }
    : { state: 'invalide', message: 'Adresse invalide : format', warning: null }; }`;

async function sendReceive(bridge) {
  const s = await h.session(bridge, { profile: path.join(h.temp, 'profile-send'), clock: true });
  const { page, ctx } = s;
  await ctx.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: bridge.origin });
  await page.evaluate(STAND_IN);
  await page.evaluate(([b, e, qr, addr, parse]) => {
    window.__answers.balance = b; window.__answers.history = e;
    window.__answers.receive_address = { address: addr, qr_svg: qr };
    window.__answers.parse_recipient = new Function('return ' + parse)();
    localStorage.setItem('nw.backupOk:/w/s.zphr', '1');
    localStorage.setItem('nw.carnet', JSON.stringify([{ address: 'ZS1-aaaa0000aaaa0000-ABCD', at: 1 }, { address: addr, at: 2 }]));
    enterApp({ path: '/w/s.zphr', account_address: 'CV1-00ff00ff', stealth_address: addr, weak_format: false, has_seed: true });
  }, [BALANCE, ENTRIES, QR, ADDR, parseAnswer]);
  await page.waitForFunction(() => state.balance !== null);

  // Receive: the QR picture, the grouped address, the public account; a sensitive copy.
  await page.click('.nav[data-view=receive]');
  await page.waitForFunction(() => document.getElementById('rcv-addr').dataset.addr);
  const rcv = await page.evaluate(() => ({ svg: !!document.querySelector('#qr > svg'), box: document.getElementById('qr').getBoundingClientRect().width,
    text: document.getElementById('rcv-addr').textContent, label: document.getElementById('rcv-addr').getAttribute('aria-label'),
    pub: document.getElementById('rcv-public').textContent }));
  check('receive shows the QR picture in a 240 px box, the grouped address and the public account', rcv.svg && rcv.box === 240 &&
    rcv.text === groupLocal(ADDR) && rcv.label === ADDR && rcv.pub === 'CV1-00ff00ff', JSON.stringify(rcv));
  await shot(page, 'receive');
  await page.click('#rcv-copy');
  const readClip = () => page.evaluate(() => navigator.clipboard.readText());
  await page.waitForFunction(() => clip.written);
  const copied = [await readClip(), await page.evaluate(() => document.getElementById('toast').textContent)];
  await page.clock.fastForward(61000);
  await page.waitForFunction(async () => (await navigator.clipboard.readText()) === '', null, { timeout: 5000 }).catch(() => {});
  const cleared = await readClip();
  await page.click('#rcv-copy');
  await page.waitForFunction(() => clip.written);
  await page.evaluate(() => navigator.clipboard.writeText('autre chose'));
  await page.clock.fastForward(61000);
  await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
  const kept = await readClip();
  check('a copied address is cleared after 60 s only while unchanged', copied[0] === ADDR && copied[1] === 'Adresse copiée dans le presse-papiers — effacé dans une minute' &&
    cleared === '' && kept === 'autre chose', JSON.stringify([copied, cleared, kept]));

  // Send: the debounced check, look-alike and first-send lines.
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
  const lines = {};
  for (const [name, value] of [['look', LOOK], ['known', 'ZS1-AAAA0000AAAA0000-ABCD'], ['first', 'ZS1-77770000aaaa0000-ABCD'], ['bad', 'xyz']]) {
    await page.fill('#send-to', value);
    await page.clock.runFor(200);
    await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
    lines[name] = await page.evaluate(() => [document.getElementById('send-to-msg').className,
      Array.from(document.getElementById('send-to-msg').children).map((c) => c.textContent)]);
  }
  check('recipient lines: look-alike, known in any case, first send, invalid', JSON.stringify(lines) === JSON.stringify({
    look: ['field-msg valide', ['✔ Adresse furtive valide.', groupLocal(LOOK), '⚠ Cette adresse ressemble à une adresse déjà utilisée, mais le milieu est différent. Vérifiez chaque caractère.']],
    known: ['field-msg valide', ['✔ Adresse furtive valide.', groupLocal('ZS1-AAAA0000AAAA0000-ABCD')]],
    first: ['field-msg valide', ['✔ Adresse furtive valide.', groupLocal('ZS1-77770000aaaa0000-ABCD'), 'Premier envoi vers cette adresse — relisez-la en entier.']],
    bad: ['field-msg invalide', ['✖ Adresse invalide : format']] }), JSON.stringify(lines));

  // Amounts: the invalid table, leading zeros, a fee of 0 left to the backend.
  await page.fill('#send-to', 'ZS1-77770000aaaa0000-ABCD');
  const refusals = {};
  for (const v of ['0', '1.5', '-3', '1e3', '']) {
    await page.fill('#send-amount', v);
    await page.click('#send-review');
    await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
    refusals[v] = await page.evaluate(() => document.getElementById('send-err').textContent);
  }
  check('amounts 0, 1.5, -3, 1e3 and empty are refused', Object.values(refusals).every((t) => t === 'Montant invalide (nombre entier de ZPHR).'), JSON.stringify(refusals));
  const prepared = await page.evaluate(async () => {
    window.__calls.length = 0;
    window.__answers.prepare_tx = { __err: 'Frais minimum : 1 ZPHR.' };
    document.getElementById('send-amount').value = '007';
    document.getElementById('send-fee').value = '0';
    document.getElementById('send-review').click();
    for (let i = 0; i < 100 && !document.getElementById('send-err').textContent; i++) await new Promise((r) => setTimeout(r, 10));
    const c = window.__calls.find((x) => x[0] === 'prepare_tx');
    return [c && c[1].amount, c && c[1].fee, c && c[1].knownExtra.length, document.getElementById('send-err').textContent];
  });
  check('007 is 7, a fee of 0 reaches the backend and its refusal is shown', JSON.stringify(prepared) === JSON.stringify([7, 0, 2, 'Frais minimum : 1 ZPHR.']), JSON.stringify(prepared));

  // Max and the summary.
  const max = await page.evaluate(() => {
    const out = [];
    const f = document.getElementById('send-fee'), a = document.getElementById('send-amount');
    f.value = ''; document.getElementById('send-max').click(); out.push(a.value);
    state.balance = Object.assign({}, state.balance, { private_ready: 0 });
    f.value = '3'; document.getElementById('send-max').click(); out.push(a.value, document.getElementById('s-remaining').textContent);
    const keep = state.balance; state.balance = null; a.value = '42'; document.getElementById('send-max').click(); out.push(a.value, document.getElementById('s-avail').textContent);
    state.balance = keep; state.balance = Object.assign({}, keep, { private_ready: 10 });
    a.value = '9'; f.value = '2'; updateSendSummary(); out.push(document.getElementById('s-total').textContent, document.getElementById('s-remaining').textContent);
    f.value = ''; updateSendSummary(); out.push(document.getElementById('s-total').textContent);
    return out;
  });
  check('Max uses min_fee for an empty fee, sets 0 below the fee, changes nothing without a balance; summary "insuffisant" and "—"',
    JSON.stringify(max) === JSON.stringify(['1234566', '0', 'insuffisant', '42', '—', '11 ZPHR', 'insuffisant', '—']), JSON.stringify(max));

  // A look-alike preview cannot be signed before its box is ticked.
  await page.evaluate(([look, addr]) => {
    state.balance = Object.assign({}, state.balance, { private_ready: 1000 });
    window.__answers.prepare_tx = { to: look, amount: 5, fee: 1, total: 6, available: 1000, remaining: 994, inputs: 2,
      warnings: [{ kind: 'lookalike', message: 'Cette adresse ressemble à une adresse que vous avez déjà utilisée…', similar_to: addr }] };
    window.__answers.sign_and_broadcast = { tx_id: '9f'.repeat(32), node_accepted: false, message: 'Refusée par le nœud.' };
    document.getElementById('send-to').value = look;
    document.getElementById('send-amount').value = '5';
    document.getElementById('send-fee').value = '1';
  }, [LOOK, ADDR]);
  await page.click('#send-review');
  await page.waitForFunction(() => !document.getElementById('send-confirm').hidden);
  const confirm = await page.evaluate(() => ({ to: document.getElementById('c-to').textContent, total: document.getElementById('c-total').textContent,
    inputs: document.getElementById('c-inputs').textContent, warn: document.getElementById('send-warnings').textContent,
    cls: document.querySelector('#send-warnings .send-alert').className, ack: !document.getElementById('lookalike-ack-wrap').hidden,
    focus: document.activeElement.id }));
  check('the preview shows its figures, the red look-alike block and the box', confirm.to === groupLocal(LOOK) && confirm.total === '6 ZPHR' &&
    confirm.inputs === '2 sortie(s) dépensée(s), anneaux de leurres' && confirm.cls === 'banner send-alert lookalike' && confirm.ack &&
    confirm.warn.startsWith('Adresse ressemblante — Cette adresse') && confirm.warn.endsWith('Adresse déjà connue (début et fin identiques, milieu différent).') &&
    confirm.focus === 'c-pwd', JSON.stringify(confirm));
  await shot(page, 'send-confirm');
  await page.fill('#c-pwd', 'Correct-Horse-9');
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
  await page.fill('#c-pwd', 'Correct-Horse-9');
  await page.click('#c-sign');
  await page.waitForFunction(() => !document.getElementById('send-done').hidden);
  const done = await page.evaluate(() => ({ title: document.getElementById('done-title').textContent, msg: document.getElementById('done-msg').textContent,
    to: document.getElementById('send-to').value, fee: document.getElementById('send-fee').value, pwd: document.getElementById('c-pwd').value,
    book: carnet.addresses()[0], sent: window.__calls.find((c) => c[0] === 'sign_and_broadcast')[1] }));
  check('a refused broadcast shows the result with the refusal title and still books the recipient', done.title === 'Transaction signée mais refusée par le nœud' &&
    done.msg === 'Refusée par le nœud.' && done.to === '' && done.fee === '1' && done.pwd === '' && done.book === LOOK &&
    JSON.stringify(done.sent) === JSON.stringify({ to: LOOK, amount: 5, fee: 1, password: 'Correct-Horse-9' }), JSON.stringify(done));
  await shot(page, 'send-done');
  await page.evaluate((addr) => {
    window.__answers.prepare_tx = { to: addr, amount: 1, fee: 1, total: 2, available: 1000, remaining: 998, inputs: 1, warnings: [] };
    window.__answers.sign_and_broadcast = { tx_id: '1a'.repeat(32), node_accepted: true, message: 'Acceptée par le nœud.' };
  }, ADDR);
  await page.click('#done-new');
  await page.fill('#send-to', ADDR);
  await page.fill('#send-amount', '1');
  await page.click('#send-review');
  await page.waitForFunction(() => !document.getElementById('send-confirm').hidden);
  const warnHidden = await page.evaluate(() => document.getElementById('send-warnings').hidden && document.getElementById('lookalike-ack-wrap').hidden);
  await page.click('#c-sign');
  await page.waitForFunction(() => !document.getElementById('send-done').hidden);
  const again = [warnHidden, ...await page.evaluate((addr) => [carnet.addresses().indexOf(addr), document.getElementById('done-msg').textContent,
    document.getElementById('done-title').textContent], ADDR)];
  check('a send to a booked address moves it to the front; accepted: "Elle sera confirmée au prochain bloc."', JSON.stringify(again) ===
    JSON.stringify([true, 0, 'Acceptée par le nœud. Elle sera confirmée au prochain bloc.', 'Transaction envoyée']), JSON.stringify(again));

  // Paste check: another address than the one this page copied.
  const paste = await page.evaluate(async (addr) => {
    document.getElementById('done-new').click();
    clip.written = addr;
    const f = document.getElementById('send-to');
    f.value = 'ZS1-77770000aaaa0000-ABCD';
    const dt = new DataTransfer();
    dt.setData('text/plain', 'ZS1-77770000aaaa0000-ABCD');
    f.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
    f.dispatchEvent(new Event('input', { bubbles: true }));
    await new Promise((r) => setTimeout(r, 0));
    await new Promise((r) => setTimeout(r, 0));
    return [document.getElementById('send-to-msg').className, document.getElementById('send-to-msg').textContent];
  }, ADDR);
  await page.clock.runFor(200);
  await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
  const after = await page.evaluate(() => document.getElementById('send-to-msg').textContent);
  check('a pasted address other than the copied one is flagged, then the check replaces the line', paste[0] === 'field-msg invalide' &&
    paste[1].startsWith("⚠ L'adresse collée n'est pas celle que Nimbo Wallet avait copiée.") && after.startsWith('✔ '), JSON.stringify([paste, after]));
  check('send and receive: no policy violation, no page error, nothing left the machine',
    !s.violations.length && !s.errors.length && !s.escaped.length, [...s.violations, ...s.errors, ...s.escaped].join(' | '));
  await s.close();
}
function groupLocal(v) {
  const b = v.trim().replace(/\s+/g, '');
  const parts = b.split('-');
  if (parts.length === 3) return parts[0] + '-' + (parts[1].match(/.{1,4}/g) || []).join(' ') + '-' + parts[2];
  return (b.match(/.{1,4}/g) || []).join(' ');
}

async function settingsView(bridge) {
  const s = await h.session(bridge, { profile: path.join(h.temp, 'profile-settings'), clock: true });
  const { page } = s;
  await page.evaluate(STAND_IN);
  await page.evaluate(() => {
    window.__answers.get_settings = { settings: { node: '127.0.0.1:8001', data_dir: '/d/data', extra_wallet_dirs: ['/a', '/b'], autolock_minutes: 10,
      update_endpoint: '', auto_install_updates: false, node_mode: 'local', node_consent_at: 5 }, active_data_dir: '/d/data', restart_needed: false };
    window.__answers.save_settings = (a) => ({ settings: a.settings, active_data_dir: '/d/data', restart_needed: a.settings.data_dir !== '/d/data' });
    window.__answers.reveal_view_key = 'ZVK1-00ff-abcd';
    window.__answers.reveal_seed = (a) => (a.password === 'bon' ? ['un', 'deux', 'trois'] : Promise.reject('Mot de passe incorrect.'));
    state.info = { version: '0.1.5', engine_commit: '0123456789', data_dir: '/d/data<b>' };
    enterApp({ path: '/w/t.zphr', account_address: 'CV1-1', stealth_address: 'ZS1-1', weak_format: false, has_seed: true });
  });
  await page.click('.nav[data-view=settings]');
  await page.waitForFunction(() => document.getElementById('set-node').value !== '');
  const loaded = await page.evaluate(() => [document.getElementById('set-extra').value, document.getElementById('set-autolock').value,
    Array.from(document.querySelectorAll('#about-kv dd')).map((d) => d.textContent)]);
  check('settings load into the form; the about block from the program\'s information, as text', JSON.stringify(loaded) === JSON.stringify(['/a\n/b', '10',
    ['0.1.5', '0123456789', '/d/data<b>', 'client léger, aucun port ouvert']]), JSON.stringify(loaded));
  await shot(page, 'settings');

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
    out.push(sent(), document.getElementById('set-ok').textContent);
    return out;
  });
  check('300, 12.5 and -1 stop the submission; an empty delay sends 0; folders trimmed, blank lines dropped; the restart note',
    JSON.stringify(saves) === JSON.stringify([0, [{ node: '127.0.0.1:9001', data_dir: '/autre', extra_wallet_dirs: ['/x', '/y'], autolock_minutes: 0 }],
      'Enregistré. Le dossier de données changera au prochain lancement.']), JSON.stringify(saves));

  // A wrong password keeps the field; a secret shows for 60 s after the latest reveal.
  await page.fill('#sec-pwd', 'mauvais');
  await page.click('#sec-seed');
  await page.waitForFunction(() => document.getElementById('sec-err').textContent !== '');
  const wrong = await page.evaluate(() => [document.getElementById('sec-err').textContent, document.getElementById('sec-pwd').value, document.getElementById('sec-out').hidden]);
  check('a wrong password shows the text, keeps the field, shows nothing', JSON.stringify(wrong) === JSON.stringify(['Mot de passe incorrect.', 'mauvais', true]), JSON.stringify(wrong));
  await page.fill('#sec-pwd', 'bon');
  await page.click('#sec-seed');
  await page.waitForFunction(() => !document.getElementById('sec-out').hidden);
  const seed = await page.evaluate(() => [document.getElementById('sec-out').textContent, document.getElementById('sec-pwd').value]);
  await page.clock.runFor(30000);
  await page.fill('#sec-pwd', 'bon');
  await page.click('#sec-vk');
  await page.waitForFunction(() => document.getElementById('sec-out').textContent.startsWith('Clé'));
  await page.clock.runFor(45000);
  const at75 = await page.evaluate(() => [document.getElementById('sec-out').hidden, document.getElementById('sec-out').textContent]);
  await page.clock.runFor(15500);
  const at91 = await page.evaluate(() => [document.getElementById('sec-out').hidden, document.getElementById('sec-out').textContent]);
  check('the phrase then, 30 s later, the view key: the key stays a full 60 s, then hides and empties',
    seed[0] === 'Phrase (masquée dans 60 s) : 1.un  2.deux  3.trois' && seed[1] === '' &&
    JSON.stringify(at75) === JSON.stringify([false, 'Clé de vue (masquée dans 60 s) : ZVK1-00ff-abcd']) && JSON.stringify(at91) === '[true,""]',
    JSON.stringify([seed, at75, at91]));

  // Backup check: typed password starts the quiz at once; cancelling reports and leaves the flag.
  await page.fill('#sec-pwd', 'bon');
  await page.click('#sec-quiz');
  await page.waitForFunction(() => !document.getElementById('quiz').hidden);
  const direct = await page.evaluate(() => document.getElementById('modal').hidden);
  await page.click('#quiz-cancel');
  await page.waitForFunction(() => document.getElementById('sec-err').textContent !== '');
  const cancelled = await page.evaluate(() => [document.getElementById('sec-err').textContent, localStorage.getItem('nw.backupOk:/w/t.zphr')]);
  check('with a typed password the quiz starts without the dialog; cancelling says "Vérification annulée."', direct &&
    JSON.stringify(cancelled) === JSON.stringify(['Vérification annulée.', null]), JSON.stringify([direct, cancelled]));
  await page.fill('#sec-pwd', '');
  await page.click('#sec-quiz');
  await page.waitForFunction(() => !document.getElementById('modal').hidden);
  const dialog = await page.evaluate(() => document.getElementById('modal-title').textContent);
  await page.fill('#modal-pwd', 'bon');
  await page.click('#modal-ok');
  await page.waitForFunction(() => !document.getElementById('quiz').hidden);
  for (let i = 0; i < 3; i++) {
    const pos = await page.evaluate(() => Number((document.getElementById('quiz-q').textContent.match(/n° (\d+)/) || [])[1]) - 1);
    await page.fill('#quiz-answer', ['un', 'deux', 'trois'][pos]);
    await page.click('#quiz-ok');
  }
  await page.waitForFunction(() => document.getElementById('modal').hidden);
  const verified = await page.evaluate(() => [localStorage.getItem('nw.backupOk:/w/t.zphr'), document.getElementById('backup-banner').hidden]);
  check('with an empty field the dialog opens; a passed quiz sets the flag and hides the banner', dialog === 'Vérifier la sauvegarde' &&
    JSON.stringify(verified) === '["1",true]', JSON.stringify([dialog, verified]));

  // Locking empties the password fields and the secret.
  await page.fill('#sec-pwd', 'bon');
  await page.click('#sec-vk');
  await page.waitForFunction(() => !document.getElementById('sec-out').hidden);
  await page.evaluate(() => { document.getElementById('c-pwd').value = 'x'; });
  await page.evaluate(() => showLocked());
  const locked = await page.evaluate(() => [document.getElementById('sec-out').hidden, document.getElementById('sec-out').textContent,
    document.getElementById('sec-pwd').value, document.getElementById('c-pwd').value]);
  check('locking hides the secret and empties the password fields', JSON.stringify(locked) === '[true,"","",""]', JSON.stringify(locked));
  check('settings: no policy violation, no page error, nothing left the machine',
    !s.violations.length && !s.errors.length && !s.escaped.length, [...s.violations, ...s.errors, ...s.escaped].join(' | '));
  await s.close();
}

const NODE_STATUS = (mode, online) => ({ mode, full_access: mode === 'local', node: mode === 'remote' ? 'ami.exemple.org:8001' : '127.0.0.1:8001',
  local_online: online, task_name: 'Zephyrium Wallet Node', task: { exists: mode === 'local', enabled: true, points_here: true },
  node_exe_found: true, node_exe: 'C:\\Zephyrium\\zephyrium-node.exe', node_home: 'C:\\Users\\u\\AppData\\Local\\Zephyrium\\node' });

async function consent(bridge) {
  // First start: no mode chosen. The access screen is never visible before the consent screen.
  let mode = '', accepts = 0;
  const seen = [];
  const s = await h.session(bridge, { profile: path.join(h.temp, 'profile-consent'), clock: true, standIn: {
    node_setup_status: () => NODE_STATUS(mode, mode === 'local'),
    node_accept_local: () => { if (++accepts === 1) throw 'Tâche planifiée impossible : accès refusé'; mode = 'local'; return { message: 'Nœud démarré : hauteur #0, 0 pair(s).' }; },
    node_use_remote: (a) => { seen.push(a.addr); if (!/^[^:]+:\d+$/.test(a.addr)) throw 'Adresse de nœud invalide (format HOTE:PORT, ex. 127.0.0.1:8001).';
      if (a.addr.startsWith('127.')) throw 'Adresse locale : choisissez le nœud de ce PC.'; mode = 'remote'; return null; },
  }, extraInit: `(() => { const tick = () => { const l = document.getElementById('lock'), c = document.getElementById('node-consent');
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
  for (const v of ['  pas une adresse ', '127.0.0.1:8001']) {
    await page.fill('#nc-addr', v);
    await page.click('#nc-remote-ok');
    await page.waitForFunction(() => document.getElementById('nc-remote-err').textContent !== '');
  }
  const refused = await page.evaluate(() => [document.getElementById('nc-remote-err').textContent, !document.getElementById('node-consent').hidden]);
  check('remote refusals: sent trimmed, the backend\'s text under the field, the screen stays', JSON.stringify(seen) === JSON.stringify(['pas une adresse', '127.0.0.1:8001']) &&
    JSON.stringify(refused) === JSON.stringify(['Adresse locale : choisissez le nœud de ce PC.', true]), JSON.stringify([seen, refused]));
  await shot(page, 'consent-remote');
  await page.setViewportSize(SIZES.default);
  await page.click('#nc-back');

  // Accepting: a failure offers "Réessayer"; a success opens the access screen 900 ms after the message.
  await page.check('#nc-check');
  await page.click('#nc-ok');
  await page.waitForFunction(() => document.getElementById('nc-err').textContent !== '');
  const failed = await page.evaluate(() => [document.getElementById('nc-err').textContent, document.getElementById('nc-ok').textContent,
    document.getElementById('nc-ok').disabled, document.getElementById('nc-check').checked]);
  check('a failed acceptance: the text, "Réessayer" enabled, the box still ticked', JSON.stringify(failed) === JSON.stringify(['Tâche planifiée impossible : accès refusé', 'Réessayer', false, true]), JSON.stringify(failed));
  await page.clock.pauseAt(await page.evaluate(() => Date.now()) + 1000);
  await page.click('#nc-ok');
  await page.waitForFunction(() => document.getElementById('nc-progress').textContent.endsWith('Ouverture du portefeuille…'));
  const msg = await page.evaluate(() => document.getElementById('nc-progress').textContent);
  await page.clock.runFor(850);
  const at850 = await page.evaluate(() => document.getElementById('lock').hidden);
  await page.clock.runFor(100);
  const at950 = await page.evaluate(() => ['node-consent', 'lock', 'app'].filter((id) => !document.getElementById(id).hidden));
  await page.clock.resume();
  check('accepting shows the message, then the access screen about 900 ms later', msg === 'Nœud démarré : hauteur #0, 0 pair(s). Ouverture du portefeuille…' &&
    at850 === true && JSON.stringify(at950) === '["lock"]', JSON.stringify([msg, at850, at950]));

  // The settings block: inserted once before the data folder, rows from the status.
  await page.evaluate(() => { document.getElementById('lock').hidden = true; document.getElementById('app').hidden = false; });
  await page.click('.nav[data-view=settings]');
  await page.waitForFunction(() => document.querySelectorAll('#nc-kv dd').length === 5);
  const block = await page.evaluate(() => ({ count: document.querySelectorAll('#nc-settings').length,
    before: document.getElementById('nc-settings').nextElementSibling.getAttribute('for'),
    kv: Array.from(document.querySelectorAll('#nc-kv dd')).map((d) => d.textContent),
    shown: ['nc-start', 'nc-ro-open', 'nc-local'].filter((id) => !document.getElementById(id).hidden) }));
  check('the node block sits once before the data folder; local and answering: "fonctionne", no start button', block.count === 1 && block.before === 'set-data' &&
    JSON.stringify(block.kv) === JSON.stringify(['nœud de ce PC (accès complet)', 'fonctionne', '« Zephyrium Wallet Node » : active', 'C:\\Zephyrium\\zephyrium-node.exe',
      'C:\\Users\\u\\AppData\\Local\\Zephyrium\\node']) && JSON.stringify(block.shown) === '["nc-ro-open"]', JSON.stringify(block));
  await page.click('#nc-ro-open');
  await page.fill('#nc-ro-addr', ' ami.exemple.org:8001 ');
  await page.press('#nc-ro-addr', 'Enter');
  await page.waitForFunction(() => document.getElementById('nc-set-ok').textContent !== '' && document.querySelectorAll('#nc-kv dd')[0].textContent.startsWith('lecture'));
  const ro = await page.evaluate(() => ({ ok: document.getElementById('nc-set-ok').textContent, ro: document.getElementById('nc-ro').hidden,
    mode: document.querySelector('#nc-kv dd').textContent, shown: ['nc-start', 'nc-ro-open', 'nc-local'].filter((id) => !document.getElementById(id).hidden) }));
  check('read-only from the settings: the confirmation, the remote mode, only "Activer le nœud de ce PC…" offered', ro.ok === 'Lecture seule activée : minage et envoi désactivés.' &&
    ro.ro && ro.mode === 'lecture seule — nœud distant ami.exemple.org:8001' && JSON.stringify(ro.shown) === '["nc-local"]', JSON.stringify(ro));
  await page.click('#nc-local');
  const back = await page.evaluate(() => [document.getElementById('nc-cancel').hidden, document.getElementById('nc-refuse').hidden]);
  await page.click('#nc-cancel');
  const returned = await page.evaluate(() => ['node-consent', 'lock', 'app'].filter((id) => !document.getElementById(id).hidden));
  check('opened from the wallet, the consent screen offers "Annuler" and returns to the wallet', JSON.stringify(back) === '[false,true]' &&
    JSON.stringify(returned) === '["app"]', JSON.stringify([back, returned]));
  check('consent: no policy violation, no page error, nothing left the machine',
    !s.violations.length && !s.errors.length && !s.escaped.length, [...s.violations, ...s.errors, ...s.escaped].join(' | '));
  await s.close();
}

try {
  const node = await h.startNode(nodeBin);
  const bridge = await h.startBridge(bridgeBin, node.addr, 'http://127.0.0.1:9/latest.json');
  await whitepaper(bridge);
  await home(bridge);
  await sendReceive(bridge);
  await settingsView(bridge);
  await consent(bridge);
  await bridge.close();
} catch (e) {
  check('run', false, e.stack);
} finally {
  await h.close();
  rmSync(h.temp, { recursive: true, force: true });
}
console.log(`screenshots in ${artefacts}`);
console.log(`${counts.passed} passed, ${counts.failed} failed`);
process.exit(counts.failed ? 1 : 0);
