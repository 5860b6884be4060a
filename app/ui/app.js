// Nimbo Wallet page: utilities, navigation, start-up, events and the access screen.
// Every backend call goes through invoke(); every backend text enters the page as text or via esc().
'use strict';

const NIMBO = window.__NIMBO__;
if (!NIMBO) throw new Error('interface du programme absente');

function invoke(cmd, args) { return NIMBO.core.invoke(cmd, args || {}); }
function listen(name, cb) { return NIMBO.event.listen(name, cb); }

const state = {
  info: null,
  wallet: null,
  balance: null,
  history: [],
  hide: localStorage.getItem('nw.hide') === '1',
  lastActivity: 0,
  prepared: null,
  histFilter: 'all',
  rememberPath: null,
  showArchived: false,
};
const clip = { written: null, lastSeen: null, hijackWarned: false, timer: null };

// ---------- utilities ----------
const $ = (id) => document.getElementById(id);
const qsa = (sel, root) => Array.from((root || document).querySelectorAll(sel));

function fmt(n) {
  if (n === null || n === undefined) return '—';
  return Number(n).toLocaleString('fr-FR');
}
function short(s, a = 10, b = 8) {
  if (!s) return '';
  s = String(s);
  if (s.length <= a + b + 1) return s;
  return s.slice(0, a) + '…' + s.slice(-b);
}
function when(ms) {
  if (!ms) return '';
  return new Date(Number(ms)).toLocaleString('fr-FR', { day: '2-digit', month: '2-digit', hour: '2-digit', minute: '2-digit' });
}
function errText(e) {
  if (typeof e === 'string') return e;
  if (e && e.message) return e.message;
  return String(e);
}
function esc(v) {
  if (v === null || v === undefined) return '';
  return String(v).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
}
let toastTimer = null;
function toast(msg) {
  const t = $('toast');
  t.textContent = msg;
  t.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => { t.hidden = true; }, 2600);
}
function busy(btn, on, text) {
  if (!btn) return;
  if (on) {
    btn.dataset.txt = btn.textContent;
    btn.textContent = text || '…';
    btn.disabled = true;
  } else {
    if (btn.dataset.txt !== undefined) btn.textContent = btn.dataset.txt;
    btn.disabled = false;
  }
}

// ---------- password prompt ----------
let modalSubmit = null;
function closeModals() {
  $('modal-pwd').value = '';
  $('modal').hidden = true;
  if (modalSubmit) $('modal-form').removeEventListener('submit', modalSubmit);
  modalSubmit = null;
}
function askPassword(title, text, action) {
  $('modal-title').textContent = title;
  $('modal-text').textContent = text;
  $('modal-err').textContent = '';
  $('modal-pwd').value = '';
  if (modalSubmit) $('modal-form').removeEventListener('submit', modalSubmit);
  const cancel = () => { closeModals(); $('modal-cancel').removeEventListener('click', cancel); };
  modalSubmit = async (ev) => {
    ev.preventDefault();
    $('modal-err').textContent = '';
    const ok = $('modal-ok');
    busy(ok, true, '…');
    try {
      await action($('modal-pwd').value);
      $('modal-cancel').removeEventListener('click', cancel);
      closeModals();
    } catch (e) {
      $('modal-err').textContent = errText(e);
    } finally {
      busy(ok, false);
    }
  };
  $('modal-form').addEventListener('submit', modalSubmit);
  $('modal-cancel').addEventListener('click', cancel);
  $('modal').hidden = false;
  setTimeout(() => $('modal-pwd').focus(), 30);
}

// ---------- focus ----------
function focusables(root) {
  return qsa('button, [href], input, select, textarea', root)
    .filter((el) => !el.disabled && !el.hidden && el.getClientRects().length > 0);
}
function trapFocus(container, ev) {
  if (ev.key !== 'Tab') return;
  const els = focusables(container);
  if (!els.length) return;
  const first = els[0], last = els[els.length - 1];
  if (ev.shiftKey && document.activeElement === first) { ev.preventDefault(); last.focus(); }
  else if (!ev.shiftKey && document.activeElement === last) { ev.preventDefault(); first.focus(); }
}
document.addEventListener('keydown', (ev) => {
  if (ev.key === 'Escape') {
    if (!$('quiz').hidden) { ev.preventDefault(); finishQuiz(false); return; }
    if (!$('modal').hidden) { ev.preventDefault(); closeModals(); return; }
  }
  if (!$('modal').hidden) trapFocus($('modal'), ev);
  else if (!$('quiz').hidden) trapFocus($('quiz'), ev);
});

// ---------- address texts ----------
function bareAddr(v) { return (v === null || v === undefined ? '' : String(v)).trim().replace(/\s+/g, ''); }
function group4(s) { return (s.match(/.{1,4}/g) || []).join(' '); }
function groupAddr(v) {
  const b = bareAddr(v);
  if (!b) return '';
  const parts = b.split('-');
  if (parts.length === 3) return parts[0] + '-' + group4(parts[1]) + '-' + parts[2];
  return group4(b);
}
function addrHeadTail(v) {
  const b = bareAddr(v).toUpperCase();
  if (b.length < 12) return null;
  return { head: b.slice(0, 8), tail: b.slice(-4) };
}
function isLookalike(a, b) {
  const x = bareAddr(a), y = bareAddr(b);
  if (!x || !y || x.toUpperCase() === y.toUpperCase()) return false;
  const p = addrHeadTail(x), q = addrHeadTail(y);
  return !!(p && q && p.head === q.head && p.tail === q.tail);
}
function looksLikeAddr(v) { return /^(ZS1|ZST)-[0-9a-fA-F]{8,}-[0-9a-fA-F]{4,}$/.test(bareAddr(v)); }
function knownAddresses() {
  const out = [];
  for (const h of state.history) if (h && h.counterparty) out.push(h.counterparty);
  return out.concat(carnet.addresses());
}

// ---------- local storage ----------
const carnet = {
  key: 'nw.carnet',
  list() {
    try {
      const v = JSON.parse(localStorage.getItem(this.key));
      return Array.isArray(v) ? v : [];
    } catch (e) { return []; }
  },
  addresses() {
    return this.list().map((e) => (typeof e === 'string' ? e : e && e.address)).filter((a) => !!a);
  },
  add(address) {
    const a = bareAddr(address);
    if (!looksLikeAddr(a)) return;
    const rest = this.list().filter((e) => bareAddr(typeof e === 'string' ? e : e && e.address).toUpperCase() !== a.toUpperCase());
    rest.unshift({ address: a, at: Date.now() });
    localStorage.setItem(this.key, JSON.stringify(rest.slice(0, 200)));
  },
};
function backupKey(path) { return 'nw.backupOk:' + (path || ''); }
function isBackupOk(path) { return !!path && localStorage.getItem(backupKey(path)) === '1'; }
function markBackupOk(path) { if (path) localStorage.setItem(backupKey(path), '1'); }

// ---------- clipboard ----------
async function copy(text, label, options) {
  const opts = options || {};
  const sensitive = !!opts.sensitive;
  const ttl = opts.ttl !== undefined ? opts.ttl : (sensitive ? 60000 : null);
  try {
    await navigator.clipboard.writeText(text);
  } catch (e) {
    toast('Copie impossible : sélectionnez le texte et faites Ctrl+C');
    return;
  }
  clip.written = text;
  clip.lastSeen = text;
  clip.hijackWarned = false;
  toast((label || 'Copié') + ' dans le presse-papiers' + (sensitive ? ' — effacé dans une minute' : ''));
  if (ttl) {
    clearTimeout(clip.timer);
    clip.timer = setTimeout(() => { clip.timer = null; clearCopiedIfUnchanged(text); }, ttl);
  }
}
async function clearCopiedIfUnchanged(text) {
  try {
    const now = await navigator.clipboard.readText();
    if (now === text) {
      await navigator.clipboard.writeText('');
      toast('Presse-papiers effacé');
    }
  } catch (e) { /* silent */ }
  if (clip.written === text) clip.written = null;
}
async function inspectClipboard() {
  let text;
  try { text = await navigator.clipboard.readText(); } catch (e) { return null; }
  if (looksLikeAddr(clip.lastSeen) && looksLikeAddr(text) &&
      bareAddr(clip.lastSeen).toUpperCase() !== bareAddr(text).toUpperCase() && !clip.hijackWarned) {
    clip.hijackWarned = true;
    toast("Le presse-papiers a changé : l'adresse n'est plus celle qui avait été copiée. Vérifiez-la en entier.");
  }
  if (text) clip.lastSeen = text;
  return text;
}

