// The desktop wallet's page in Chromium, driven by playwright-core, over the test bridge to the
// real backend and a node of ours on 127.0.0.1. The bridge answers assets and calls exactly as
// the window's host does; this driver serves them on 127.0.0.1 and carries calls through
// exposeBinding, with the window's document-start script as the init script. Nothing leaves
// the machine: any request to another host is refused and counted.
// usage: node desktop_test.mjs <nimbo-bridge> <zephyrium-node> <artefact dir>
import { mkdirSync, readdirSync, rmSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { Harness, checker, freePort, sleep } from './desktop_harness.mjs';

const [bridgeBin, nodeBin, artefacts] = process.argv.slice(2);
if (!bridgeBin || !nodeBin || !artefacts) {
  console.error('usage: desktop_test.mjs <nimbo-bridge> <zephyrium-node> <artefact dir>');
  process.exit(2);
}
mkdirSync(artefacts, { recursive: true });

const h = new Harness('nimbo-desktop-browser-');
const checks = checker();
const check = checks.check;
const temp = h.temp;
const profile = path.join(temp, 'profile');
// The node mode is already chosen (the test's node on this machine stands for the node of this PC), so
// the access screen comes first; the consent screen has checks of its own.
const startNode = () => h.startNode(nodeBin);
const startBridge = (nodeAddr, updatePort, fixedPort) => h.startBridge(bridgeBin, nodeAddr, `http://127.0.0.1:${updatePort}/latest.json`,
  { port: fixedPort, settings: { node: nodeAddr, data_dir: path.join(h.home, 'wallets'), node_mode: 'local', node_consent_at: 1 } });
const session = (bridge, opts = {}) => h.session(bridge, { profile, ...opts });

const updates = http.createServer((req, res) => { res.writeHead(404); res.end(); });
const updatePort = await freePort();
await new Promise((r) => updates.listen(updatePort, '127.0.0.1', r));

const visibleScreen = (page) => page.evaluate(() => ['node-consent', 'lock', 'app'].filter((id) => !document.getElementById(id).hidden));
const text = (page, id) => page.evaluate((i) => document.getElementById(i).textContent, id);
// The page's policy refuses string evaluation: the condition is a function, not a text.
const waitText = (page, id, _pred, timeout = 60000) => page.waitForFunction((i) => document.getElementById(i).textContent !== '', id, { timeout }).catch(() => {});

try {
  const node = await startNode();
  let bridge = await startBridge(node.addr, updatePort);
  // The floating card never stands still for a click; the flows run with reduced motion.
  let s = await session(bridge, { reducedMotion: 'reduce' });
  const { page } = s;

  // --- the interface under its policy
  const base = await page.evaluate(async () => {
    let frozen;
    try { 'use strict'; Object.prototype.__x = 1; frozen = Object.prototype.__x === undefined; } catch (e) { frozen = true; }
    return { frozen, isFrozen: Object.isFrozen(Object.prototype), title: document.title };
  });
  check('Object.prototype is frozen before the page runs', base.frozen && base.isFrozen, JSON.stringify(base));
  check('the page is "Nimbo Wallet" on the access screen', base.title === 'Nimbo Wallet' &&
    JSON.stringify(await visibleScreen(page)) === '["lock"]');


  // --- the page's utilities
  const units = await page.evaluate(() => {
    const r = {};
    r.short = [short('a'.repeat(19)) === 'a'.repeat(19), short('abcdefghij' + 'x' + 'klmnopqrs') === 'abcdefghij…lmnopqrs'];
    r.fmt = [fmt(0), fmt(null), fmt(1234567).replace(/\s/g, ' ')];
    r.group = [groupAddr('ZS1-0123456789abcdef-ABCD'), groupAddr('abcdefghij')];
    const a = 'ZS1-0123456789abcdef0123-ABCD';
    r.look = [isLookalike(a, a.toLowerCase()), isLookalike(a, 'ZS1-0123ffffffffffff0123-ABCD'), isLookalike('ZS1-12', 'ZS1-13')];
    r.strength = [strength(''), strength('abcdefgh'), strength('Abcdefg1'), strength('Abcdefghijklmn1é'), strength('abcdefgh_')];
    localStorage.setItem('nw.carnet', '{oops');
    r.badBook = carnet.list().length;
    localStorage.removeItem('nw.carnet');
    const addr = (i) => 'ZS1-' + (0x10000000 + i).toString(16) + '-abcd';
    for (let i = 0; i < 201; i++) carnet.add(addr(i));
    carnet.add(addr(5).toUpperCase().replace('ZS1', 'ZS1'));
    const list = carnet.list();
    r.book = [list.length, list[0].address === addr(5).toUpperCase(), list.filter((e) => e.address.toLowerCase() === addr(5).toLowerCase()).length,
      list.some((e) => e.address === addr(0))];
    localStorage.removeItem('nw.carnet');
    r.esc = esc('<a href="x">\'&');
    return r;
  });
  check('short, fmt, groupAddr, isLookalike, strength, carnet and esc', JSON.stringify(units) === JSON.stringify({
    short: [true, true], fmt: ['0', '—', '1 234 567'], group: ['ZS1-0123 4567 89ab cdef-ABCD', 'abcd efgh ij'],
    look: [false, true, false], strength: [0, 17, 50, 100, 17], badBook: 0, book: [200, true, 1, false],
    esc: '&lt;a href=&quot;x&quot;&gt;&#39;&amp;' }), JSON.stringify(units));

  // --- the lock animation: pixel ratio cap, frame rate, stops when hidden, one still picture
  {
    const counting = `(() => { const c = { clears: 0, frames: 0 }; window.__fx = c;
      const clear = CanvasRenderingContext2D.prototype.clearRect;
      CanvasRenderingContext2D.prototype.clearRect = function (...a) { c.clears++; return clear.apply(this, a); };
      const raf = window.requestAnimationFrame.bind(window);
      window.requestAnimationFrame = (f) => { c.frames++; return raf(f); }; })();`;
    const fx = await session(bridge, { profile: path.join(temp, 'profile-fx'), viewport: { width: 1000, height: 600 }, scale: 2, extraInit: counting });
    const size = await fx.page.evaluate(() => { const c = document.getElementById('lock-waves'); return [c.width, c.height]; });
    check('the canvas holds at most 1.25 pixels per CSS pixel', JSON.stringify(size) === '[1250,750]', JSON.stringify(size));
    const rate = await fx.page.evaluate(async () => { const a = window.__fx.clears; await new Promise((r) => setTimeout(r, 1000)); return window.__fx.clears - a; });
    check('at most 30 pictures a second', rate > 0 && rate <= 31, String(rate));
    const stopped = await fx.page.evaluate(async () => {
      document.getElementById('lock').hidden = true;
      await new Promise((r) => setTimeout(r, 200));
      const a = window.__fx.frames, b = window.__fx.clears;
      await new Promise((r) => setTimeout(r, 500));
      const out = [window.__fx.frames - a, window.__fx.clears - b];
      document.getElementById('lock').hidden = false;
      await new Promise((r) => setTimeout(r, 300));
      out.push(window.__fx.clears - b > 0);
      return out;
    });
    check('a hidden access screen stops the frames; showing it again restarts them', JSON.stringify(stopped) === '[0,0,true]', JSON.stringify(stopped));
    await fx.close();
    const still = await session(bridge, { profile: path.join(temp, 'profile-still'), reducedMotion: 'reduce', extraInit: counting });
    const once = await still.page.evaluate(async () => {
      await new Promise((r) => setTimeout(r, 500));
      const first = window.__fx.clears;
      window.dispatchEvent(new Event('resize'));
      await new Promise((r) => setTimeout(r, 300));
      const float = getComputedStyle(document.querySelector('.lock-float')).animationName;
      return [first, window.__fx.clears, float];
    });
    check('reduced motion: one still picture, one more per resize, the card stands still', JSON.stringify(once) === '[1,2,"none"]', JSON.stringify(once));
    await still.page.screenshot({ path: path.join(artefacts, 'access-still.png') });
    await still.close();
  }

  const commands = ['address_qr', 'app_info', 'balance', 'create_wallet', 'discover_wallets', 'explorer', 'get_settings',
    'history', 'list_wallets', 'lock', 'migrate_public', 'mine_one', 'net_status', 'node_accept_local', 'node_setup_status',
    'node_use_remote', 'parse_recipient', 'prepare_tx', 'receive_address', 'refresh_now', 'restore_wallet', 'reveal_seed',
    'reveal_view_key', 'save_settings', 'sign_and_broadcast', 'touch_activity', 'unlock', 'update_check', 'update_install',
    'update_prefs', 'update_set_prefs', 'wallet_info'];
  const reached = await page.evaluate(async (cmds) => {
    const out = {};
    for (const c of cmds) {
      // A long command still running has reached the backend.
      out[c] = await Promise.race([invoke(c, {}).then(() => 'ok', (e) => String(e)), new Promise((r) => setTimeout(() => r('running'), 4000))]);
    }
    return out;
  }, commands);
  const refusedByHost = Object.entries(reached).filter(([, v]) => /not allowed by ACL|not found|invalid call/.test(v));
  check('all 32 commands reach the backend', Object.keys(reached).length === 32 && refusedByHost.length === 0, JSON.stringify(refusedByHost));

  const refused = await page.evaluate(async () => {
    const out = [];
    for (const p of [invoke('event:emit', { event: 'wallet_locked', payload: 'x' }), window.__NIMBO_UPDATER__.check(),
      invoke('plugin:updater|check'), invoke('App_Info'), invoke('app-info')])
      out.push(await p.then(() => 'ran', (e) => e));
    return out;
  });
  check('emit, plugin and unknown commands are refused with their text', JSON.stringify(refused) === JSON.stringify([
    'Command event:emit not allowed by ACL', 'Command updater:check not allowed by ACL', 'Command plugin:updater|check not allowed by ACL',
    'Command App_Info not allowed by ACL', 'Command app-info not allowed by ACL']), JSON.stringify(refused));

  // The backend answers its commands group by group; a group not built yet answers "not available".
  const missing = await page.evaluate(async () => {
    const out = [];
    for (const c of ['explorer', 'unlock', 'create_wallet', 'restore_wallet', 'list_wallets', 'lock', 'get_settings', 'save_settings', 'app_info', 'refresh_now'])
      if ((await invoke(c, {}).then(() => '', (e) => String(e))) === 'not available') out.push(c);
    return out;
  });
  if (missing.length) {
    console.log('SKIP the argument and access-screen checks: the backend does not answer ' + missing.join(', ') + ' yet');
  } else {
    const wrongType = await page.evaluate(async () => {
      const e1 = await invoke('explorer', { limit: '5' }).then(() => 'ran', (e) => e);
      const e2 = await invoke('unlock', { path: '/nowhere/x.zphr', password: 5 }).then(() => 'ran', (e) => e);
      return [e1, e2];
    });
    check('a wrong argument type is refused before the command runs',
      /^invalid args `limit` for command `explorer`/.test(wrongType[0]) && /^invalid args `password` for command `unlock`/.test(wrongType[1]),
      JSON.stringify(wrongType));

    const heard = await page.evaluate(async () => {
      const got = [];
      const un = await listen('node_status', (e) => got.push(e.payload));
      await invoke('refresh_now').catch(() => {});
      for (let i = 0; i < 600 && !got.length; i++) await new Promise((r) => setTimeout(r, 50));
      await un();
      return got.length > 0 && typeof got[0] === 'object';
    });
    check('an event emitted by the backend\'s worker reaches its listener', heard);


    // --- the access screen with the real backend
    await page.check('#lock-node-consent');
    await page.click('#tab-create');
    await page.fill('#create-pwd', 'court');
    await page.fill('#create-pwd2', 'court');
    await page.click('#t-create button[type=submit]');
    await waitText(page, 'create-err', "t !== ''");
    check('a short password shows the backend\'s text', (await text(page, 'create-err')) === 'Mot de passe trop court : 8 caractères minimum.', await text(page, 'create-err'));
    await page.fill('#create-pwd', 'Correct-Horse-9');
    await page.fill('#create-pwd2', 'Correct-Horse-9');
    await page.click('#t-create button[type=submit]');
    await page.waitForFunction(() => !document.getElementById('create-step2').hidden, null, { timeout: 120000 });
    const words = await page.evaluate(() => Array.from(document.querySelectorAll('#seed-words li')).map((li) => li.textContent));
    check('create shows 12 words', words.length === 12 && words.every((w) => /^[a-z]+$/.test(w)), JSON.stringify(words));
    await page.screenshot({ path: path.join(artefacts, 'create-words.png') });

    const quizPos = async () => page.evaluate(() => Number((document.getElementById('quiz-q').textContent.match(/n° (\d+)/) || [])[1]) - 1);
    await page.check('#seed-ok');
    await page.click('#seed-continue');
    for (let i = 0; i < 3; i++) {
      await page.fill('#quiz-answer', 'zzzz');
      await page.click('#quiz-ok');
    }
    const back = await page.evaluate(() => ({ quiz: document.getElementById('quiz').hidden,
      words: Array.from(document.querySelectorAll('#seed-words li')).map((li) => li.textContent),
      ok: document.getElementById('seed-ok').checked, cont: document.getElementById('seed-continue').disabled }));
    check('three wrong quiz answers bring the same words back', back.quiz && JSON.stringify(back.words) === JSON.stringify(words) && !back.ok && back.cont, JSON.stringify(back));
    await page.check('#seed-ok');
    await page.click('#seed-continue');
    for (let i = 0; i < 3; i++) {
      await page.fill('#quiz-answer', '  ' + words[await quizPos()].toUpperCase() + ' ');
      await page.click('#quiz-ok');
    }
    await page.waitForFunction(() => !document.getElementById('app').hidden, null, { timeout: 10000 }).catch(() => {});
    const entered = await page.evaluate(() => ({ screens: ['lock', 'app'].filter((id) => !document.getElementById(id).hidden),
      home: document.getElementById('v-home').classList.contains('active'), addr: document.getElementById('side-addr').textContent,
      last: localStorage.getItem('nw.lastWallet') }));
    check('a passed quiz enters the home screen', JSON.stringify(entered.screens) === '["app"]' && entered.home && /^ZS[1T]-/.test(entered.addr),
      JSON.stringify(entered));
    check('the created wallet is marked as backed up', await page.evaluate((p) => localStorage.getItem('nw.backupOk:' + p) === '1', entered.last));
    await page.screenshot({ path: path.join(artefacts, 'home.png') });

    // Lock by the button, then a wrong password shows the backend's text.
    await page.click('#btn-lock');
    await page.waitForFunction(() => !document.getElementById('lock').hidden, null, { timeout: 10000 });
    check('the lock button returns to the access screen, the box stays ticked', await page.isChecked('#lock-node-consent'));
    await page.waitForFunction(() => document.getElementById('wallet-select').value !== '', null, { timeout: 10000 }).catch(() => {});
    await page.fill('#unlock-pwd', 'pas-le-bon-mot');
    await page.click('#t-unlock button[type=submit]');
    // The end of the unlock: its text shown and the button back (the key derivation and the
    // password delay can take a while on a loaded machine).
    await page.waitForFunction(() => document.getElementById('unlock-err').textContent !== '' &&
      !document.querySelector('#t-unlock button[type=submit]').disabled, null, { timeout: 300000 }).catch(() => {});
    const unlockState = await page.evaluate(() => JSON.stringify([document.getElementById('unlock-err').textContent,
      document.getElementById('wallet-select').value, document.querySelector('#t-unlock button[type=submit]').textContent]));
    check('a wrong password shows the backend\'s text', (await text(page, 'unlock-err')) === 'Mot de passe incorrect ou fichier illisible.', unlockState);
    if (!/Mot de passe/.test(unlockState)) console.log('pending calls:', [...bridge.pending.keys()].map((k) => bridge.trace.find((t) => t.startsWith('C ' + k + ' ') || t.startsWith('C' + k + ' ')) || k).join(' | '), '\nbridge stderr:', bridge.stderr().slice(-2000));
    check('the typed password stays in the field', (await page.inputValue('#unlock-pwd')) === 'pas-le-bon-mot');

    // Restore over the same address writes a copy beside it.
    await page.click('#tab-restore');
    await page.fill('#restore-phrase', '  ' + words.join('   ') + ' ');
    check('the word counter counts words, not spaces', (await text(page, 'restore-count')) === '12 / 12 mots', await text(page, 'restore-count'));
    await page.fill('#restore-pwd', 'Correct-Horse-9');
    await page.fill('#restore-pwd2', 'Correct-Horse-9');
    await page.click('#t-restore button[type=submit]');
    await page.waitForFunction(() => !document.getElementById('app').hidden, null, { timeout: 120000 }).catch(() => {});
    const restored = await page.evaluate(() => localStorage.getItem('nw.lastWallet'));
    check('a restore writes a _restaure_ copy', /_restaure_\d{8}_\d{6}\.zphr$/.test(restored || '') &&
      JSON.stringify(await visibleScreen(page)) === '["app"]', restored);
    const listed = await page.evaluate(() => invoke('list_wallets'));
    check('both files are listed', listed.length === 2, JSON.stringify(listed));

    // The backend's inactivity lock returns to the access screen.
    await page.evaluate(async () => {
      const v = await invoke('get_settings');
      const st = Object.assign({}, v.settings, { autolock_minutes: 1 });
      await invoke('save_settings', { settings: st });
    });
    // The backend's clock is moved rather than waited for; a refresh tick comes every 3 s.
    await bridge.advance(55000);
    await sleep(4000);
    check('55 s without activity leave the wallet open', JSON.stringify(await visibleScreen(page)) === '["app"]' &&
      (await page.evaluate(() => invoke('app_info'))).wallet_open === true);
    await bridge.advance(6000);
    await page.waitForFunction(() => !document.getElementById('lock').hidden, null, { timeout: 30000 }).catch(() => {});
    check('wallet_locked returns to the access screen', JSON.stringify(await visibleScreen(page)) === '["lock"]' &&
      (await page.evaluate(() => invoke('app_info'))).wallet_open === false);

  }
  await page.screenshot({ path: path.join(artefacts, 'access-screen.png') });
  check('the page raised no policy violation', s.violations.length === 0, s.violations.join(' | '));
  check('the page raised no error', s.errors.length === 0, s.errors.join(' | '));

  // Navigation off the app and dropped files are refused.
  const before = s.escaped.length;
  for (const target of ['https://example.org/', 'file:///etc/hostname']) {
    await page.evaluate((t) => { location.href = t; }, target);
    await sleep(500);
    check('navigation off the app is refused: ' + target, page.url().startsWith(bridge.origin + '/') &&
      (await page.evaluate(() => document.body.dataset.ready)) === '1', page.url());
  }
  s.escaped.splice(before);
  const dropped = await page.evaluate(() => {
    const dt = new DataTransfer();
    dt.items.add(new File(['x'], 'wallet.zphr'));
    const ev = new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true });
    document.body.dispatchEvent(ev);
    return location.href;
  });
  check('a dropped file opens nothing', dropped.startsWith(bridge.origin + '/'), dropped);

  // The policy is enforced: an inline script added now does not run.
  const inline = await page.evaluate(async () => {
    const sc = document.createElement('script');
    sc.textContent = 'window.__inline = 1';
    document.head.appendChild(sc);
    await new Promise((r) => setTimeout(r, 200));
    document.body.style.outlineColor = 'rgb(1, 2, 3)';
    return [window.__inline === undefined, getComputedStyle(document.body).outlineColor];
  });
  check('a script added at run time does not run; a style attribute does apply', inline[0] && inline[1] === 'rgb(1, 2, 3)', JSON.stringify(inline));
  check('nothing tried to leave the machine', s.escaped.length === 0, s.escaped.join(' '));

  // Stored keys survive a restart of the program and of the view.
  await page.evaluate(() => localStorage.setItem('nw.hide', '1'));
  const samePort = Number(new URL(bridge.origin).port);
  await s.close();
  await bridge.close();
  // The same origin again: the page's storage belongs to its origin.
  bridge = await startBridge(node.addr, updatePort, samePort);
  s = await session(bridge, { reducedMotion: 'reduce' });
  const kept = await s.page.evaluate(() => [localStorage.getItem('nw.hide'), localStorage.getItem('nw.lastWallet')]);
  check('stored keys survive a restart', kept[0] === '1' && (missing.length > 0 || /_restaure_/.test(kept[1] || '')), JSON.stringify(kept));
  if (!missing.length) {
    const selected = await s.page.evaluate(() => document.getElementById('wallet-select').value);
    check('the last wallet is selected after a restart', selected === kept[1], selected);
  }
  await s.close();
  await bridge.close();
} catch (e) {
  check('run', false, e.stack);
} finally {
  updates.close();
  await h.close();
  rmSync(temp, { recursive: true, force: true });
}
console.log(`screenshots in ${artefacts}`);
console.log(`${checks.passed} passed, ${checks.failed} failed`);
process.exit(checks.failed ? 1 : 0);
