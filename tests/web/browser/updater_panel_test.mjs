// The updater panel in Chromium over the test bridge (desktop_harness.mjs), against the real backend
// and an update server on 127.0.0.1 whose releases are signed by minisign with the build's test key.
// The file offered is signed but is no installer, so every install ends before anything is started.
// usage: node updater_panel_test.mjs <nimbo-bridge> <zephyrium-node> <minisign secret key> <artefact dir>
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { checker, cleanCheck, freePort, Harness, runSuite, shooter, sleep } from './desktop_harness.mjs';

const [bridgeBin, nodeBin, secretKey, artefacts] = process.argv.slice(2);
if (!bridgeBin || !nodeBin || !secretKey || !artefacts) {
  console.error('usage: updater_panel_test.mjs <nimbo-bridge> <zephyrium-node> <minisign secret key> <artefact dir>');
  process.exit(2);
}
mkdirSync(artefacts, { recursive: true });
const counts = checker();
const { check } = counts;
const h = new Harness('nimbo-updater-');

// ---------- the update server ----------
const FILE = Buffer.alloc(1572864, 'Z');  // 1,5 Mo, not an installer
const filePath = path.join(h.temp, 'payload.bin');
writeFileSync(filePath, FILE);
execFileSync('/usr/bin/minisign', ['-S', '-s', secretKey, '-m', filePath, '-x', filePath + '.minisig', '-t', 'version:0.2.0'], { stdio: 'ignore' });
const SIGNATURE = readFileSync(filePath + '.minisig').toString('base64');
const port = await freePort();
const base = `http://127.0.0.1:${port}`;
const MANIFEST = JSON.stringify({ version: 'v0.2.0', notes: 'Corrections.\nSynchronisation plus rapide.', pub_date: '2025-03-07T23:30:00-05:00',
  platforms: { 'windows-x86_64-nsis': { url: `${base}/f`, signature: SIGNATURE } } });
const srv = { offer: true, withLength: true, hold: false, held: [], checks: 0, downloads: 0 };
const server = http.createServer(async (req, res) => {
  if (req.url === '/latest.json') {
    srv.checks++;
    const answer = () => { if (srv.offer) { res.writeHead(200, { 'Content-Type': 'application/json' }); res.end(MANIFEST); } else { res.writeHead(204); res.end(); } };
    if (srv.hold) srv.held.push(answer); else answer();
  } else if (req.url === '/f') {
    srv.downloads++;
    res.writeHead(200, srv.withLength ? { 'Content-Type': 'application/octet-stream', 'Content-Length': FILE.length } : { 'Content-Type': 'application/octet-stream' });
    // Slowly, so the page sees the download going on.
    for (let at = 0; at < FILE.length; at += 262144) { res.write(FILE.subarray(at, at + 262144)); await sleep(250); }
    res.end();
  } else { res.writeHead(404); res.end(); }
});
await new Promise((r) => server.listen(port, '127.0.0.1', r));
const release = () => { srv.hold = false; for (const a of srv.held.splice(0)) a(); };