// ---------- explorer galaxy and hidden greeting ----------
// The chain copy's last 600 blocks as stars on one spiral; peers circle the core. Only public
// structure is shown: numbers, hashes, times, counts and confidential transaction ids.
const galaxy = (() => {
  const LIMIT = 600, DOTS = 220, HIT = 14;
  const WAITING = "Aucun bloc en local pour l'instant — en attente de synchronisation avec le nœud.";
  const canvas = $('galaxy');
  const g = {
    data: null, stars: [], dots: [], origin: performance.now(), hovered: null, selected: null,
    peers: -1, zoom: 1, raf: null, running: false,
  };
  const ratio = () => window.devicePixelRatio || 1;
  const reduced = () => window.matchMedia('(prefers-reduced-motion: reduce)').matches;

  function resize() {
    const d = ratio();
    canvas.width = Math.max(1, Math.round(canvas.clientWidth * d));
    canvas.height = Math.max(1, Math.round(canvas.clientHeight * d));
    g.dots = [];
    for (let i = 0; i < DOTS; i++) {
      g.dots.push({ x: Math.random(), y: Math.random(), r: Math.random() * 1.2 + 0.2, phase: Math.random() * 6.28 });
    }
  }

  function layout() {
    const blocks = (g.data && g.data.blocks) || [];
    const n = blocks.length;
    g.stars = blocks.map((b, i) => {
      const k = i / Math.max(1, n - 1);
      return {
        b, x: NaN, y: NaN,  // no position, so no hit, until a frame has drawn it
        angle: k * 3.4 * Math.PI + Math.sin(i * 12.9898) * 0.06,
        rf: 0.07 + k * 0.88 + Math.cos(i * 78.233) * 0.012,
        size: 2.4 + Math.min(7, b.conf_tx * 1.6) + (b.stealth_coinbase ? 1 : 0),
      };
    });
    g.hovered = null;
  }

  function disc(ctx, x, y, r, fill) {
    ctx.beginPath();
    ctx.arc(x, y, r, 0, Math.PI * 2);
    ctx.fillStyle = fill;
    ctx.fill();
  }

  function draw(t) {
    const ctx = canvas.getContext('2d');
    const d = ratio(), W = canvas.width, H = canvas.height;
    const cx = 0.58 * W, cy = 0.5 * H;
    ctx.clearRect(0, 0, W, H);
    for (const p of g.dots) {
      const w = 0.35 + 0.35 * Math.sin(t * 0.002 + p.phase);
      disc(ctx, p.x * W, p.y * H, p.r * d, 'rgba(80,110,140,' + w * 0.5 + ')');
    }
    const coreR = Math.min(W, H) * 0.22 * g.zoom;
    const core = ctx.createRadialGradient(cx, cy, 0, cx, cy, coreR);
    core.addColorStop(0, 'rgba(124,108,255,0.20)');
    core.addColorStop(0.5, 'rgba(0,194,224,0.08)');
    core.addColorStop(1, 'rgba(255,255,255,0)');
    disc(ctx, cx, cy, coreR, core);
    if (g.peers >= 0) {
      for (let i = 0; i <= g.peers; i++) {
        const a = t * 0.0006 + (i / (g.peers + 1)) * 6.283;
        disc(ctx, cx + Math.cos(a) * 42 * d, cy + Math.sin(a) * 26 * d, (i === 0 ? 4 : 3) * d,
          i === 0 ? 'rgba(0,167,122,0.95)' : 'rgba(0,167,122,0.6)');
      }
    }
    const R = Math.min(W, H) * 0.46 * g.zoom;
    for (const s of g.stars) {
      const a = s.angle + t * 0.00003;
      s.x = cx + Math.cos(a) * s.rf * R;
      s.y = cy + Math.sin(a) * s.rf * R * 0.62;
    }
    if (g.stars.length) {
      ctx.beginPath();
      g.stars.forEach((s, i) => { if (i) ctx.lineTo(s.x, s.y); else ctx.moveTo(s.x, s.y); });
      ctx.lineWidth = d;
      ctx.strokeStyle = 'rgba(0,160,200,0.18)';
      ctx.stroke();
    }
    for (const s of g.stars) {
      const b = s.b;
      const r = s.size * d * (s === g.hovered || s === g.selected ? 1.6 : 1);
      const col = b.conf_tx > 0 ? '255,43,214' : b.stealth_coinbase ? '0,194,224' : '140,155,172';
      const w = 0.75 + 0.25 * Math.sin(t * 0.003 + b.index);
      const glow = ctx.createRadialGradient(s.x, s.y, 0, s.x, s.y, 4 * r);
      glow.addColorStop(0, 'rgba(' + col + ',' + 0.55 * w + ')');
      glow.addColorStop(1, 'rgba(' + col + ',0)');
      disc(ctx, s.x, s.y, 4 * r, glow);
      disc(ctx, s.x, s.y, 0.55 * r, 'rgb(' + col + ')');
      if (b.conf_tx > 0) {
        const m = Math.min(b.conf_tx, 8);
        for (let j = 0; j < m; j++) {
          const a = t * 0.002 + j * 6.283 / m;
          disc(ctx, s.x + Math.cos(a) * 1.8 * r, s.y + Math.sin(a) * 1.8 * r, 1.4 * d, 'rgba(124,108,255,0.85)');
        }
      }
      if (s === g.selected) {
        ctx.beginPath();
        ctx.arc(s.x, s.y, 2.4 * r, 0, Math.PI * 2);
        ctx.lineWidth = 1.5 * d;
        ctx.strokeStyle = 'rgba(255,43,214,0.9)';
        ctx.stroke();
      }
    }
    if (!g.stars.length) {
      ctx.font = 14 * d + 'px Bahnschrift, sans-serif';
      ctx.fillStyle = 'rgba(93,110,128,0.9)';
      ctx.textAlign = 'center';
      ctx.fillText(WAITING, cx, cy + 70 * d);
    }
  }

  function frame() {
    g.raf = null;
    draw(performance.now() - g.origin);
    if (g.running && !reduced()) g.raf = requestAnimationFrame(frame);
  }
  // Under reduced motion no loop runs: one still frame for each change of what is shown.
  function still() {
    if (g.running && reduced() && g.raf === null) g.raf = requestAnimationFrame(frame);
  }

  function hit(ev) {
    const box = canvas.getBoundingClientRect(), d = ratio();
    const px = (ev.clientX - box.left) * d, py = (ev.clientY - box.top) * d;
    let best = null, bestDist = HIT * d;
    for (const s of g.stars) {
      const dist = Math.hypot(s.x - px, s.y - py);
      if (dist < bestDist) { best = s; bestDist = dist; }
    }
    return best;
  }

  function detailHead(title) {
    const panel = $('g-detail');
    panel.replaceChildren();
    const head = node('div', 'g-detail-head');
    head.appendChild(node('h3', '', title));
    const close = node('button', 'link', 'fermer');
    close.type = 'button';
    close.addEventListener('click', () => { panel.hidden = true; g.selected = null; still(); });
    head.appendChild(close);
    panel.appendChild(head);
    panel.hidden = false;
    return panel;
  }

  function select(star, txId) {
    g.selected = star;
    const b = star.b;
    const panel = detailHead('Bloc #' + b.index);
    const kv = node('dl', 'kv mono small');
    fillKv(kv, [
      ['Heure', when(b.timestamp_ms)], ['Hash', b.hash], ['Précédent', b.previous_hash],
      ['Coinbase', b.stealth_coinbase ? 'furtive (destinataire caché)' : 'ancien modèle'],
      ['Tx confidentielles', b.conf_tx], ['Tx ancien modèle', b.public_tx],
    ]);
    panel.appendChild(kv);
    const ids = b.conf_tx_ids || [];
    if (ids.length) {
      panel.appendChild(node('h4', '', 'Transactions anonymes'));
      const list = node('ul', 'g-txs mono small');
      ids.forEach((id) => list.appendChild(node('li', txId && id === txId ? 'g-hl' : '', id)));
      panel.appendChild(list);
    }
    panel.appendChild(node('p', 'hint', 'Montants, expéditeurs et destinataires sont cachés par construction.'));
    still();
  }

  async function reload() {
    let data;
    try {
      data = await invoke('explorer', { limit: LIMIT });
    } catch (e) {
      console.warn('explorer :', errText(e));
      return;
    }
    g.data = data;
    $('g-height').textContent = String(data.height);
    $('g-outputs').textContent = fmt(data.stealth_outputs);
    $('g-ki').textContent = fmt(data.key_images);
    $('g-pool').textContent = String(data.conf_pool);
    $('g-diff').textContent = String(data.difficulty);
    const was = g.selected;
    layout();
    g.selected = was ? g.stars.find((s) => s.b.index === was.b.index) || null : null;
    still();
  }

  async function focus(height, txId) {
    if (!g.data) await reload();
    const given = height !== null && height !== undefined;
    let star = given ? g.stars.find((s) => s.b.index === Number(height)) : undefined;
    if (!star && txId) star = g.stars.find((s) => (s.b.conf_tx_ids || []).includes(txId));
    if (star) { select(star, txId); return; }
    if (!txId) return;
    const panel = detailHead('Transaction');
    panel.appendChild(node('div', 'mono small g-txid', txId));
    panel.appendChild(node('p', 'hint', 'Pas encore incluse dans un bloc local : elle apparaîtra comme une étoile magenta après confirmation.'));
  }

  canvas.addEventListener('mousemove', (ev) => {
    const s = hit(ev), tip = $('g-tip');
    if (s !== g.hovered) { g.hovered = s; still(); }
    if (!s) { tip.hidden = true; return; }
    const box = canvas.getBoundingClientRect();
    tip.textContent = 'bloc #' + s.b.index + ' · ' + when(s.b.timestamp_ms) + ' · ' + s.b.conf_tx + ' tx confidentielle(s)';
    tip.style.left = (ev.clientX - box.left + 14) + 'px';
    tip.style.top = (ev.clientY - box.top + 10) + 'px';
    tip.hidden = false;
  });
  canvas.addEventListener('mouseleave', () => {
    $('g-tip').hidden = true;
    if (g.hovered) { g.hovered = null; still(); }
  });
  canvas.addEventListener('click', (ev) => { const s = hit(ev); if (s) select(s); });
  canvas.addEventListener('wheel', (ev) => {
    ev.preventDefault();
    g.zoom = Math.min(3, Math.max(0.5, g.zoom * (ev.deltaY < 0 ? 1.1 : 0.9)));
    still();
  }, { passive: false });
  $('g-search').addEventListener('submit', (ev) => {
    ev.preventDefault();
    const field = $('g-q'), q = field.value.trim();
    if (q.toLowerCase() === 'peuple') { field.value = ''; showEgg(); }
    else if (/^[0-9]+$/.test(q)) focus(Number(q), null);
    else if (q) focus(null, q);
  });
  window.addEventListener('resize', () => {
    if (!$('app').hidden && $('v-explorer').classList.contains('active')) galaxy.start();
  });

  return {
    start() {
      g.running = true;
      resize();
      reload();
      if (g.raf === null) g.raf = requestAnimationFrame(frame);
    },
    stop() {
      g.running = false;
      if (g.raf !== null) cancelAnimationFrame(g.raf);
      g.raf = null;
    },
    reload,
    focus,
    setPeers(p) {
      if (p === g.peers) return;
      g.peers = p;
      still();
    },
  };
})();

