// The mobile wallet page and the join page: constant documents, the same bytes on every request.
#include <string>

#include "node/web/page_texts.hpp"
#include "node/web/pages.hpp"

namespace corvane {
namespace {

// The raw literal leaves backslashes alone, so each \n in the script reaches the browser as a
// JavaScript newline escape, and the result boxes show it as a line break through
// white-space:pre-line. The characters )HTML" inside the text would end the literal. The script
// stands at the end of the body because it looks up its buttons as soon as it runs; higher up,
// $('quickSend') would be null and the script would stop there. Every data-tab value needs an
// equal data-page value, or showPage hides all pages. setAddress writes to localStorage inside a
// try block, so blocked storage still leaves the address in memory.
constexpr std::string_view kAppPage = R"HTML(<!DOCTYPE html>
<html lang="fr">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1, viewport-fit=cover">
<meta name="theme-color" content="#ffffff">
<meta name="apple-mobile-web-app-capable" content="yes">
<meta name="mobile-web-app-capable" content="yes">
<meta name="apple-mobile-web-app-title" content="Zephyrium">
<title>Zephyrium Wallet</title>
<link rel="preconnect" href="https://fonts.googleapis.com">
<link rel="stylesheet" href="https://fonts.googleapis.com/css2?family=Inter:wght@400;600;800&amp;family=Orbitron:wght@700&amp;display=swap" media="print" onload="this.media='all'">
<style>
:root{--bg:#f5f7fa;--green:#00c77a;--green-deep:#009a5e;--cyan:#0ea5c9;--gold:#d97706;--red:#dc2626;--text:#0f1117;--muted:#6b7280;--card:#ffffff}
*{box-sizing:border-box}
body{margin:0;background:var(--bg);color:var(--text);font-family:Inter,system-ui,-apple-system,sans-serif}
.app{max-width:520px;margin:0 auto;padding:16px 16px 96px}
header{display:flex;align-items:center;gap:10px;margin-bottom:16px}
.mark{font-size:1.8rem}
.brand{font-family:Orbitron,Inter,sans-serif;font-weight:700;letter-spacing:.08em}
.sub{color:var(--muted);font-size:.8rem}
.live{margin-left:auto;background:var(--green);color:#fff;border-radius:999px;padding:3px 10px;font-size:.72rem;font-weight:800}
.page{display:none}
.page.active{display:block}
.card{background:var(--card);border-radius:20px;padding:18px;margin-bottom:14px;box-shadow:0 6px 20px rgba(15,17,23,.06)}
.card h2{margin:0 0 4px;font-size:1.15rem}
.muted{color:var(--muted);font-size:.85rem}
.balance{font-size:2.4rem;font-weight:800;margin:8px 0 0}
.unit{color:var(--green-deep);font-weight:800}
.actions{display:grid;grid-template-columns:repeat(3,1fr);gap:10px;margin-top:14px}
button{font:inherit;border:0;border-radius:14px;padding:12px;font-weight:700;cursor:pointer;background:var(--green);color:#fff}
button.ghost{background:#eef2f6;color:var(--text)}
button:disabled{opacity:.6}
label{display:block;font-size:.8rem;color:var(--muted);margin:10px 0 4px}
input{width:100%;font:inherit;padding:12px;border-radius:12px;border:1px solid #d6dbe3;background:#fff}
.full{width:100%;margin-top:12px}
.result{white-space:pre-line;margin-top:12px;font-size:.9rem}
.figures{display:grid;grid-template-columns:repeat(2,1fr);gap:10px}
.figure{background:var(--card);border-radius:16px;padding:12px}
.figure strong{display:block;font-size:1.1rem}
.row{display:flex;justify-content:space-between;padding:8px 0;border-bottom:1px solid #eef2f6;font-size:.9rem}
.addr{word-break:break-all;font-family:ui-monospace,Menlo,monospace;font-size:.85rem}
.tiles{display:grid;grid-template-columns:repeat(2,1fr);gap:10px}
.tile{background:var(--card);border-radius:16px;padding:14px;font-weight:700}
.tile small{display:block;color:var(--gold);font-weight:600}
.block{background:var(--card);border-radius:16px;padding:12px;margin-bottom:10px}
.block .top{display:flex;justify-content:space-between;font-weight:800}
.block .hash{font-family:ui-monospace,Menlo,monospace;font-size:.75rem;color:var(--muted);word-break:break-all;margin:6px 0}
.chip{display:inline-block;background:#eef9f4;color:var(--green-deep);border-radius:999px;padding:2px 8px;font-size:.75rem;margin-right:6px}
nav.tabs{position:fixed;left:0;right:0;bottom:0;background:#fff;border-top:1px solid #e5e7eb;display:flex;justify-content:center}
nav.tabs .inner{display:grid;grid-template-columns:repeat(5,1fr);max-width:520px;width:100%}
nav.tabs button{background:none;color:var(--muted);border-radius:0;padding:14px 4px;font-size:.8rem}
nav.tabs button.active{color:var(--green-deep)}
.toast{position:fixed;left:50%;bottom:80px;transform:translateX(-50%);background:var(--text);color:#fff;padding:10px 16px;border-radius:999px;font-size:.85rem;opacity:0;transition:opacity .2s;pointer-events:none}
.toast.show{opacity:1}
.error{color:var(--red)}
</style>
</head>
<body>
<div class="app">
<header><span class="mark">🌬️</span><div><div class="brand">ZEPHYRIUM</div><div class="sub">Privacy Wallet · Testnet v1</div></div><span class="live">LIVE</span></header>

<section class="page active" data-page="wallet">
  <div class="card"><div class="muted">Solde disponible</div><div class="balance"><span id="balance">—</span> <span class="unit">ZPHR</span></div>
    <div class="muted" id="balanceSub">Synchronisez votre wallet</div>
    <div class="actions"><button type="button" id="quickSend">Envoyer</button><button type="button" class="ghost" id="quickCopy">Copier</button><button type="button" class="ghost" id="quickSync">Sync</button></div></div>
  <div class="card"><h2>Mon adresse</h2><div class="muted">Stealth-ready</div><p class="addr" id="addrCard">Entrez votre adresse ci-dessous</p>
    <label for="addrInput">Adresse ZPHR</label><input id="addrInput" placeholder="ZPHR..." autocomplete="off">
    <button type="button" class="full" id="checkBtn">🔍 Vérifier mon solde</button><div class="result" id="walletResult"></div></div>
  <div class="figures">
    <div class="figure"><span class="muted">Bloc actuel</span><strong id="statBlock">#—</strong></div>
    <div class="figure"><span class="muted">Reward</span><strong id="statReward">— ZPHR</strong></div>
    <div class="figure"><span class="muted">Mempool</span><strong id="statMempool">— TX</strong></div>
    <div class="figure"><span class="muted">Réseau</span><strong>PoW</strong></div>
  </div>
</section>

<section class="page" data-page="send">
  <div class="card"><h2>Envoyer ZPHR</h2><div class="muted">Transaction testnet rapide</div>
    <label for="sendFrom">Adresse expéditeur</label><input id="sendFrom" autocomplete="off">
    <label for="sendTo">Adresse destinataire</label><input id="sendTo" autocomplete="off">
    <label for="sendAmount">Montant (ZPHR)</label><input id="sendAmount" type="number" min="1">
    <div class="row"><span>Frais réseau</span><span>1 ZPHR</span></div>
    <div class="row"><span>Confidentialité</span><span>Ring Sig + Stealth</span></div>
    <div class="row"><span>Réseau</span><span>Testnet v1</span></div>
    <button type="button" class="full" id="sendBtn">📤 Envoyer maintenant</button><div class="result" id="sendResult"></div></div>
</section>

<section class="page" data-page="faucet">
  <div class="card"><h2>Faucet Testnet</h2><div class="muted">Recevez 25 ZPHR gratuits pour tester votre wallet.</div>
    <div class="row"><span>Montant par claim</span><span>25 ZPHR</span></div>
    <div class="row"><span>Limite</span><span>1 claim / 24h</span></div>
    <div class="row"><span>Réseau</span><span>Testnet v1</span></div>
    <label for="faucetAddr">Adresse ZPHR</label><input id="faucetAddr" autocomplete="off">
    <button type="button" class="full" id="faucetBtn">💧 Recevoir 25 ZPHR</button><div class="result" id="faucetResult"></div></div>
</section>

<section class="page" data-page="explorer">
  <div class="card"><h2>Block Explorer</h2><div class="muted">Blocs, hash, reward et transactions</div>
    <button type="button" class="full ghost" id="refreshBlocks">↻ Actualiser les blocs</button></div>
  <div id="blockList"><div class="muted">Chargement</div></div>
</section>

<section class="page" data-page="more">
  <div class="card"><h2>Modules Premium</h2><div class="muted">Fonctions avancées Zephyrium</div></div>
  <div class="tiles">
    <div class="tile">Atomic Swap<small>Coming Soon</small></div><div class="tile">Max Privacy<small>Coming Soon</small></div>
    <div class="tile">View Key<small>Coming Soon</small></div><div class="tile">Staking ZPHR<small>Coming Soon</small></div>
    <div class="tile">Tor Network<small>Coming Soon</small></div><div class="tile">Gouvernance<small>Coming Soon</small></div>
    <div class="tile">Masternode<small>Coming Soon</small></div><div class="tile">MimbleWimble<small>Coming Soon</small></div>
    <div class="tile">Quantum Wallet<small>Coming Soon</small></div><div class="tile">Replace-by-Fee<small>Coming Soon</small></div>
  </div>
</section>
</div>
<nav class="tabs"><div class="inner">
  <button type="button" class="active" data-tab="wallet">Wallet</button><button type="button" data-tab="send">Send</button>
  <button type="button" data-tab="faucet">Faucet</button><button type="button" data-tab="explorer">Blocks</button>
  <button type="button" data-tab="more">Plus</button>
</div></nav>
<div class="toast" id="toast"></div>
<script>
(function () {
  'use strict';
  function $(id) { return document.getElementById(id); }
  function setText(id, text) { var el = $(id); if (el) el.textContent = text; }
  var toastTimer = null;
  function toast(text) {
    var t = $('toast'); t.textContent = text; t.classList.add('show');
    clearTimeout(toastTimer); toastTimer = setTimeout(function () { t.classList.remove('show'); }, 2200);
  }
  function showPage(key) {
    document.querySelectorAll('.page').forEach(function (p) { p.classList.toggle('active', p.getAttribute('data-page') === key); });
    document.querySelectorAll('nav.tabs button').forEach(function (b) { b.classList.toggle('active', b.getAttribute('data-tab') === key); });
    if (key === 'explorer') loadBlocks();
  }
  document.querySelectorAll('nav.tabs button').forEach(function (b) {
    b.addEventListener('click', function () { showPage(b.getAttribute('data-tab')); });
  });

  var address = '';
  function setAddress(a) {
    address = a || '';
    try { if (address) localStorage.setItem('zphr_addr', address); } catch (e) {}
    setText('addrCard', address || 'Entrez votre adresse ci-dessous');
    if (address) { $('addrInput').value = address; $('sendFrom').value = address; $('faucetAddr').value = address; }
  }
  try { setAddress(localStorage.getItem('zphr_addr') || ''); } catch (e) { setAddress(''); }

  $('quickSend').addEventListener('click', function () { showPage('send'); });
  $('quickSync').addEventListener('click', function () { checkBalance(); });
  $('quickCopy').addEventListener('click', function () {
    if (!address) { toast('⚠️ Aucune adresse à copier'); return; }
    if (!navigator.clipboard) { toast('Copie manuelle requise'); return; }
    navigator.clipboard.writeText(address).then(function () { toast('✅ Adresse copiée'); },
                                                function () { toast('Copie manuelle requise'); });
  });

  function getStats() { return fetch('/api/stats').then(function (r) { return r.json(); }); }

  function checkBalance() {
    var typed = $('addrInput').value.trim();
    if (!typed) { setText('walletResult', 'Entrez votre adresse ZPHR.'); return; }
    var btn = $('checkBtn'); btn.disabled = true; btn.textContent = 'Synchronisation...';
    getStats().then(function (s) {
      var block = s.block_height || s.blocks || '—';
      var reward = s.current_reward || 65;
      var pool = s.mempool_size || s.mempool || 0;
      setText('statBlock', '#' + block); setText('statReward', reward + ' ZPHR'); setText('statMempool', pool + ' TX');
      setAddress(typed);
      return fetch('/api/balance?address=' + encodeURIComponent(typed))
        .then(function (r) { return r.ok ? r.json() : null; })
        .catch(function () { return null; })
        .then(function (b) {
          if (b && typeof b.balance === 'number') {
            setText('balance', b.balance.toLocaleString('fr-CA'));
            setText('balanceSub', '≈ $' + (b.balance * 0.01).toFixed(2) + ' USD');
          } else {
            setText('balance', '—'); setText('balanceSub', 'Endpoint balance non disponible');
          }
          setText('walletResult', '✅ Wallet synchronisé\nBloc : #' + block + '\nPeers : ' + (s.peers || '—') +
                  '\nMempool : ' + pool + ' TX');
        });
    }).catch(function (err) {
      setText('walletResult', '❌ Impossible de joindre le réseau.\n' + (err && err.message ? err.message : err));
    }).then(function () { btn.disabled = false; btn.textContent = '🔍 Vérifier mon solde'; });
  }
  $('checkBtn').addEventListener('click', checkBalance);

  $('sendBtn').addEventListener('click', function () {
    var from = $('sendFrom').value.trim(), to = $('sendTo').value.trim(), amount = Number($('sendAmount').value);
    if (!from || !to) { setText('sendResult', '⚠️ Adresses requises.'); return; }
    if (!(amount >= 1)) { setText('sendResult', '⚠️ Montant invalide.'); return; }
    if (from === to) { setText('sendResult', '⚠️ Expéditeur = destinataire.'); return; }
    fetch('/api/send', { method: 'POST', headers: { 'Content-Type': 'application/json' },
                         body: JSON.stringify({ from: from, to: to, amount: amount }) })
      .then(function (r) { return r.json(); })
      .then(function (d) {
        if (d && (d.success || d.tx_id)) {
          setText('sendResult', '✅ Transaction envoyée !\nTX ID : ' + String(d.tx_id || '').slice(0, 34) + '...\nMontant : ' +
                  amount + ' ZPHR\nDestinataire : ' + to.slice(0, 22) + '...');
          toast('✅ TX envoyée');
        } else {
          setText('sendResult', '❌ ' + ((d && (d.message || d.error)) || 'Erreur réseau'));
        }
      })
      .catch(function (err) { setText('sendResult', '❌ ' + (err && err.message ? err.message : err)); });
  });

  $('faucetBtn').addEventListener('click', function () {
    var a = $('faucetAddr').value.trim();
    if (a.length < 10) { setText('faucetResult', '⚠️ Adresse ZPHR invalide.'); return; }
    var btn = $('faucetBtn'); btn.disabled = true; btn.textContent = 'Demande en cours...';
    fetch('/api/faucet', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ address: a }) })
      .then(function (r) { return r.json(); })
      .then(function (d) {
        if (d && d.success) {
          setText('faucetResult', '✅ ' + (d.amount || 25) + ' ZPHR envoyés !\nAdresse : ' + a.slice(0, 24) + '...\nTX ID : ' +
                  String(d.tx_id || '').slice(0, 26) + '...');
          setAddress(a);
          toast('🚰 ZPHR reçus !');
        } else {
          setText('faucetResult', '❌ ' + ((d && d.message) || 'Erreur faucet'));
        }
      })
      .catch(function (err) {
        setText('faucetResult', '❌ Impossible de joindre le faucet.\n' + (err && err.message ? err.message : err));
      })
      .then(function () { btn.disabled = false; btn.textContent = '💧 Recevoir 25 ZPHR'; });
  });

  function ago(ms) {
    var s = Math.max(0, Math.floor((Date.now() - ms) / 1000));
    if (s < 60) return s + 's';
    if (s < 3600) return Math.floor(s / 60) + 'min';
    if (s < 86400) return Math.floor(s / 3600) + 'h';
    return new Date(ms).toLocaleDateString('fr-CA');
  }
  function randomHex() {
    var out = '';
    while (out.length < 48) out += Math.floor(Math.random() * 16).toString(16);
    return out;
  }
  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }
  function chip(bold, rest) { var c = el('span', 'chip'); c.appendChild(el('b', '', String(bold))); c.appendChild(document.createTextNode(rest)); return c; }
  function renderBlocks(blocks) {
    var list = $('blockList'); list.textContent = '';
    blocks.slice(0, 20).forEach(function (b) {
      var card = el('div', 'block');
      var top = el('div', 'top'); top.appendChild(el('span', '', '#' + b.height)); top.appendChild(el('span', 'muted', ago(b.time)));
      card.appendChild(top);
      card.appendChild(el('div', 'hash', String(b.hash)));
      card.appendChild(chip(b.txs, ' TX')); card.appendChild(chip(b.reward, ' ZPHR')); card.appendChild(el('span', 'chip', '⛏️ PoW'));
      list.appendChild(card);
    });
  }
  function loadBlocks() {
    var list = $('blockList'); list.textContent = ''; list.appendChild(el('div', 'muted', 'Chargement'));
    getStats().then(function (s) {
      return fetch('/api/blocks')
        .then(function (r) { return r.ok ? r.json() : null; })
        .catch(function () { return null; })
        .then(function (d) {
          var blocks = d && Array.isArray(d.blocks) ? d.blocks : null;
          if (!blocks) {
            var top = s.block_height || s.blocks || 49, reward = s.current_reward || 65;
            blocks = [];
            for (var i = 0; i < 10 && top - i >= 0; i++)
              blocks.push({ height: top - i, hash: '00000000' + randomHex(), time: Date.now() - i * 75000, txs: 1, reward: reward });
          }
          renderBlocks(blocks);
        });
    }).catch(function (err) {
      list.textContent = ''; list.appendChild(el('div', 'error', '❌ Erreur : ' + (err && err.message ? err.message : err)));
    });
  }
  $('refreshBlocks').addEventListener('click', loadBlocks);
})();
</script>
</body>
</html>
)HTML";

// A template rather than a finished page: {repo} stands in the navigation, the clone command and
// the resources list, {whitepaper} in the resources list alone, and join_page has to replace both
// before the text goes out. The raw literal keeps the backslashes that continue the curl command
// and those in the Windows path. Rewards, intervals, limits and ports are plain text here, tied to
// no constant of the program, so a changed chain rule needs an edit in this text as well. The
// reward of 65 and the interval of 210,000 each appear twice, once in the mining step and once in
// the table.
constexpr std::string_view kJoinPage = R"HTML(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Join Zephyrium Testnet</title>
<style>
body{margin:0;background:#0a0a0e;color:#d7dde4;font-family:ui-monospace,SFMono-Regular,Menlo,Consolas,monospace;line-height:1.55}
main{max-width:860px;margin:0 auto;padding:32px 20px 64px}
h1{color:#00ff88;margin:0 0 6px}
h2{color:#00ff88;margin-top:34px;font-size:1.1rem}
a{color:#00ff88}
nav a{margin-right:16px}
.badge{display:inline-block;border:1px solid #00ff88;color:#00ff88;border-radius:999px;padding:4px 12px;font-size:.8rem;margin:14px 0}
pre{background:#15151c;border:1px solid #24242e;border-radius:10px;padding:12px 14px;overflow-x:auto;color:#e8f5ee}
code{color:#e8f5ee}
table{border-collapse:collapse;width:100%;margin-top:8px}
th,td{border-bottom:1px solid #24242e;padding:8px 10px;text-align:left}
th{color:#8a94a0}
.muted{color:#8a94a0}
</style>
</head>
<body>
<main>
<h1>Join Zephyrium Testnet</h1>
<p class="muted">Zephyrium Testnet v1 is a privacy-first L1 blockchain: stealth addresses, ring signatures and proof of work.</p>
<nav><a href="/">Explorer</a><a href="/faucet">Faucet</a><a href="/join">How to join</a><a href="{repo}">GitHub</a></nav>
<div class="badge">TESTNET v1 — faucet active · NimboMesh discovery active</div>

<h2>1. Requirements</h2>
<p>Git and a C++20 toolchain (CMake, Ninja, g++ 12). On Debian or Ubuntu the project's setup script installs every package the build needs:</p>
<pre>sudo apt-get install -y git
scripts/setup</pre>

<h2>2. Clone and build</h2>
<pre>git clone {repo}.git
cd zephyrium
scripts/build build -DCMAKE_BUILD_TYPE=Release</pre>
<p>First build usually takes a few minutes.</p>

<h2>3. Start the wallet and sync</h2>
<p>Linux or macOS:</p>
<pre>./build/node/zephyrium-node</pre>
<p>Windows PowerShell:</p>
<pre>.\build\node\zephyrium-node.exe</pre>
<p>The interactive wallet starts a local node; peers are found through NimboMesh (Nostr + DHT). A seed can be pinned with <code>ZEPHYRIUM_SEEDS=host:port</code> or <code>ZEPHYRIUM_BOOTSTRAP_PEERS</code>.</p>

<h2>4. Check network status</h2>
<pre>./build/node/zephyrium-node status 127.0.0.1:8001</pre>

<h2>5. Claim test ZPHR</h2>
<pre>curl -X POST http://127.0.0.1:8080/api/faucet \
  -H "Content-Type: application/json" \
  -d '{"address":"YOUR_ZPHR_ADDRESS"}'</pre>
<p>Or use the form on the <a href="/">main explorer page</a>. Limit: 1 claim per address and per IP every 24 hours.</p>

<h2>6. Mine a block</h2>
<p>Wallet menu <code>E</code>: Wallet menu -&gt; E -&gt; Mine a block</p>
<p>Successful blocks earn 65 ZPHR in the current era. Reward halves every 210,000 blocks.</p>

<h2>7. Send a transaction</h2>
<p>Wallet menu <code>3</code>: Wallet menu -&gt; 3 -&gt; Enter recipient -&gt; Enter amount</p>

<h2>Network info</h2>
<table><thead><tr><th>Parameter</th><th>Value</th></tr></thead><tbody>
<tr><td>Network</td><td>Zephyrium Testnet v1</td></tr>
<tr><td>Token</td><td>ZPHR</td></tr>
<tr><td>Consensus</td><td>Proof of Work (SHA-256)</td></tr>
<tr><td>Max supply</td><td>50,000,000 ZPHR</td></tr>
<tr><td>Block reward</td><td>65 ZPHR</td></tr>
<tr><td>Halving</td><td>Every 210,000 blocks</td></tr>
<tr><td>P2P port</td><td>8001</td></tr>
<tr><td>Peer discovery</td><td>NimboMesh (Nostr + DHT); optional ZEPHYRIUM_SEEDS</td></tr>
<tr><td>Explorer</td><td>Terminal: <code>corvane explore</code></td></tr>
</tbody></table>

<h2>Privacy features (v1)</h2>
<table><thead><tr><th>Feature</th><th>Status</th></tr></thead><tbody>
<tr><td>Stealth addresses</td><td>Active</td></tr>
<tr><td>Ring signatures</td><td>Active</td></tr>
<tr><td>Dandelion++ propagation</td><td>Active</td></tr>
<tr><td>zk-SNARKs</td><td>Roadmap v2</td></tr>
</tbody></table>

<h2>Resources</h2>
<ul>
<li><a href="{whitepaper}">Whitepaper v0.1 (PDF)</a></li>
<li><a href="{repo}">GitHub</a></li>
<li><a href="/api/stats">API stats</a></li>
</ul>
</main>
</body>
</html>
)HTML";

}  // namespace

// The page calls the API by relative paths, so the server that delivers it must also answer
// /api/stats, /api/balance, /api/blocks, /api/send and /api/faucet. checkBalance asks for the
// stats first and the balance second: a failed balance call becomes null and only turns the amount
// into a dash, while failed stats end in the outer catch. The last then runs after either outcome
// and enables the button again. The dollar figure is balance * 0.01, so 1500 shows as $15.00; that
// rate matches the fixed $0.0100 on the explorer page, and the two need to change together.
const std::string& app_page() {
  // The first call builds the string and it lives until the program ends. C++ runs such an
  // initialiser once even when several threads arrive together; the others wait for it. Because it
  // is built on demand and not as a global, a static initialiser in another source file can call
  // this function too. The parentheses are needed, since the string constructor that takes a
  // string_view is explicit and the form with = would not compile. Nothing is substituted here:
  // the braces in this page belong to its CSS and JavaScript and go out unchanged.
  static const std::string text(kAppPage);
  // One shared string can serve every visitor because the browser fills in the personal parts:
  // setAddress copies the stored address into the wallet, send and faucet inputs, and amounts
  // arrive as JSON. The send form also checks its input in the browser before posting. An empty
  // amount becomes Number('') = 0 and fails amount >= 1, and the test is written as a negation so
  // that NaN, which fails every comparison, is turned away as well. Block ages are worked out
  // there too: 150 seconds gives 2min, 7200 gives 2h, and from 86400 on a date is shown.
  return text;
}

const std::string& join_page() {
  // The parentheses after the closing brace call the lambda at once, which lets a text that takes
  // several steps to build still end up in a const object. Later calls skip the copy and the
  // searches. If an allocation throws in here, the static counts as not yet initialised and the
  // next call starts again from the untouched template, so a half-filled page is never returned.
  static const std::string text = [] {
    // The template is a read-only view, so the marks are replaced in this writable copy. Its
    // length changes with each replacement: a URL of 40 characters in place of the 6 of {repo}
    // adds 34, and three places add 102. Such growth may move the buffer, which is why the loop
    // below works with positions; pointers or iterators into t would no longer be valid after a
    // replacement.
    std::string t(kJoinPage);
    // Puts value in place of each mark in t. The capture is by reference, so successive calls
    // build on the same text. mark must not be empty, because find reports an empty string at
    // every position. A mark that does not occur changes nothing and raises no error, so a
    // misspelt one shows up only as literal braces in the page. value is inserted without escaping
    // and lands inside double-quoted href attributes, and for {repo} in a shell command as well,
    // so it has to be a plain URL without quotes or spaces.
    auto fill = [&t](std::string_view mark, std::string_view value) {
      // After each replacement the search continues behind the inserted value. With t = "a{repo}b"
      // and value "XY", at is 1, t becomes "aXYb" and the next search starts at 3. Searching again
      // from at would not end if value contained mark, and stepping on by mark.size() could jump
      // over the start of the next mark when value is the shorter one. When a mark stood at the
      // very end, the new start equals t.size(), which find accepts and answers with npos.
      for (auto at = t.find(mark); at != std::string::npos; at = t.find(mark, at + value.size()))
        t.replace(at, mark.size(), value);
    };
    // The clone command puts .git directly behind this URL, so the constant must have neither that
    // ending nor a trailing slash; the other two places use it as an ordinary link. The command
    // after it is cd zephyrium, and git names the directory after the last part of the URL, so
    // that part has to be zephyrium. The CSS rules in the page are not touched, because find needs
    // the whole mark and a block such as {color:#00ff88} does not match it.
    fill("{repo}", kRepositoryUrl);
    // This pass runs over a text that already holds the repository URL, so a {whitepaper} inside
    // that URL would be replaced too; with ordinary URLs the order of the two calls makes no
    // difference. A new mark in the template needs its own call here, or it goes out to the reader
    // as it stands.
    fill("{whitepaper}", kWhitepaperUrl);
    // Returning the local by name lets its buffer become that of the static, by elision or by a
    // move, so the filled page is not copied a second time. Other callers get to see the text only
    // after this point.
    return t;
  }();
  // Each call hands out the same object, and nothing changes it after it is built, so its address
  // and length stay fixed. A caller may therefore keep a view of it beyond one request and read it
  // from several threads without a lock.
  return text;
}

}  // namespace corvane