// ---------- page helpers ----------
const banner = (page) => page.evaluate(() => {
  const b = document.getElementById('upd-banner');
  const q = (s) => b.querySelector(s);
  const btns = Array.from(b.querySelectorAll('.upd-row button'));
  return { shown: !b.hidden, title: q('.upd-title').textContent, meta: q('.upd-meta').textContent, notes: q('.upd-notes').hidden ? null : q('.upd-notes').textContent,
    msg: q('.upd-msg').textContent, err: q('.upd-msg').classList.contains('err'), bar: q('.upd-bar').hidden ? null : q('.upd-bar i').style.width,
    buttons: btns.filter((x) => !x.hidden).map((x) => x.textContent + (x.disabled ? ' (off)' : '')) };
});
// Every state the banner's message and bar go through.
const recordBanner = (page) => page.evaluate(() => {
  window.__updLog = [];
  const b = document.getElementById('upd-banner');
  const note = () => {
    const e = [b.querySelector('.upd-msg').textContent, b.querySelector('.upd-bar').hidden ? null : b.querySelector('.upd-bar i').style.width];
    const l = window.__updLog[window.__updLog.length - 1];
    if (!l || l[0] !== e[0] || l[1] !== e[1]) window.__updLog.push(e);
  };
  new MutationObserver(note).observe(b, { subtree: true, childList: true, characterData: true, attributes: true });
});
// Loads the page again under a stopped clock, so its timers run only when the test says.
const pausedReload = async (page) => {
  await page.clock.pauseAt(await page.evaluate(() => Date.now()) + 1000);
  await page.reload();
  await page.waitForFunction(() => document.body.dataset.ready === '1');
  await recordBanner(page);
};
const waitFor = async (what, ms = 30000) => { for (let i = 0; i < ms / 20; i++) { if (await what()) return true; await sleep(20); } return false; };
const trigger = (page) => page.evaluate(() => { window.dispatchEvent(new Event('focus')); document.dispatchEvent(new Event('visibilitychange')); });
const shot = shooter(artefacts);
const clean = cleanCheck(check);