// The greeting: five quick clicks on one logo, or "peuple" in the galaxy's search.
let eggTimer = null;
function showEgg() {
  $('egg').hidden = false;
  clearTimeout(eggTimer);
  eggTimer = setTimeout(() => { $('egg').hidden = true; }, 9000);
}
$('egg').addEventListener('click', () => { $('egg').hidden = true; });
qsa('img.nimbo-logo').forEach((img) => {
  let count = 0, last = -Infinity;
  img.addEventListener('click', () => {
    const now = performance.now();
    count = now - last < 700 ? count + 1 : 1;
    last = now;
    if (count === 5) { count = 0; showEgg(); }
  });
});

// ---------- home, history and status bar ----------
const KIND = {
  envoi: ['↗', 'out', 'Envoi'], migration: ['⇅', 'mine', 'Migration public → privé'], recu: ['↙', 'in', 'Reçu'],
  monnaie: ['↺', 'in', 'Monnaie rendue'], minage: ['⛏', 'mine', 'Récompense de minage'],
};
const kindOf = (k) => (Object.prototype.hasOwnProperty.call(KIND, k) ? KIND[k] : ['·', '', String(k)]);
function statusLabel(e) {
  switch (e.status) {
    case 'confirmee': return 'confirmée (' + e.confirmations + ')';
    case 'non_confirmee': return 'non confirmée';
    case 'diffusion': return 'diffusion…';
    case 'rejetee': return 'rejetée';
    default: return String(e.status);
  }
}
function node(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}
function fillKv(dl, rows) {
  dl.replaceChildren();
  rows.forEach(([k, v]) => { dl.appendChild(node('dt', '', k)); dl.appendChild(node('dd', '', v === null || v === undefined ? '' : String(v))); });
}
function applyHide() {
  document.body.classList.toggle('hide-amounts', state.hide);
  const t = $('toggle-hide');
  t.textContent = state.hide ? '◌' : '◉';
  t.setAttribute('aria-label', state.hide ? 'Afficher les soldes' : 'Masquer les soldes');
  t.setAttribute('aria-pressed', state.hide ? 'true' : 'false');
}
$('toggle-hide').addEventListener('click', () => {
  state.hide = !state.hide;
  localStorage.setItem('nw.hide', state.hide ? '1' : '0');
  applyHide();
});

let refreshRunning = null, refreshQueued = false;
function refreshAll() {
  if (refreshRunning) { refreshQueued = true; return refreshRunning; }
  refreshRunning = refreshAllNow().finally(() => {
    refreshRunning = null;
    if (refreshQueued) { refreshQueued = false; refreshAll(); }
  });
  return refreshRunning;
}
async function refreshAllNow() {
  if (!state.wallet) return;
  try {
    const b = await invoke('balance');
    state.balance = b;
    $('bal-ready').textContent = fmt(b.private_ready);
    $('bal-maturing').textContent = fmt(b.private_maturing) + ' ZPHR';
    $('bal-outgoing').textContent = (b.outgoing_pending ? '−' : '') + fmt(b.outgoing_pending) + ' ZPHR';
    $('bal-public').textContent = fmt(b.public_account) + ' ZPHR';
    $('btn-migrate').hidden = !(b.privacy_active && b.public_account > b.min_fee);
    const mf = $('min-fee');
    if (mf) mf.textContent = String(b.min_fee);
    const act = b.privacy_activation_height;
    $('privacy-chip').textContent = b.privacy_active
      ? '◆ Mode privé actif (bloc ' + act + '+) — montants et destinataires cachés'
      : '◇ Mode privé actif à partir du bloc ' + act + ' (hauteur ' + b.height + ')';
    $('st-privacy').textContent = b.privacy_active ? '◆ privé actif' : '◇ privé au bloc ' + act;
    // Said on the send view before anything is typed, in the backend's own words.
    $('send-inactive').hidden = b.privacy_active;
    $('send-inactive').textContent = b.privacy_active ? '' : 'Envois confidentiels actifs à partir du bloc ' + act + '.';
  } catch (e) { console.warn('solde :', errText(e)); }
  try {
    state.history = await invoke('history');
    renderList($('recent'), state.history.slice(0, 6));
    if ($('v-history').classList.contains('active')) renderHistory();
  } catch (e) { console.warn('historique :', errText(e)); }
  updateBackupBanner();
}
function updateBackupBanner() {
  const b = state.balance;
  const funds = b ? b.private_ready + b.private_maturing + b.public_account + b.outgoing_pending : 0;
  $('backup-banner').hidden = !(state.wallet && funds > 0 && !isBackupOk(state.wallet.path));
}

