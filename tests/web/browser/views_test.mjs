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

try {
  const node = await h.startNode(nodeBin);
  const bridge = await h.startBridge(bridgeBin, node.addr, 'http://127.0.0.1:9/latest.json');
  await whitepaper(bridge);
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