// The access screen, no wallet: the first check 2.5 s after the load, an automatic install with
// its progress, the 30 s gap and one check at a time.
async function accessScreen(bridge) {
  const s = await h.session(bridge, { profile: path.join(h.temp, 'profile-access'), clock: 'paused' });
  const { page } = s;
  await pausedReload(page);
  const c0 = srv.checks;
  await page.clock.runFor(2400);
  await sleep(300);
  const early = [srv.checks - c0, (await banner(page)).shown];
  await page.clock.runFor(200);
  const shown = await waitFor(async () => (await banner(page)).shown);
  const b = await banner(page);
  check('the banner appears 2.5 s after the load, from one check', JSON.stringify(early) === '[0,false]' && shown && srv.checks - c0 === 1 &&
    b.title === 'Nimbo Wallet 0.2.0 est disponible' && b.meta === 'Version installée : 0.1.5 · publiée le 2025-03-07' &&
    b.notes === 'Corrections.\nSynchronisation plus rapide.', JSON.stringify([early, srv.checks - c0, b]));

  // On the access screen with no wallet open, the automatic check installs by itself.
  await waitFor(async () => (await banner(page)).err);
  const log = await page.evaluate(() => window.__updLog);
  const after = await banner(page);
  const sizes = log.filter(([m]) => /^Téléchargement… \d+,\d Mo \/ 1,5 Mo$/.test(m));
  const partial = sizes.filter(([m, w]) => !m.startsWith('Téléchargement… 1,5 Mo') && parseFloat(w) > 2 && parseFloat(w) < 100);
  const texts = log.map(([m]) => m);
  check('an automatic check on the access screen installs: "Téléchargement…" at 2 %, progress in Mo, then the signature, then the install',
    srv.downloads === 1 && JSON.stringify(log.find(([m]) => m === 'Téléchargement…')) === '["Téléchargement…","2%"]' && partial.length > 0 &&
    texts.indexOf('Signature vérifiée.') > texts.indexOf(partial[0][0]) && texts.includes('Installation… Nimbo Wallet va se fermer puis redémarrer.'),
    JSON.stringify([srv.downloads, log]));
  check('sizes read like "1,5 Mo" and the fill follows the received share', partial.every(([m, w]) => {
    const got = parseFloat(m.split(' ')[1].replace(',', '.'));
    return Math.abs(got / 1.5 * 100 - parseFloat(w)) < 7;
  }) && log.some(([m, w]) => m === 'Signature vérifiée.' && w === '100%'), JSON.stringify(sizes));
  check('a failed install (no installer in the file) shows the backend\'s text, hides the bar and offers the buttons again',
    after.err && after.msg === 'Mise à jour impossible : the downloaded file is not an installer' && after.bar === null &&
    JSON.stringify(after.buttons) === '["Mettre à jour","Plus tard"]', JSON.stringify(after));

  // Every automatic trigger inside 30 s of the last check is held back; a check that finds nothing hides the banner.
  srv.offer = false;
  await trigger(page);
  await page.evaluate(() => { const l = document.getElementById('lock'); l.hidden = true; l.hidden = false; });
  await page.clock.runFor(1000);
  await sleep(400);
  const held = srv.checks - c0;
  await page.clock.fastForward(31000);
  await trigger(page);
  await waitFor(async () => !(await banner(page)).shown, 15000);
  check('focus, visibility and screen changes within 30 s call nothing; after 30 s one check, which hides the banner',
    held === 1 && srv.checks - c0 === 2 && !(await banner(page)).shown, JSON.stringify([held, srv.checks - c0]));

  // One at a time: while a check is unanswered, the next trigger waits even past the gap.
  srv.hold = true;
  await page.clock.fastForward(31000);
  await trigger(page);
  await waitFor(() => srv.held.length === 1, 15000);
  await page.clock.fastForward(31000);
  await trigger(page);
  await sleep(500);
  const during = srv.checks - c0;
  release();
  // The answer takes a moment to reach the page (longer under the sanitizers): trigger until the
  // next check goes; its own 30 s gap keeps it to one.
  await waitFor(async () => { await trigger(page); return srv.checks - c0 >= 4; }, 15000);
  await sleep(500);
  check('a running check holds back the automatic ones; once it is answered the next one goes', during === 3 && srv.checks - c0 === 4,
    JSON.stringify([during, srv.checks - c0]));

  // An automatic check answered late ("nothing new") says nothing over a manual one answered
  // first with the update: the newest check decides the banner.
  srv.offer = false;
  srv.hold = true;
  await page.clock.fastForward(31000);
  await trigger(page);
  await waitFor(() => srv.held.length === 1, 15000);
  srv.hold = false;
  srv.offer = true;
  await page.evaluate(() => document.getElementById('upd-check').click());
  await waitFor(async () => (await banner(page)).shown, 15000);
  srv.offer = false;
  for (const a of srv.held.splice(0)) a();
  await sleep(1000);
  check('a stale automatic answer leaves the banner of a newer manual check', (await banner(page)).shown);

  // A manual check shows the update but never installs by itself.
  srv.offer = true;
  await page.evaluate(() => document.getElementById('upd-check').click());
  await waitFor(() => page.evaluate(() => document.getElementById('upd-st').textContent !== 'Vérification…'), 15000);
  await sleep(500);
  const manual = [await page.evaluate(() => document.getElementById('upd-st').textContent), await banner(page)];
  check('a manual check shows "Version 0.2.0 disponible." and the banner, and installs nothing', manual[0] === 'Version 0.2.0 disponible.' &&
    manual[1].shown && manual[1].msg === "La signature du fichier est vérifiée avant l'installation." && srv.downloads === 1, JSON.stringify([manual, srv.downloads]));
  // "Plus tard" keeps this version away from automatic checks, even where they would install; the settings button still shows it.
  await page.click('#upd-banner >> text=Plus tard');
  const c1 = srv.checks;
  await page.clock.fastForward(31000);
  await trigger(page);
  await waitFor(() => srv.checks > c1, 15000);
  await sleep(500);
  const away = (await banner(page)).shown;
  await page.evaluate(() => document.getElementById('upd-check').click());
  await waitFor(() => page.evaluate(() => document.getElementById('upd-st').textContent !== 'Vérification…'), 15000);
  const again = [await page.evaluate(() => document.getElementById('upd-st').textContent), (await banner(page)).shown];
  check('"Plus tard" keeps the banner away from automatic checks; "Vérifier les mises à jour" shows it again', away === false && srv.checks > c1 &&
    again[0] === 'Version 0.2.0 disponible.' && again[1] && srv.downloads === 1, JSON.stringify([away, again, srv.downloads]));
  clean(s, 'access screen');
  await s.close();
}