function renderList(el, entries) {
  el.replaceChildren();
  if (!entries.length) { el.appendChild(node('div', 'tx-row empty', 'Aucune transaction pour l\'instant.')); return; }
  entries.forEach((e) => {
    const k = kindOf(e.kind);
    const row = node('div', 'tx-row');
    row.tabIndex = 0;
    row.appendChild(node('div', 'tx-ico ' + k[1], k[0]));
    const mid = node('div', 'tx-mid');
    const title = node('div');
    title.appendChild(node('b', '', k[2]));
    if (e.spent) title.appendChild(node('small', 'muted', ' (dépensée)'));
    mid.appendChild(title);
    let line = e.block !== null && e.block !== undefined ? 'bloc #' + e.block + ' · ' : '';
    line += when(e.time_ms);
    if (e.tx_id) line += ' · ' + short(e.tx_id, 8, 6);
    if (e.note) line += ' · ' + e.note;
    mid.appendChild(node('div', 'mono small muted', line));
    row.appendChild(mid);
    const right = node('div', 'tx-right');
    right.appendChild(node('div', 'tx-amt mono', (e.kind === 'envoi' ? '−' : '+') + fmt(e.amount) + ' ZPHR'));
    right.appendChild(node('span', 'st ' + String(e.status), statusLabel(e)));
    row.appendChild(right);
    row.addEventListener('click', (ev) => { if (!ev.target.closest('.tx-detail')) toggleDetail(row, e); });
    row.addEventListener('keydown', (ev) => { if (ev.key === 'Enter') toggleDetail(row, e); });
    el.appendChild(row);
  });
}
function toggleDetail(row, e) {
  const next = row.nextElementSibling;
  if (next && next.classList.contains('tx-detail')) { next.remove(); return; }
  const d = node('div', 'tx-detail');
  const dl = node('dl', 'kv mono small');
  const has = (v) => v !== null && v !== undefined;
  fillKv(dl, [
    ['Type', Object.prototype.hasOwnProperty.call(KIND, e.kind) ? KIND[e.kind][2] : e.kind],
    ['Statut', statusLabel(e)],
    ['Id de transaction', e.tx_id || '— (sortie coinbase, pas d\'id)'],
    ['Bloc', has(e.block) ? '#' + e.block : 'pas encore dans un bloc'],
    ['Hash du bloc', e.block_hash || '—'],
    ['Frais', has(e.fee) ? fmt(e.fee) + ' ZPHR' : '—'],
    ['Destinataire', e.counterparty ? groupAddr(e.counterparty) : '—'],
    ['Sortie n°', has(e.output_index) ? e.output_index : '—'],
    ['Message du nœud', e.note || '—'],
  ]);
  d.appendChild(dl);
  const acts = node('div', 'row-btns');
  if (e.tx_id) {
    const b = node('button', 'btn nimbo sm', 'Copier l\'id');
    b.type = 'button';
    b.addEventListener('click', () => copy(e.tx_id, 'Id de transaction copié'));
    acts.appendChild(b);
  }
  if (has(e.block)) {
    const b = node('button', 'btn nimbo sm', 'Voir dans l\'explorateur');
    b.type = 'button';
    b.addEventListener('click', () => { show('explorer'); galaxy.focus(e.block, e.tx_id); });
    acts.appendChild(b);
  }
  d.appendChild(acts);
  row.after(d);
}
const HIST_FILTERS = {
  all: () => true,
  out: (e) => e.kind === 'envoi' || e.kind === 'migration',
  in: (e) => e.kind === 'recu' || e.kind === 'minage' || e.kind === 'monnaie',
  pending: (e) => e.status !== 'confirmee' || e.note === 'en maturation',
};
function renderHistory() {
  const keep = HIST_FILTERS[state.histFilter] || HIST_FILTERS.all;
  renderList($('history-list'), state.history.filter(keep));
}
async function loadHistory() {
  try { state.history = await invoke('history'); } catch (e) { console.warn('historique :', errText(e)); }
  renderHistory();
}
qsa('#v-history .chip').forEach((c) => c.addEventListener('click', () => {
  qsa('#v-history .chip').forEach((x) => x.classList.toggle('active', x === c));
  state.histFilter = c.dataset.f;
  renderHistory();
}));

function renderNet(s) {
  state.net = s;
  const n = (s && s.node) || {};
  const y = (s && s.sync) || {};
  const dot = $('st-dot');
  let text, cls;
  if (!n.addr) { text = 'Démarrage…'; cls = ''; }
  else if (!y.online || !n.online) { text = 'Hors ligne — nœud ' + n.addr + ' injoignable'; cls = 'off'; }
  else if (!y.synced) { text = 'Synchronisation ' + y.local_height + '/' + y.node_height + '…'; cls = 'sync'; }
  else { text = 'Connecté'; cls = 'ok'; }
  $('st-text').textContent = text;
  dot.className = 'dot' + (cls ? ' ' + cls : '');
  $('st-height').textContent = 'hauteur ' + (y.local_height ? y.local_height : '—');
  $('st-peers').textContent = n.online ? 'nœud : ' + n.peers + ' pair(s)' : 'pairs —';
  $('st-node').textContent = n.addr || '';
  const banner = $('sync-banner');
  if (state.wallet && n.addr && (!y.online || !y.synced)) {
    banner.textContent = !y.online
      ? 'Nœud injoignable : le solde affiché correspond à la dernière synchronisation et peut être inexact. Vérifiez que le nœud tourne (Réglages).'
      : y.error
        ? 'Synchronisation bloquée (' + y.local_height + '/' + y.node_height + ') : ' + y.error + ' — le solde peut être inexact.'
        : 'Synchronisation… (' + y.local_height + '/' + y.node_height + ') — le solde peut être inexact.';
    banner.hidden = false;
  } else banner.hidden = true;
  const dash = (v) => (v === null || v === undefined ? '—' : v);
  fillKv($('net-kv'), [
    ['Nœud', n.addr || '—'],
    ['État', n.online ? 'en ligne (' + n.latency_ms + ' ms)' : 'hors ligne'],
    ['Hauteur nœud', n.online ? n.node_height : '—'],
    ['Hauteur locale', dash(y.local_height)],
    ['Pairs du nœud', n.online ? n.peers : '—'],
    ['Mempool du nœud', n.online ? n.mempool : '—'],
  ]);
  $('g-nodes').textContent = n.online
    ? 'Nœuds actifs : ' + (n.peers + 1) + ' (votre nœud + ' + n.peers + ' pair' + (n.peers > 1 ? 's' : '') + ')'
    : 'Nœuds actifs : hors ligne';
  $('g-pulse').className = 'pulse' + (n.online ? ' on' : '');
  galaxy.setPeers(n.online ? n.peers : -1);
}

$('btn-migrate').addEventListener('click', () => {
  const b = state.balance;
  askPassword('Migrer vers le mode privé', 'Tout le solde de compte public (' + (b ? fmt(b.public_account) : '—') +
    ' ZPHR) sera déplacé vers votre adresse furtive. Frais : ' + (b ? fmt(b.min_fee) : '—') + ' ZPHR.', async (password) => {
    const r = await invoke('migrate_public', { password });
    toast('Migration diffusée : ' + short(r.tx_id, 10, 6) + ' — ' + r.message);
    refreshAll();
  });
});
$('btn-mine').addEventListener('click', async () => {
  const btn = $('btn-mine');
  busy(btn, true, '⛏ Minage…');
  $('mine-msg').textContent = 'Synchronisation avec le nœud puis preuve de travail…';
  try {
    const r = await invoke('mine_one');
    $('mine-msg').textContent = 'Bloc #' + r.height + ' miné (' + short(r.hash, 10, 6) + '). Récompense ' +
      (r.stealth_reward ? 'versée sur votre adresse furtive (disponible après maturation)' : 'créditée au compte') + '.';
    refreshAll();
  } catch (e) {
    $('mine-msg').textContent = errText(e);
  } finally {
    busy(btn, false);
  }
});
$('backup-verify').addEventListener('click', () => startBackupVerify());

