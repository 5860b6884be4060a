/*
 * Builds the fixed parts of the explorer page: the head with its stylesheet, the hero with prices
 * and faucet form, the footer with downloads, and the script that drives them. Each function
 * formats its text on first use from shared URL constants and then returns a reference to that one
 * string. The parts depend on each other by name, since the script finds markup by id, class and
 * data attribute, and the stylesheet covers classes the script sets. The head must come first, and
 * the script after the markup it looks up. ZPHR_MINTED and ZPHR_MAX_SUPPLY must be page globals
 * before the charts are drawn.
 */
#include "node/web/page_texts.hpp"

#include <fmt/format.h>

#include "node/web/pages.hpp"

namespace corvane {
namespace {

// An active tab panel uses display:contents, so its panels become direct items of the two-column
// grid: a panel spans both columns, while those after the first in the overview take one each.
// min-width:0 lets a panel shrink below the width of its table, which then scrolls inside
// table-wrap instead of widening the page. The media blocks must stay last and in this order,
// because rules of equal weight are decided by position: at 700px both apply, and the later one
// turns the stats from two columns into one. The long overview selector is repeated there because
// the shorter .panel rule would lose to it.
constexpr std::string_view kExplorerStyle = R"CSS(
:root{--bg:#f6f5f0;--panel:rgba(255,255,255,.88);--text:#16251f;--muted:#62706d;--accent:#139c75;--accent-deep:#0d6b57;--accent-soft:#dff4ec;--ink:#1d3440;--radius:24px}
*{box-sizing:border-box}
body{margin:0;background:var(--bg);color:var(--text);font-family:"Segoe UI",system-ui,-apple-system,sans-serif;line-height:1.45}
a{color:var(--accent-deep)}
code{font-family:ui-monospace,SFMono-Regular,Menlo,Consolas,monospace;font-size:.92em}
td code,.substat code{word-break:break-all}
.shell{max-width:1320px;margin:0 auto;padding:24px}
.topbar{display:flex;align-items:center;justify-content:space-between;gap:18px;flex-wrap:wrap;background:var(--panel);border-radius:var(--radius);padding:14px 20px;box-shadow:0 10px 30px rgba(29,52,64,.06)}
.brand{display:flex;align-items:center;gap:12px}
.brand-mark{width:44px;height:44px;border-radius:14px;background:linear-gradient(135deg,var(--accent),var(--ink));color:#fff;display:grid;place-items:center;font-weight:800;letter-spacing:.5px}
.brand-title{font-weight:800;font-size:1.15rem}
.brand-sub{color:var(--muted);font-size:.85rem}
.pill{display:inline-block;background:var(--accent-soft);color:var(--accent-deep);border-radius:999px;padding:2px 10px;font-size:.72rem;font-weight:700;vertical-align:middle}
.nav{display:flex;flex-wrap:wrap;gap:6px}
.nav-link{text-decoration:none;color:var(--muted);padding:8px 14px;border-radius:999px;font-weight:600;font-size:.92rem}
.nav-link:hover{background:var(--accent-soft);color:var(--accent-deep)}
.nav-link.active{background:var(--ink);color:#fff}
.hero{display:grid;grid-template-columns:1.2fr 1fr;gap:24px;margin:24px 0}
.hero-main,.hero-side,.panel,.stat{background:var(--panel);border-radius:var(--radius);padding:24px;box-shadow:0 10px 30px rgba(29,52,64,.06)}
.eyebrow,.kicker{text-transform:uppercase;letter-spacing:.12em;color:var(--accent-deep);font-size:.75rem;font-weight:700}
.hero h1{font-size:2.6rem;line-height:1.1;margin:10px 0}
.gradient{background:linear-gradient(90deg,var(--accent),var(--ink));-webkit-background-clip:text;background-clip:text;color:transparent}
.buttons{display:flex;flex-wrap:wrap;gap:10px;margin:18px 0}
.button{display:inline-block;text-decoration:none;padding:10px 18px;border-radius:999px;font-weight:700;background:var(--ink);color:#fff}
.button.light{background:var(--accent-soft);color:var(--accent-deep)}
.tags{display:flex;flex-wrap:wrap;gap:8px}
.tag{border:1px solid var(--accent-soft);border-radius:999px;padding:4px 12px;font-size:.85rem;color:var(--muted)}
.prices{display:grid;grid-template-columns:1fr 1fr;gap:12px;margin:12px 0}
.price{background:#fff;border-radius:18px;padding:12px 14px}
.price .coin{font-weight:800}
.price .feed{color:var(--muted);font-size:.8rem}
.price .value{font-size:1.15rem;font-weight:700;margin-top:4px}
.chip{display:inline-block;border-radius:999px;padding:2px 8px;font-size:.75rem;font-weight:700;background:#eef1ef;color:var(--muted)}
.chip.up{background:var(--accent-soft);color:var(--accent-deep)}
.chip.down{background:#fde7e7;color:#b42318}
.update{color:var(--muted);font-size:.85rem}
.faucet{margin-top:16px;border-top:1px solid var(--accent-soft);padding-top:16px}
.faucet h3{margin:6px 0}
.faucet form{display:flex;gap:8px;margin:10px 0}
.faucet input{flex:1;min-width:0;padding:10px 14px;border-radius:999px;border:1px solid #cfdad5;font:inherit}
.faucet button{padding:10px 16px;border-radius:999px;border:0;background:var(--accent);color:#fff;font-weight:700;cursor:pointer}
.faucet-message{font-size:.9rem;color:var(--muted)}
.faucet-message.success{color:var(--accent-deep)}
.faucet-message.error{color:#b42318}
.stats{display:grid;grid-template-columns:repeat(4,1fr);gap:16px;margin-bottom:24px}
.stat{display:flex;flex-direction:column;gap:4px}
.stat-icon{width:34px;height:34px;border-radius:10px;background:var(--accent-soft);color:var(--accent-deep);display:grid;place-items:center;font-weight:800}
.stat-label{color:var(--muted);font-size:.85rem}
.stat strong{font-size:1.5rem;word-break:break-all}
.stat small,.substat small{color:var(--muted)}
.grid{display:grid;grid-template-columns:1fr 1fr;gap:24px}
.tab-panel{display:none}
.tab-panel.active{display:contents}
.panel{grid-column:1/-1;min-width:0}
.tab-panel[data-panel="overview"] .panel+.panel{grid-column:auto}
.panel-head h2{margin:0}
.panel-head p{margin:4px 0 16px;color:var(--muted)}
.substats{display:grid;grid-template-columns:repeat(3,1fr);gap:12px;margin-bottom:16px}
.substat{background:#fff;border-radius:18px;padding:14px;display:flex;flex-direction:column;gap:4px}
.substat-label{color:var(--muted);font-size:.8rem}
.substat strong{font-size:1.2rem;word-break:break-all}
.table-wrap{overflow-x:auto;max-width:100%}
.table-wrap th,.table-wrap td{white-space:nowrap}
table{width:100%;border-collapse:collapse;background:#fff;border-radius:18px;overflow:hidden}
th,td{text-align:left;padding:10px 12px;border-bottom:1px solid #eef1ef;font-size:.92rem}
th{color:var(--muted);font-weight:600;background:#fbfbf8}
.badge{display:inline-block;border-radius:999px;padding:2px 10px;font-size:.72rem;font-weight:700}
.badge.demo{background:#fff4dc;color:#8a5a00}
.badge.nimbo{background:var(--accent-soft);color:var(--accent-deep)}
.chart-box{position:relative;min-height:220px}
.chart-box.small{min-height:200px;max-width:320px;margin:0 auto}
.progress{height:10px;background:#e7ece9;border-radius:999px;overflow:hidden;margin:14px 0}
.progress-bar{height:100%;background:linear-gradient(90deg,var(--accent),var(--accent-deep))}
.legend{display:flex;justify-content:space-between;color:var(--muted);font-size:.88rem;flex-wrap:wrap;gap:8px}
.cards{display:grid;grid-template-columns:repeat(3,1fr);gap:12px}
.card{background:#fff;border-radius:18px;padding:16px}
.card-icon{font-size:1.5rem}
.roadmap li{margin-bottom:10px}
details{background:#fff;border-radius:14px;padding:12px 16px;margin-bottom:10px}
summary{font-weight:700;cursor:pointer}
.endpoints{list-style:none;padding:0}
.endpoints li{background:#fff;border-radius:14px;padding:12px 16px;margin-bottom:8px}
.download{margin:24px 0;background:var(--ink);color:#fff;border-radius:var(--radius);padding:24px}
.download h2{margin:0 0 4px}
.download .sub{color:#c9d6d2}
.dl-cards{display:grid;grid-template-columns:repeat(4,1fr);gap:12px;margin-top:16px}
.dl-card{display:block;text-decoration:none;background:rgba(255,255,255,.08);color:#fff;border-radius:18px;padding:14px}
.dl-card small{display:block;color:#c9d6d2}
footer{display:flex;justify-content:space-between;flex-wrap:wrap;gap:12px;color:var(--muted);padding:12px 4px 32px}
footer nav a{margin-left:14px}
@media (max-width:1120px){.hero{grid-template-columns:1fr}.stats{grid-template-columns:repeat(2,1fr)}.dl-cards{grid-template-columns:repeat(2,1fr)}}
@media (max-width:760px){.shell{padding:12px}.grid{grid-template-columns:1fr}.tab-panel[data-panel="overview"] .panel+.panel{grid-column:1/-1;min-width:0}.stats,.substats,.cards,.prices,.dl-cards{grid-template-columns:1fr}.hero h1{font-size:2rem}.faucet form{flex-direction:column}}
)CSS";

// Page script: server texts are shown with textContent only; the charting library and the price
// service are optional, so every use of them is guarded and a failure only leaves placeholders.
constexpr std::string_view kExplorerScript = R"JS(
(function () {
  'use strict';
  var links = Array.prototype.slice.call(document.querySelectorAll('.nav-link'));
  var panels = Array.prototype.slice.call(document.querySelectorAll('.tab-panel'));
  function showTab(key) {
    links.forEach(function (l) { l.classList.toggle('active', l.getAttribute('data-tab') === key); });
    panels.forEach(function (p) { p.classList.toggle('active', p.getAttribute('data-panel') === key); });
  }
  // On a narrow screen the panels start far below the tabs: the shown one is brought into view.
  function revealTab(key) {
    var first = document.querySelector('.tab-panel[data-panel="' + key + '"] > *');
    if (!first || typeof first.getBoundingClientRect !== 'function') return;
    var box = first.getBoundingClientRect();
    if (box.top < 0 || box.top > window.innerHeight * 0.6) first.scrollIntoView({ block: 'start' });
  }
  links.forEach(function (l) {
    l.addEventListener('click', function (e) {
      e.preventDefault();
      showTab(l.getAttribute('data-tab'));
      revealTab(l.getAttribute('data-tab'));
    });
  });

  var form = document.getElementById('faucetForm');
  var input = document.getElementById('faucetAddress');
  var message = document.getElementById('faucetMessage');
  function say(text, cls) { message.textContent = text; message.className = cls; }
  if (form && input && message) {
    form.addEventListener('submit', function (e) {
      e.preventDefault();
      var address = input.value.trim();
      if (!address) { say('Enter a Zephyrium address first.', 'faucet-message error'); return; }
      say('Submitting faucet request...', 'faucet-message');
      fetch('/api/faucet', { method: 'POST', headers: { 'Content-Type': 'application/json' },
                             body: JSON.stringify({ address: address }) })
        .then(function (r) { return r.json(); })
        .then(function (data) {
          var ok = !!(data && data.success === true);
          var text = data && typeof data.message === 'string' && data.message ? data.message : 'Unknown faucet response.';
          if (ok && typeof data.tx_id === 'string' && data.tx_id) text += ' (transaction ' + data.tx_id + ')';
          say(text, ok ? 'faucet-message success' : 'faucet-message error');
          if (ok) input.value = '';
        })
        .catch(function () { say('Faucet request failed. Please try again.', 'faucet-message error'); });
    });
  }

  function setText(id, text) { var el = document.getElementById(id); if (el) el.textContent = text; }
  // Outside services may stall rather than fail: each request gives up after a few seconds.
  var OUTSIDE_TIMEOUT_MS = 8000;
  function fetchOutside(url) {
    var abort = typeof AbortController === 'function' ? new AbortController() : null;
    var timer = setTimeout(function () { if (abort) abort.abort(); }, OUTSIDE_TIMEOUT_MS);
    var timeout = new Promise(function (_, reject) {
      setTimeout(function () { reject(new Error('timeout')); }, OUTSIDE_TIMEOUT_MS);
    });
    var request = fetch(url, abort ? { signal: abort.signal } : undefined).then(function (r) { return r.json(); });
    return Promise.race([request, timeout]).then(function (v) { clearTimeout(timer); return v; },
                                                 function (e) { clearTimeout(timer); throw e; });
  }
  function chartUnavailable(id) {
    var canvas = document.getElementById(id);
    if (!canvas || !canvas.parentNode || canvas.parentNode.querySelector('.chart-off')) return;
    var note = document.createElement('p');
    note.className = 'chart-off';
    note.textContent = 'indisponible';
    canvas.style.display = 'none';
    canvas.parentNode.appendChild(note);
  }
  var coins = [['bitcoin', 'btc'], ['ethereum', 'eth'], ['binancecoin', 'bnb']];
  function pricesUnavailable() {
    coins.forEach(function (c) {
      var el = document.getElementById(c[1] + 'Price');
      if (el && el.textContent === 'Loading...') el.textContent = 'indisponible';
    });
  }
  function loadPrices() {
    if (typeof fetch !== 'function') return pricesUnavailable();
    fetchOutside(PRICE_API + '/api/v3/simple/price?ids=bitcoin,ethereum,binancecoin&vs_currencies=usd&include_24hr_change=true')
      .then(function (data) {
        coins.forEach(function (c) {
          var q = data && data[c[0]];
          if (!q || typeof q.usd !== 'number') return;
          setText(c[1] + 'Price', '$' + q.usd.toLocaleString());
          var change = Number(q.usd_24h_change);
          var chip = document.getElementById(c[1] + 'Change');
          if (chip && isFinite(change)) {
            chip.textContent = (change > 0 ? '+' : '') + change.toFixed(2) + '%';
            chip.className = change > 0 ? 'chip up' : 'chip down';
          }
        });
        setText('lastUpdate', new Date().toLocaleTimeString());
      })
      .catch(function (err) { pricesUnavailable(); console.error('Price fetch error:', err); });
  }
  loadPrices();
  setInterval(loadPrices, 60000);

  function history(id) {
    return fetchOutside(PRICE_API + '/api/v3/coins/' + id + '/market_chart?vs_currency=usd&days=7&interval=daily')
      .then(function (d) { return (d && Array.isArray(d.prices)) ? d.prices : []; });
  }
  function drawCharts() {
    var Chart = window.Chart;
    if (typeof Chart !== 'function') return;
    var supply = document.getElementById('supplyChart');
    if (supply) {
      try {
        new Chart(supply, {
          type: 'doughnut',
          data: { labels: ['Mined', 'Remaining'],
                  datasets: [{ data: [ZPHR_MINTED, Math.max(0, ZPHR_MAX_SUPPLY - ZPHR_MINTED)],
                               backgroundColor: ['#139c75', '#dfe8e4'], borderWidth: 0 }] },
          options: { cutout: '72%', plugins: { legend: { position: 'bottom' } } }
        });
      } catch (err) { console.error('Chart error:', err); }
    }
    var price = document.getElementById('priceChart');
    if (!price || typeof fetch !== 'function') return;
    Promise.all([history('bitcoin'), history('ethereum')]).then(function (series) {
      var labels = series[0].map(function (p) {
        return new Date(p[0]).toLocaleDateString('en-US', { month: 'short', day: 'numeric' });
      });
      new Chart(price, {
        type: 'line',
        data: { labels: labels, datasets: [
          { label: 'BTC', data: series[0].map(function (p) { return p[1]; }), borderColor: '#1d3440',
            backgroundColor: 'rgba(29,52,64,0.12)', fill: true, tension: 0.35 },
          { label: 'ETH', data: series[1].map(function (p) { return p[1]; }), borderColor: '#139c75',
            backgroundColor: 'rgba(19,156,117,0.12)', fill: true, tension: 0.35 }] },
        options: { scales: { y: { ticks: { callback: function (v) { return '$' + Number(v).toLocaleString(); } } } } }
      });
    }).catch(function (err) { chartUnavailable('priceChart'); console.error('Chart error:', err); });
  }
  // Loaded on the side: the page never waits for it and works the same without it.
  if (typeof window.Chart === 'function') {
    drawCharts();
  } else {
    var lib = document.createElement('script');
    lib.src = CHART_LIBRARY;
    lib.integrity = CHART_INTEGRITY;
    lib.crossOrigin = 'anonymous';
    lib.async = true;
    var given_up = false;
    var wait = setTimeout(function () {
      given_up = true;
      chartUnavailable('priceChart');
      chartUnavailable('supplyChart');
    }, OUTSIDE_TIMEOUT_MS);
    lib.onload = function () { clearTimeout(wait); if (!given_up) drawCharts(); };
    lib.onerror = function () {
      clearTimeout(wait);
      chartUnavailable('priceChart');
      chartUnavailable('supplyChart');
      console.error('Chart error:', 'charting library unavailable');
    };
    document.head.appendChild(lib);
  }
})();
)JS";

}  // namespace

// Stops after the closing head tag with the html element still open, so the body has to follow.
// The preload starts fetching the charting library early without running it or holding up the
// page; the script element added later by explorer_script can then use that download. This works
// only while address, integrity value and crossorigin mode agree on both sides, which is why both
// functions take the same two constants. With a different mode the browser would fetch the file
// twice.
const std::string& explorer_head() {
  // The stylesheet goes in as an argument because fmt looks for fields only in the format string:
  // the many braces of the CSS are copied as they are, whereas in the format string each would
  // have to be doubled. The three empty fields are filled in order, so the arguments must stay as
  // URL, integrity, style. fmt does no HTML escaping; the first two values land in double-quoted
  // attributes and must contain no double quote, and the CSS must not contain a closing style tag.
  static const std::string text = fmt::format(
      R"(<!DOCTYPE html><html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">)"
      R"(<title>Zephyrium Explorer</title>)"
      R"(<meta name="description" content="Zephyrium public explorer with one clean page and switchable sections for blocks, mempool, holders, mining, roadmap, and API.">)"
      R"(<link rel="preload" as="script" href="{}" integrity="{}" crossorigin="anonymous">)"
      "<style>{}</style></head>",
      kChartLibraryUrl, kChartLibraryIntegrity, kExplorerStyle);
  // The stylesheet travels inside every explorer page rather than as a file of its own, so the
  // page is styled without a second request. Formatting it once matters for that reason: the large
  // CSS text is copied into this string a single time.
  return text;
}

// The ids in this markup are a contract with explorer_script. It forms them from short coin names,
// so btc leads to btcPrice and btcChange, and a new coin needs an entry in the script's list as
// well as a box here. The word Loading... is part of it too: after a failed request the script
// replaces a value only if it still reads exactly that, so a price fetched earlier stays on
// screen. The value in zphrPrice is fixed text that the script does not update.
const std::string& explorer_hero() {
  // The adjacent raw pieces are joined into one format string before fmt sees it, so a literal
  // brace in any of them would have to be doubled, and the characters )" would end a piece. The
  // fields are numbered: {0} is the releases page and {1} the repository, so swapping the
  // arguments would swap the links without any error. fmt does not allow numbered and empty fields
  // in one string, so a new link here needs a number too.
  static const std::string text = fmt::format(
      R"(<section class="hero"><div class="hero-main"><div class="eyebrow">Corvane - ZPHR testnet</div>)"
      R"(<h1>The <span class="gradient">Zephyrium</span> Explorer</h1>)"
      R"(<p>Local node interface. Explore the chain from your terminal: <code>corvane explore</code>.</p>)"
      R"(<div class="buttons"><a class="button" href="{0}">Download wallet</a><a class="button light" href="/api/stats">Local API</a><a class="button light" href="{1}">GitHub</a></div>)"
      R"(<div class="tags"><span class="tag">Stealth addresses</span><span class="tag">Ring signatures</span><span class="tag">zk-SNARKs</span></div></div>)"
      R"(<aside class="hero-side"><div class="kicker">Market snapshot</div><div class="prices">)"
      R"(<div class="price"><div class="coin">ZPHR</div><div class="feed">Testnet reference</div><div class="value" id="zphrPrice">$0.0100</div><span class="chip">Testnet</span></div>)"
      R"(<div class="price"><div class="coin">BTC</div><div class="feed">Bitcoin live feed</div><div class="value" id="btcPrice">Loading...</div><span class="chip" id="btcChange">...</span></div>)"
      R"(<div class="price"><div class="coin">ETH</div><div class="feed">Ethereum live feed</div><div class="value" id="ethPrice">Loading...</div><span class="chip" id="ethChange">...</span></div>)"
      R"(<div class="price"><div class="coin">BNB</div><div class="feed">BNB live feed</div><div class="value" id="bnbPrice">Loading...</div><span class="chip" id="bnbChange">...</span></div>)"
      R"(</div><div class="update">Last update <span id="lastUpdate">--</span></div>)"
      R"(<div class="faucet"><div class="kicker">Testnet faucet</div><h3>Claim 25 ZPHR</h3><p>One claim per address and per IP every 24 hours.</p>)"
      R"(<form id="faucetForm"><input type="text" id="faucetAddress" placeholder="CV1-... address" autocomplete="off"><button type="submit">Claim test coins</button></form>)"
      R"(<div id="faucetMessage" class="faucet-message">Use a valid Zephyrium address to request testnet funds.</div></div></aside></section>)",
      kReleasesUrl, kRepositoryUrl);
  // The faucet form in this text has no action of its own. The script takes over its submit event
  // only when faucetForm, faucetAddress and faucetMessage are all found; otherwise the browser
  // would submit the form itself and reload the page. The answer is written into faucetMessage as
  // plain text, and the input is cleared only after a success, so a refused address can be
  // corrected.
  return text;
}

// Closes the visible part of the page with the download cards and the links. The three system
// cards share the releases page, so the reader picks the right file there, and no link here
// changes when a release is added. The version and the sizes are fixed text and have to be edited
// by hand. The two API links are relative and lead to the node that served the page.
const std::string& explorer_footer() {
  // Numbered fields allow a value to be used again: {0} appears three times and {1} twice, with
  // just two arguments. Empty fields would need five arguments in the order of the links. Both
  // URLs go into href attributes without escaping, so they must not contain a double quote.
  static const std::string text = fmt::format(
      R"(<section class="download"><h2>Download wallet</h2><div class="sub">Zephyrium CLI · v1.0</div><div class="dl-cards">)"
      R"(<a class="dl-card" href="{0}">Windows<small>~24 MB</small></a><a class="dl-card" href="{0}">macOS<small>~24 MB</small></a>)"
      R"(<a class="dl-card" href="{0}">Linux<small>~24 MB</small></a><a class="dl-card" href="{1}">View source<small>GitHub repository</small></a></div></section>)"
      R"(<footer><div><strong>Zephyrium (ZPHR)</strong> — the explorer of your own node, read from its chain files.</div>)"
      R"(<nav><a href="/api/stats">API Stats</a><a href="/api/mempool">Mempool API</a><a href="{1}">GitHub</a></nav></footer>)",
      kReleasesUrl, kRepositoryUrl);
  // The body and html elements are not closed in this text, which leaves room for explorer_script
  // to follow. It has to come later, since it searches for its elements only once, when it runs.
  return text;
}

// Switching tabs only toggles classes. revealTab measures the panel's first child because an
// element with display:contents has no box of its own; in a window 800 high, a child whose top is
// at 900 is scrolled into view, while one at 300, under the limit of 480, stays put. The charting
// library gets 8 seconds to load. After that the placeholders appear and given_up stops a late
// arrival from drawing into hidden canvases. A file that does not match its integrity value is
// refused by the browser and takes the onerror path to the same placeholders.
const std::string& explorer_script() {
  // The three variables must stand before the script body, because loadPrices uses PRICE_API as
  // soon as the body runs. They are set between single quotes without escaping, so the constants
  // must hold no single quote, backslash or line break. The body is an argument, which spares its
  // braces from being read as fields. Its line breaks have to survive, since it contains //
  // comments that would otherwise swallow the code behind them, and a closing script tag anywhere
  // in it, even in a string, would end the element early.
  static const std::string text = fmt::format(
      "<script>var PRICE_API = '{}'; var CHART_LIBRARY = '{}'; var CHART_INTEGRITY = '{}';{}</script>", kPriceServiceUrl,
      kChartLibraryUrl, kChartLibraryIntegrity, kExplorerScript);
  // This text is the same for every page, so changing values reach the script by other ways: the
  // supply figures as globals, prices and faucet answers through fetch. The supply chart takes
  // what remains as the maximum less the minted amount, at least 0; with 1,300 of 50,000,000
  // minted that is 49,998,700. Prices are requested at once and then every 60 seconds, well above
  // the 8-second limit on each request, so a stalled one has been given up before the next begins.
  return text;
}

}  // namespace corvane