// A real wallet open: the hint, no install by itself, the backend's refusal with the
// lock button, then the install that follows the lock; the settings block.
async function walletOpen(bridge) {
  const s = await h.session(bridge, { profile: path.join(h.temp, 'profile-wallet'), clock: 'paused' });
  const { page } = s;
  srv.offer = false;
  await pausedReload(page);
  const info = await page.evaluate(async () => (await invoke('create_wallet', { password: 'Correct-Horse-9', confirm: 'Correct-Horse-9' })).info);
  srv.offer = true;
  const d0 = srv.downloads;
  await page.evaluate((w) => enterApp(w), info);
  await page.clock.runFor(3000);
  await waitFor(async () => (await banner(page)).shown, 15000);
  await sleep(300);
  const hint = await banner(page);
  check('with a wallet open the banner says it will be locked first, and nothing installs by itself', hint.shown &&
    hint.msg === "Un wallet est ouvert : il sera demandé de le verrouiller avant l'installation." && !hint.err &&
    JSON.stringify(hint.buttons) === '["Mettre à jour","Plus tard"]' && srv.downloads === d0, JSON.stringify([hint, srv.downloads - d0]));
  await shot(page, 'banner');

  // The settings block, at the end of the security panel.
  await page.click('.nav[data-view=settings]');
  await waitFor(() => page.evaluate(() => document.getElementById('upd-info').textContent !== ''), 15000);
  const block = await page.evaluate(() => {
    const b = document.getElementById('upd-settings');
    return { last: b.parentElement.id === 'sec-panel' && b.parentElement.lastElementChild === b,
      parts: Array.from(b.children).map((c) => c.tagName + (c.id ? '#' + c.id : '') + (c.className ? '.' + c.className : '')),
      title: b.querySelector('.panel-title').textContent, labels: Array.from(b.querySelectorAll('label')).map((l) => l.textContent),
      disabled: document.getElementById('upd-src').disabled, value: document.getElementById('upd-src').value,
      placeholder: document.getElementById('upd-src').placeholder, info: document.getElementById('upd-info').textContent,
      auto: document.getElementById('upd-auto').checked, buttons: Array.from(b.querySelectorAll('.row button')).map((x) => x.id + ':' + x.textContent) };
  });
  check('the settings block ends the security panel; the variable\'s source disables the field and is named', block.last && block.title === 'Mises à jour' &&
    JSON.stringify(block.parts) === '["H3.panel-title","LABEL","INPUT#upd-src.mono","P#upd-info.hint","LABEL.upd-check","P#upd-err.err","P#upd-st.ok","DIV.row"]' &&
    JSON.stringify(block.labels) === JSON.stringify(["Source des mises à jour (URL d'un latest.json, https://)", ' Installer automatiquement (activé par défaut ; jamais quand un wallet est ouvert)']) &&
    block.disabled && block.value === '' && block.placeholder === 'Par défaut : https://updates.zephyrium.org/nimbo/latest.json' &&
    block.info === `Source imposée par la variable NIMBOWALLET_UPDATE_URL : ${base}/latest.json` && block.auto &&
    JSON.stringify(block.buttons) === '["upd-check:Vérifier les mises à jour","upd-save:Enregistrer"]', JSON.stringify(block));
  // Pictured without the banner, which lies over the block.
  await page.evaluate(() => { document.getElementById('upd-banner').hidden = true; });
  await shot(page, 'settings', '#upd-settings');
  await page.evaluate(() => { document.getElementById('upd-banner').hidden = false; });

  // The backend refuses while a wallet is open; its "verrouillez" text offers the lock button.
  await page.click('#upd-banner >> text=Mettre à jour');
  await waitFor(async () => (await banner(page)).err, 15000);
  const refused = await banner(page);
  check('an install refused for the open wallet shows the text and offers "Verrouiller le wallet"', refused.err &&
    refused.msg === "Un wallet est ouvert : verrouillez-le d'abord (vos fichiers sont déjà enregistrés), puis relancez la mise à jour." &&
    JSON.stringify(refused.buttons) === '["Mettre à jour","Verrouiller le wallet","Plus tard"]' && refused.bar === null && srv.downloads === d0, JSON.stringify(refused));

  // Locking: the page's own lock path, then the next automatic check may install (here without a total).
  await page.clock.fastForward(31000);
  srv.withLength = false;
  await page.click('#upd-banner >> text=Verrouiller le wallet');
  const locked = await banner(page);
  await page.waitForFunction(() => !document.getElementById('lock').hidden && document.getElementById('app').hidden);
  const open = await page.evaluate(async () => (await invoke('update_check')).wallet_open);
  check('the lock button locks the wallet and asks to press "Mettre à jour" again', !locked.err &&
    locked.msg === 'Wallet verrouillé ? Cliquez à nouveau sur « Mettre à jour ».' && JSON.stringify(locked.buttons) === '["Mettre à jour","Plus tard"]' &&
    open === false, JSON.stringify([locked, open]));
  await page.evaluate(() => { window.__updLog.length = 0; });
  await page.clock.runFor(500);
  await waitFor(async () => (await banner(page)).err);
  const log = await page.evaluate(() => window.__updLog);
  const downloads = log.filter(([m]) => m.startsWith('Téléchargement… '));
  check('after the lock the next automatic check installs; without a total the bar stands at half and the size is alone',
    srv.downloads === d0 + 1 && downloads.length > 0 && downloads.every(([m, w]) => /^Téléchargement… \d+,\d Mo$/.test(m) && w === '50%'), JSON.stringify(log));
  srv.withLength = true;

  // The wallet view shown with no wallet open: an automatic check finds the update and leaves it.
  const c2 = srv.checks;
  await page.evaluate(() => { document.getElementById('lock').hidden = true; document.getElementById('app').hidden = false; show('settings'); });
  await page.clock.fastForward(31000);
  await waitFor(() => srv.checks > c2, 15000);
  await sleep(800);
  const view = await banner(page);
  check('with the wallet view shown an automatic check installs nothing, even with no wallet open', srv.checks > c2 && view.shown &&
    view.msg === "La signature du fichier est vérifiée avant l'installation." && srv.downloads === d0 + 1, JSON.stringify([view, srv.downloads - d0]));

  // Saving the preferences (the banner put off first, it lies over the block's buttons): a refused
  // address changes nothing; a saved choice comes back.
  await page.click('#upd-banner >> text=Plus tard');
  await page.evaluate(() => { document.getElementById('upd-src').value = '  pas-une-url '; });
  await page.click('#upd-save');
  await waitFor(() => page.evaluate(() => document.getElementById('upd-err').textContent !== ''), 15000);
  const bad = await page.evaluate(() => [document.getElementById('upd-err').textContent, document.getElementById('upd-st').textContent]);
  await page.evaluate(() => { document.getElementById('upd-src').value = ''; });
  await page.uncheck('#upd-auto');
  await page.click('#upd-save');
  await waitFor(() => page.evaluate(() => document.getElementById('upd-st').textContent !== ''), 15000);
  const prefs = await page.evaluate(async () => invoke('update_prefs'));
  await waitFor(() => page.evaluate(() => document.getElementById('upd-auto').checked === false), 5000);
  const saved = await page.evaluate(() => [document.getElementById('upd-err').textContent, document.getElementById('upd-st').textContent,
    document.getElementById('upd-auto').checked]);
  check('"Enregistrer": a refused address shows the backend\'s text (sent trimmed); a saved choice reads "Enregistré." and is kept',
    JSON.stringify(bad) === JSON.stringify(['Adresse de mise à jour invalide : pas-une-url', '']) && JSON.stringify(saved) === '["","Enregistré.",false]' &&
    prefs.auto_install === false && prefs.endpoint_setting === '', JSON.stringify([bad, saved, prefs]));
  clean(s, 'wallet');
  await s.close();
}

await runSuite(h, counts, artefacts, async () => {
  const node = await h.startNode(nodeBin);
  // A node mode already chosen, so the access screen comes up without the consent screen.
  const bridge = await h.startBridge(bridgeBin, node.addr, `${base}/latest.json`,
    { settings: { node: node.addr, data_dir: path.join(h.home, 'wallet-data'), node_mode: 'remote' } });
  await accessScreen(bridge);
  await walletOpen(bridge);
  await bridge.close();
}, () => {
  server.closeAllConnections();
  server.close();
});