// ---------- settings ----------
async function loadSettings() {
  try {
    const r = await invoke('get_settings');
    const st = r.settings || {};
    $('set-node').value = st.node || '';
    $('set-data').value = st.data_dir || '';
    $('set-extra').value = (st.extra_wallet_dirs || []).join('\n');
    $('set-autolock').value = st.autolock_minutes === undefined ? '' : String(st.autolock_minutes);
    $('set-ok').textContent = r.restart_needed ? 'Nouveau dossier de données : pris en compte au prochain lancement.' : '';
  } catch (e) {
    $('set-err').textContent = errText(e);
  }
  const info = state.info || {};
  fillKv($('about-kv'), [['Version', info.version], ['Moteur corvane', info.engine_commit], ['Données', info.data_dir],
    ['Mode', 'client léger, aucun port ouvert']]);
}
function autolockValue(text) {
  const n = Number(text);
  if (String(text).trim() === '' || !Number.isFinite(n)) return 0;
  return Math.min(240, Math.max(0, Math.trunc(n)));
}
$('settings-form').addEventListener('submit', async (ev) => {
  ev.preventDefault();
  $('set-err').textContent = '';
  $('set-ok').textContent = '';
  const settings = {
    node: $('set-node').value.trim(),
    data_dir: $('set-data').value.trim(),
    extra_wallet_dirs: $('set-extra').value.split(/\r?\n/).map((l) => l.trim()).filter((l) => l),
    autolock_minutes: autolockValue($('set-autolock').value),
  };
  try {
    const r = await invoke('save_settings', { settings });
    $('set-ok').textContent = 'Enregistré.' + (r.restart_needed ? ' Le dossier de données changera au prochain lancement.' : '');
  } catch (e) {
    $('set-err').textContent = errText(e);
  }
});
let secretHide = null;
function hideSecret() {
  $('sec-out').hidden = true;
  $('sec-out').textContent = '';
}
async function reveal(command, title) {
  $('sec-err').textContent = '';
  $('sec-out').hidden = true;
  try {
    const r = await invoke(command, { password: $('sec-pwd').value });
    $('sec-pwd').value = '';
    const text = Array.isArray(r) ? r.map((w, i) => (i + 1) + '.' + w).join('  ') : String(r);
    $('sec-out').textContent = title + ' : ' + text;
    $('sec-out').hidden = false;
    clearTimeout(secretHide);
    secretHide = setTimeout(() => { secretHide = null; hideSecret(); }, 60000);
  } catch (e) {
    $('sec-err').textContent = errText(e);
  }
}
$('sec-seed').addEventListener('click', () => reveal('reveal_seed', 'Phrase (masquée dans 60 s)'));
$('sec-vk').addEventListener('click', () => reveal('reveal_view_key', 'Clé de vue (masquée dans 60 s)'));
function verifyBackupWith(password) {
  return invoke('reveal_seed', { password }).then((words) => new Promise((resolve, reject) => {
    startQuiz(words, {
      wipeOnCancel: true,
      onSuccess: () => {
        if (state.wallet) markBackupOk(state.wallet.path);
        updateBackupBanner();
        toast('Sauvegarde vérifiée.');
        resolve();
      },
      onCancel: () => reject(new Error('Vérification annulée.')),
    });
  }));
}
function startBackupVerify() {
  const typed = $('sec-pwd').value;
  if (typed) {
    $('sec-err').textContent = '';
    verifyBackupWith(typed).then(() => { $('sec-pwd').value = ''; }, (e) => { $('sec-err').textContent = errText(e); });
    return;
  }
  askPassword('Vérifier la sauvegarde', 'Entrez le mot de passe pour confirmer des mots de votre phrase, à partir de votre papier. La phrase elle-même n\'est pas réaffichée.',
    (password) => verifyBackupWith(password));
}
$('sec-quiz').addEventListener('click', () => startBackupVerify());

// ---------- receive ----------
async function loadReceive() {
  const box = $('rcv-addr');
  try {
    const r = await invoke('receive_address');
    box.dataset.addr = r.address;
    box.textContent = groupAddr(r.address);
    box.setAttribute('aria-label', r.address);
    // The one markup from the backend: its own QR picture of the address.
    $('qr').innerHTML = r.qr_svg;
  } catch (e) {
    delete box.dataset.addr;
    box.removeAttribute('aria-label');
    box.textContent = errText(e);
  }
  $('rcv-public').textContent = (state.wallet && state.wallet.account_address) || '';
}
$('rcv-copy').addEventListener('click', () => {
  const box = $('rcv-addr');
  copy(box.dataset.addr || bareAddr(box.textContent), 'Adresse copiée', { sensitive: true });
});

// ---------- send ----------
let recTimer = null;
function num(text) {
  const t = String(text === null || text === undefined ? '' : text).trim();
  return /^[0-9]+$/.test(t) ? Number(t) : null;
}
function showPanel(which) {
  $('send-form').hidden = which !== 'form';
  $('send-confirm').hidden = which !== 'confirm';
  $('send-done').hidden = which !== 'done';
}
function resetSend() {
  showPanel('form');
  $('send-err').textContent = '';
  $('confirm-err').textContent = '';
  $('c-pwd').value = '';
}
function msgLine(el, cls, text) { el.appendChild(node('div', cls, text)); }
async function checkRecipient() {
  const raw = $('send-to').value;
  let r;
  try { r = await invoke('parse_recipient', { input: raw }); } catch (e) { r = { state: 'invalide', message: errText(e), warning: null }; }
  const el = $('send-to-msg');
  el.className = 'field-msg ' + String(r.state);
  el.replaceChildren();
  if (r.state === 'vide') return r;
  msgLine(el, '', (r.state === 'valide' ? '✔ ' : '✖ ') + r.message);
  if (r.warning) msgLine(el, 'warn', '⚠ ' + r.warning);
  if (r.state === 'valide') {
    const bare = bareAddr(raw);
    msgLine(el, 'addr-box mono', groupAddr(bare));
    const known = knownAddresses();
    if (known.some((k) => isLookalike(k, bare))) msgLine(el, 'warn', '⚠ Cette adresse ressemble à une adresse déjà utilisée, mais le milieu est différent. Vérifiez chaque caractère.');
    else if (!known.some((k) => bareAddr(k).toUpperCase() === bare.toUpperCase())) msgLine(el, 'warn', 'Premier envoi vers cette adresse — relisez-la en entier.');
  }
  return r;
}
let pastedText = null;
$('send-to').addEventListener('paste', (ev) => {
  pastedText = ev.clipboardData ? ev.clipboardData.getData('text') : '';
  setTimeout(() => {
    const pasted = bareAddr($('send-to').value) || bareAddr(pastedText);
    pastedText = null;
    if (looksLikeAddr(clip.written) && looksLikeAddr(pasted) && bareAddr(clip.written).toUpperCase() !== pasted.toUpperCase()) {
      const el = $('send-to-msg');
      el.className = 'field-msg invalide';
      el.textContent = '⚠ L\'adresse collée n\'est pas celle que Nimbo Wallet avait copiée. Un programme a peut-être modifié le presse-papiers. Vérifiez-la en entier.';
    }
  }, 0);
});
$('send-to').addEventListener('input', () => {
  $('send-err').textContent = '';
  clearTimeout(recTimer);
  recTimer = setTimeout(() => { recTimer = null; checkRecipient(); }, 180);
});
function updateSendSummary() {
  const b = state.balance;
  $('s-avail').textContent = b ? fmt(b.private_ready) + ' ZPHR' : '—';
  const amount = num($('send-amount').value), fee = num($('send-fee').value);
  if (b && amount !== null && fee !== null) {
    const total = amount + fee, remaining = b.private_ready - total;
    $('s-total').textContent = fmt(total) + ' ZPHR';
    $('s-remaining').textContent = remaining >= 0 ? fmt(remaining) + ' ZPHR' : 'insuffisant';
  } else {
    $('s-total').textContent = '—';
    $('s-remaining').textContent = '—';
  }
}
['send-amount', 'send-fee'].forEach((id) => $(id).addEventListener('input', () => { $('send-err').textContent = ''; updateSendSummary(); }));
$('send-max').addEventListener('click', () => {
  const b = state.balance;
  let fee = num($('send-fee').value);
  if (fee === null) fee = b ? b.min_fee : 1;
  if (b) $('send-amount').value = String(Math.max(0, b.private_ready - fee));
  updateSendSummary();
});
function renderWarnings(list) {
  const box = $('send-warnings');
  box.replaceChildren();
  box.hidden = !list.length;
  list.forEach((w) => {
    const d = node('div', 'banner send-alert ' + String(w.kind));
    d.appendChild(node('b', '', w.kind === 'lookalike' ? 'Adresse ressemblante' : 'Premier envoi'));
    d.appendChild(document.createTextNode(' — ' + w.message));
    if (w.similar_to) {
      d.appendChild(node('div', 'addr-box mono', groupAddr(w.similar_to)));
      d.appendChild(node('div', 'hint', 'Adresse déjà connue (début et fin identiques, milieu différent).'));
    }
    box.appendChild(d);
  });
}
const hasLookalike = (p) => !!p && (p.warnings || []).some((w) => w.kind === 'lookalike');
$('send-review').addEventListener('click', async () => {
  const btn = $('send-review');
  $('send-err').textContent = '';
  const r = await checkRecipient();
  if (r.state !== 'valide') { $('send-err').textContent = r.state === 'vide' ? 'Indiquez l\'adresse du destinataire.' : r.message; return; }
  const amount = num($('send-amount').value), fee = num($('send-fee').value);
  if (!amount) { $('send-err').textContent = 'Montant invalide (nombre entier de ZPHR).'; return; }
  if (fee === null) { $('send-err').textContent = 'Frais invalides.'; return; }
  busy(btn, true, 'Vérification…');
  try {
    const p = await invoke('prepare_tx', { to: $('send-to').value.trim(), amount, fee, knownExtra: carnet.addresses() });
    state.prepared = p;
    $('c-to').textContent = groupAddr(p.to);
    $('c-to').setAttribute('aria-label', p.to);
    $('c-amount').textContent = fmt(p.amount) + ' ZPHR';
    $('c-fee').textContent = fmt(p.fee) + ' ZPHR';
    $('c-total').textContent = fmt(p.total) + ' ZPHR';
    $('c-remaining').textContent = fmt(p.remaining) + ' ZPHR';
    $('c-inputs').textContent = p.inputs + ' sortie(s) dépensée(s), anneaux de leurres';
    renderWarnings(p.warnings || []);
    $('lookalike-ack-wrap').hidden = !hasLookalike(p);
    $('lookalike-ack').checked = false;
    showPanel('confirm');
    inspectClipboard();
    $('c-pwd').focus();
  } catch (e) {
    $('send-err').textContent = errText(e);
  } finally {
    busy(btn, false);
  }
});
$('c-back').addEventListener('click', () => {
  showPanel('form');
  $('c-pwd').value = '';
  $('lookalike-ack').checked = false;
});
$('c-sign').addEventListener('click', async () => {
  const p = state.prepared;
  if (!p) return;
  $('confirm-err').textContent = '';
  if (hasLookalike(p) && !$('lookalike-ack').checked) { $('confirm-err').textContent = 'Cochez la case après avoir relu l\'adresse entière.'; return; }
  inspectClipboard();
  const btn = $('c-sign');
  busy(btn, true, 'Signature…');
  try {
    const r = await invoke('sign_and_broadcast', { to: p.to, amount: p.amount, fee: p.fee, password: $('c-pwd').value });
    $('c-pwd').value = '';
    $('done-txid').textContent = r.tx_id;
    $('done-title').textContent = r.node_accepted === false ? 'Transaction signée mais refusée par le nœud' : 'Transaction envoyée';
    $('done-msg').textContent = r.message + (r.node_accepted === true ? ' Elle sera confirmée au prochain bloc.' : '');
    showPanel('done');
    $('send-to').value = '';
    $('send-amount').value = '';
    $('send-to-msg').replaceChildren();
    $('send-to-msg').className = 'field-msg';
    carnet.add(p.to);
    state.prepared = null;
    refreshAll();
  } catch (e) {
    $('confirm-err').textContent = errText(e);
  } finally {
    busy(btn, false);
  }
});
$('done-copy').addEventListener('click', () => copy($('done-txid').textContent, 'Id de transaction copié'));
$('done-new').addEventListener('click', () => resetSend());
$('done-explorer').addEventListener('click', () => { show('explorer'); galaxy.focus(null, $('done-txid').textContent); });

// ---------- navigation ----------
function show(view) {
  qsa('.nav').forEach((b) => {
    const on = b.dataset.view === view;
    b.classList.toggle('active', on);
    if (on) b.setAttribute('aria-current', 'page'); else b.removeAttribute('aria-current');
  });
  qsa('.view').forEach((v) => v.classList.toggle('active', v.id === 'v-' + view));
  if (view === 'receive') loadReceive();
  if (view === 'history') loadHistory();
  if (view === 'explorer') galaxy.start(); else galaxy.stop();
  if (view === 'settings') loadSettings();
  if (view === 'send') { resetSend(); updateSendSummary(); }
}
qsa('.nav').forEach((b) => b.addEventListener('click', () => show(b.dataset.view)));
document.addEventListener('click', (ev) => {
  const el = ev.target && ev.target.closest ? ev.target.closest('[data-goto]') : null;
  if (el) show(el.dataset.goto);
});

// ---------- access screen: tabs ----------
const tabs = qsa('.tab');
function selectTab(tab) {
  tabs.forEach((t) => {
    const on = t === tab;
    t.classList.toggle('active', on);
    t.setAttribute('aria-selected', on ? 'true' : 'false');
    t.tabIndex = on ? 0 : -1;
  });
  qsa('.tabpane').forEach((p) => p.classList.toggle('active', p.id === tab.dataset.tab));
}
tabs.forEach((t, i) => {
  t.addEventListener('click', () => selectTab(t));
  t.addEventListener('keydown', (ev) => {
    if (ev.key !== 'ArrowRight' && ev.key !== 'ArrowLeft') return;
    ev.preventDefault();
    const next = tabs[(i + (ev.key === 'ArrowRight' ? 1 : tabs.length - 1)) % tabs.length];
    selectTab(next);
    next.focus();
  });
});

// ---------- access screen: wallet lists ----------
function folderLabel(folder) {
  const parts = String(folder || '').split(/[\\/]+/).filter((p) => p);
  return parts.slice(-2).join('\\');
}
function modifiedText(ms) {
  if (!ms) return 'date inconnue';
  const d = new Date(Number(ms));
  try { return d.toLocaleString('fr-CA', { dateStyle: 'medium', timeStyle: 'short' }); }
  catch (e) { return d.toLocaleString(); }
}
function option(value, text) {
  const o = document.createElement('option');
  o.value = value;
  o.textContent = text;
  return o;
}
let listLoad = 0;
async function loadWalletList() {
  const token = ++listLoad;
  let list = [];
  try { list = await invoke('list_wallets'); } catch (e) { console.warn('liste des wallets :', errText(e)); }
  if (token !== listLoad) return;  // a newer reload owns the lists
  const sel = $('wallet-select');
  sel.textContent = '';
  if (!Array.isArray(list)) list = [];
  if (!list.length) sel.appendChild(option('', 'Aucun wallet trouvé — créez-en un ou indiquez un fichier'));
  for (const w of list) {
    const fmtText = w.format === 'fort' ? 'chiffrement fort' : '⚠ ancien format faible';
    sel.appendChild(option(w.path, w.name + '  ·  ' + fmtText + '  ·  ' + w.folder));
  }
  const last = localStorage.getItem('nw.lastWallet');
  if (last && list.some((w) => w.path === last)) sel.value = last;
  state.rememberPath = null;
  $('unlock-picked').textContent = '';
  await loadFoundWallets(list.length > 0, token);
}
let foundLoad = 0;
async function loadFoundWallets(hadEntries, listToken) {
  const token = ++foundLoad;
  let found = [];
  try { found = await invoke('discover_wallets'); } catch (e) { console.warn('wallets détectés :', errText(e)); }
  if (token !== foundLoad || (listToken !== undefined && listToken !== listLoad)) return;
  if (!Array.isArray(found)) found = [];
  const box = $('found-wallets'), ul = $('found-list');
  ul.textContent = '';
  if (!found.length) { box.hidden = true; return; }
  box.hidden = false;
  if (!hadEntries) {
    const empty = qsa('option', $('wallet-select')).find((o) => o.value === '');
    if (empty) empty.textContent = 'Aucun wallet ici — choisissez-en un détecté ci-dessus';
  }
  const rank = (g) => (g === 'actif' ? 0 : g === 'autre' ? 1 : 2);
  const byKey = new Map(), kept = [];
  for (const e of found) {
    const key = String(e.name).toLowerCase() + '|' + e.modified_ms;
    const held = byKey.get(key);
    if (!held) {
      const entry = { e, copies: 0, rank: rank(e.group), order: kept.length };
      byKey.set(key, entry);
      kept.push(entry);
    } else {
      held.copies += 1;
      if (rank(e.group) < held.rank) { held.e = e; held.rank = rank(e.group); }
    }
  }
  kept.sort((x, y) => x.rank - y.rank || Number(y.e.modified_ms || 0) - Number(x.e.modified_ms || 0) || x.order - y.order);
  const mainRank = kept[0].rank;
  const others = kept.filter((k) => k.rank !== mainRank);
  const shown = state.showArchived ? kept : kept.filter((k) => k.rank === mainRank);
  const selected = $('wallet-select').value;
  for (const k of shown) {
    const e = k.e;
    const title = e.id || e.name;
    const row = document.createElement('div');
    row.className = 'found-row';
    row.dataset.path = e.path;
    if (selected && e.path === selected) row.classList.add('picked');
    const info = document.createElement('div');
    info.className = 'found-info';
    const name = document.createElement('div');
    name.className = 'found-name mono';
    name.title = e.name;
    const strong = document.createElement('b');
    strong.textContent = title;
    name.appendChild(strong);
    let tag = null, cls = 'tag';
    if (e.in_backup || e.group === 'archive') tag = 'sauvegarde / archive';
    else if (e.group === 'autre') tag = 'autre emplacement';
    else if (!e.known_folder) { tag = 'nouveau dossier'; cls = 'tag new'; }
    if (tag) {
      const t = document.createElement('span');
      t.className = cls;
      t.textContent = tag;
      name.appendChild(t);
    }
    const sub = document.createElement('div');
    sub.className = 'found-sub';
    sub.title = e.path;
    sub.textContent = folderLabel(e.folder) + '  ·  modifié le ' + modifiedText(e.modified_ms) +
      (k.copies > 0 ? '  ·  +' + k.copies + ' copie' + (k.copies > 1 ? 's' : '') : '');
    info.appendChild(name);
    info.appendChild(sub);
    const open = document.createElement('button');
    open.type = 'button';
    open.className = 'btn secondary sm';
    open.textContent = 'Ouvrir';
    open.setAttribute('aria-label', 'Ouvrir le wallet ' + title + ', dossier ' + folderLabel(e.folder));
    open.addEventListener('click', () => pickFoundWallet(e));
    row.appendChild(info);
    row.appendChild(open);
    ul.appendChild(row);
  }
  const more = $('found-more');
  more.hidden = others.length === 0;
  const n = others.length;
  more.textContent = state.showArchived ? 'Masquer les autres emplacements et archives'
    : 'Afficher ' + n + ' autre' + (n > 1 ? 's' : '') + ' wallet' + (n > 1 ? 's' : '') + ' (autres emplacements, sauvegardes, archives)';
  more.setAttribute('aria-expanded', state.showArchived ? 'true' : 'false');
  ul.scrollTop = 0;
}
function markPicked(path) {
  qsa('.found-row', $('found-list')).forEach((r) => r.classList.toggle('picked', !!path && r.dataset.path === path));
}
function pickFoundWallet(e) {
  const sel = $('wallet-select');
  let opt = qsa('option', sel).find((o) => o.value.toLowerCase() === String(e.path).toLowerCase());
  if (!opt) {
    const empty = qsa('option', sel).find((o) => o.value === '');
    if (empty) empty.remove();
    opt = option(e.path, e.name + '  ·  détecté  ·  ' + folderLabel(e.folder));
    sel.appendChild(opt);
  }
  sel.value = opt.value;
  $('wallet-path').value = '';
  state.rememberPath = e.known_folder ? null : e.path;
  markPicked(opt.value);
  $('unlock-err').textContent = '';
  $('unlock-picked').textContent = 'Wallet ' + (e.id || e.name) + ' sélectionné — entrez son mot de passe pour l\'ouvrir.';
  $('unlock-pwd').focus();
}
$('found-rescan').addEventListener('click', () => loadWalletList());
$('found-more').addEventListener('click', () => {
  state.showArchived = !state.showArchived;
  loadFoundWallets(qsa('option', $('wallet-select')).some((o) => o.value !== ''));
});
$('wallet-select').addEventListener('change', () => {
  state.rememberPath = null;
  $('unlock-picked').textContent = '';
  markPicked($('wallet-select').value);
});

// ---------- access screen: unlock ----------
const submitOf = (form) => form.querySelector('button[type=submit]');
$('t-unlock').addEventListener('submit', async (ev) => {
  ev.preventDefault();
  const typed = $('wallet-path').value.trim();
  const path = typed || $('wallet-select').value;
  $('unlock-err').textContent = '';
  if (!path) { $('unlock-err').textContent = 'Choisissez un fichier wallet.'; return; }
  const btn = submitOf($('t-unlock'));
  busy(btn, true, 'Déchiffrement…');
  const remember = !!state.rememberPath && state.rememberPath === path;
  try {
    const w = await invoke('unlock', { path, password: $('unlock-pwd').value, remember });
    state.rememberPath = null;
    localStorage.setItem('nw.lastWallet', w.path);
    $('unlock-pwd').value = '';
    enterApp(w);
  } catch (e) {
    $('unlock-err').textContent = errText(e);
  } finally {
    busy(btn, false);
  }
});

// ---------- access screen: create ----------
function strength(p) {
  p = String(p || '');
  let n = 0;
  if (p.length >= 8) n++;
  if (p.length >= 12) n++;
  if (p.length >= 16) n++;
  if (/[A-Z]/.test(p) && /[a-z]/.test(p)) n++;
  if (/[0-9]/.test(p)) n++;
  if (/[^A-Za-z0-9_]/.test(p)) n++;
  return Math.min(100, Math.round((n / 6) * 100));
}
$('create-pwd').addEventListener('input', () => { $('create-strength').style.width = strength($('create-pwd').value) + '%'; });

let pendingCreated = null;
function fillSeed(words) {
  const ol = $('seed-words');
  ol.textContent = '';
  for (const w of words) {
    const li = document.createElement('li');
    li.textContent = w;
    ol.appendChild(li);
  }
}
function showCreateStep(step) {
  $('create-step1').hidden = step !== 1;
  $('create-step2').hidden = step !== 2;
}
$('t-create').addEventListener('submit', async (ev) => {
  ev.preventDefault();
  $('create-err').textContent = '';
  const btn = submitOf($('t-create'));
  busy(btn, true, 'Création…');
  try {
    const r = await invoke('create_wallet', { password: $('create-pwd').value, confirm: $('create-pwd2').value });
    $('create-pwd').value = '';
    $('create-pwd2').value = '';
    $('create-strength').style.width = '0%';
    pendingCreated = r.info;
    fillSeed(r.words);
    wipeWords(r.words);
    showCreateStep(2);
  } catch (e) {
    $('create-err').textContent = errText(e);
  } finally {
    busy(btn, false);
  }
});
$('seed-ok').addEventListener('change', () => { $('seed-continue').disabled = !$('seed-ok').checked; });
$('seed-continue').addEventListener('click', () => {
  const words = qsa('li', $('seed-words')).map((li) => li.textContent);
  $('seed-words').textContent = '';
  $('seed-ok').checked = false;
  $('seed-continue').disabled = true;
  startQuiz(words, {
    onSuccess() {
      showCreateStep(1);
      if (pendingCreated) {
        markBackupOk(pendingCreated.path);
        localStorage.setItem('nw.lastWallet', pendingCreated.path);
        const w = pendingCreated;
        pendingCreated = null;
        enterApp(w);
      }
    },
    onCancel(back) {
      if (!back) return;
      fillSeed(back);
      $('seed-ok').checked = false;
      $('seed-continue').disabled = true;
      showCreateStep(2);
    },
  });
});

// ---------- recovery-phrase quiz ----------
let quizState = null;
function wipeWords(list) {
  if (!Array.isArray(list)) return;
  for (let i = 0; i < list.length; i++) list[i] = '';
  list.length = 0;
}
function quizQuestion() {
  const q = quizState;
  $('quiz-q').textContent = 'Quel est le mot n° ' + (q.idx[q.pos] + 1) + ' ?  (' + (q.pos + 1) + '/' + q.idx.length + ')';
  $('quiz-answer').value = '';
}
function startQuiz(words, hooks) {
  const count = Math.min(3, words.length);
  const idx = [];
  while (idx.length < count) {
    const buf = new Uint32Array(1);
    crypto.getRandomValues(buf);
    const p = buf[0] % words.length;
    if (!idx.includes(p)) idx.push(p);
  }
  quizState = { words, hooks: hooks || {}, idx, pos: 0, fails: 0 };
  $('quiz-err').textContent = '';
  $('quiz-q').textContent = '';
  $('quiz').hidden = false;
  quizQuestion();
  setTimeout(() => $('quiz-answer').focus(), 30);
}
function finishQuiz(passed) {
  const q = quizState;
  if (!q) return;
  quizState = null;
  $('quiz').hidden = true;
  $('quiz-answer').value = '';
  $('quiz-err').textContent = '';
  if (passed) {
    wipeWords(q.words);
    if (q.hooks.onSuccess) q.hooks.onSuccess();
    return;
  }
  if (q.hooks.wipeOnCancel) wipeWords(q.words);
  if (q.hooks.onCancel) q.hooks.onCancel(q.hooks.wipeOnCancel ? undefined : q.words);
}
$('quiz-form').addEventListener('submit', (ev) => {
  ev.preventDefault();
  const q = quizState;
  if (!q) return;
  const expected = String(q.words[q.idx[q.pos]] || '').trim().toLowerCase();
  const answer = $('quiz-answer').value.trim().toLowerCase();
  if (answer === expected) {
    q.pos += 1;
    $('quiz-err').textContent = '';
    if (q.pos >= q.idx.length) { finishQuiz(true); return; }
    quizQuestion();
    $('quiz-answer').focus();
    return;
  }
  q.fails += 1;
  if (q.fails < 3) { $('quiz-err').textContent = "Ce n'est pas le bon mot. Reprenez votre papier."; return; }
  $('quiz-err').textContent = 'Trois essais incorrects. La phrase va être réaffichée : recopiez-la sur papier, puis recommencez.';
  quizState = null;
  $('quiz').hidden = true;
  $('quiz-answer').value = '';
  // The dialog closes at once; the message stays readable as a toast.
  toast('Trois essais incorrects. La phrase va être réaffichée : recopiez-la sur papier, puis recommencez.');
  if (q.hooks.wipeOnCancel) { wipeWords(q.words); if (q.hooks.onCancel) q.hooks.onCancel(); }
  else if (q.hooks.onCancel) q.hooks.onCancel(q.words);
});
$('quiz-cancel').addEventListener('click', () => finishQuiz(false));

// ---------- access screen: restore ----------
function countWords(t) { return String(t).trim().split(/\s+/).filter((w) => w).length; }
$('restore-phrase').addEventListener('input', () => { $('restore-count').textContent = countWords($('restore-phrase').value) + ' / 12 mots'; });
$('t-restore').addEventListener('submit', async (ev) => {
  ev.preventDefault();
  $('restore-err').textContent = '';
  const btn = submitOf($('t-restore'));
  busy(btn, true, 'Restauration…');
  try {
    const w = await invoke('restore_wallet', { phrase: $('restore-phrase').value, password: $('restore-pwd').value, confirm: $('restore-pwd2').value });
    $('restore-phrase').value = '';
    $('restore-pwd').value = '';
    $('restore-pwd2').value = '';
    $('restore-count').textContent = '0 / 12 mots';
    localStorage.setItem('nw.lastWallet', w.path);
    markBackupOk(w.path);
    enterApp(w);
    toast('Wallet restauré. La chaîne est relue pour retrouver vos fonds.');
  } catch (e) {
    $('restore-err').textContent = errText(e);
  } finally {
    busy(btn, false);
  }
});

// ---------- entering and locking ----------
function enterApp(w) {
  state.wallet = w;
  $('lock').hidden = true;
  $('app').hidden = false;
  $('side-addr').textContent = short(w.stealth_address, 12, 6);
  $('weak-banner').hidden = !w.weak_format;
  applyHide();
  show('home');
  refreshAll();
}
async function doLock() {
  try { await invoke('lock'); } catch (e) { /* the screen locks all the same */ }
  showLocked();
}
function showLocked() {
  qsa('#lock input[type=password], #lock textarea').forEach((el) => { el.value = ''; });
  $('create-strength').style.width = '0%';
  $('restore-count').textContent = '0 / 12 mots';
  $('tab-unlock').click();
  state.wallet = null;
  state.balance = null;
  state.history = [];
  $('app').hidden = true;
  $('lock').hidden = false;
  $('lock').scrollTop = 0;
  qsa('#app input[type=password]').forEach((el) => { el.value = ''; });
  clearTimeout(secretHide);
  hideSecret();
  galaxy.stop();
  loadWalletList();
}
$('btn-lock').addEventListener('click', () => doLock());

// Activity: at most one signal per 5 s, only while a wallet is open.
['mousemove', 'keydown', 'mousedown', 'wheel'].forEach((name) => {
  document.addEventListener(name, () => {
    if (!state.wallet) return;
    const now = Date.now();
    if (now - state.lastActivity <= 5000) return;
    state.lastActivity = now;
    invoke('touch_activity').catch(() => {});
  }, { passive: true });
});

// ---------- events ----------
listen('wallet_locked', () => {
  $('seed-words').textContent = '';
  $('seed-ok').checked = false;
  $('seed-continue').disabled = true;
  showCreateStep(1);
  pendingCreated = null;
  closeModals();
  if (!$('quiz').hidden && quizState) {
    quizState.hooks = Object.assign({}, quizState.hooks, { wipeOnCancel: true, onCancel: null });
    finishQuiz(false);
  }
  showLocked();
  toast('Wallet verrouillé après inactivité — clés effacées de la mémoire');
});
const onNet = () => invoke('net_status').then(renderNet).catch(() => {});
listen('node_status', onNet);
listen('sync_progress', onNet);
listen('wallet_updated', () => {
  refreshAll();
  if ($('v-explorer').classList.contains('active')) galaxy.reload();
});

// ---------- start-up ----------
(async () => {
  try {
    state.info = await invoke('app_info');
    qsa('.minlen').forEach((el) => { el.textContent = String(state.info.min_password_len); });
  } catch (e) { console.warn('app_info :', errText(e)); }
  await loadWalletList();
  $('lock').scrollTop = 0;
  invoke('net_status').then(renderNet).catch(() => {});
  setInterval(() => { if (state.wallet) refreshAll(); }, 30000);
  window.addEventListener('focus', () => { inspectClipboard(); });
  document.addEventListener('visibilitychange', () => { if (!document.hidden) inspectClipboard(); });
  document.body.dataset.ready = '1';
})();
