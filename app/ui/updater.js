// Updater panel: the update banner and the "Mises à jour" block of the settings. The page only asks
// the backend (check, install, preferences); download, signature check and install happen there.
(function () {
  'use strict';
  var api = window.__NIMBO__;
  if (!api || !api.core || typeof api.core.invoke !== 'function') return;

  var MIN_AUTO_GAP = 30000;
  var AUTO_EVERY = 120000;
  var last = null;
  var busy = false;
  var dismissed = null;
  var checking = false;
  var lastCheckAt = 0;

  function invoke(cmd, args) { return api.core.invoke(cmd, args || {}); }
  function listen(name, cb) {
    if (!api.event || typeof api.event.listen !== 'function') return;
    Promise.resolve(api.event.listen(name, cb)).catch(function (e) { console.warn('mise à jour :', errText(e)); });
  }
  function errText(e) {
    if (typeof e === 'string') return e;
    if (e && e.message) return e.message;
    return String(e);
  }
  function el(tag, attrs, children) {
    var node = document.createElement(tag);
    Object.keys(attrs || {}).forEach(function (k) {
      var v = attrs[k];
      if (k === 'class') node.className = v;
      else if (k === 'text') node.textContent = v;
      else node.setAttribute(k, v);
    });
    (children || []).forEach(function (c) { if (c) node.appendChild(c); });
    return node;
  }
  function $(id) { return document.getElementById(id); }

  // ---------- banner ----------
  var title = el('div', { id: 'upd-title', class: 'upd-title' });
  var meta = el('div', { class: 'upd-meta' });
  var notes = el('div', { class: 'upd-notes' });
  var fill = el('i');
  var bar = el('div', { class: 'upd-bar' }, [fill]);
  bar.hidden = true;
  var msg = el('div', { class: 'upd-msg', role: 'status' });
  var btnInstall = el('button', { type: 'button', class: 'btn primary', text: 'Mettre à jour' });
  var btnLock = el('button', { type: 'button', class: 'btn nimbo', text: 'Verrouiller le wallet' });
  btnLock.hidden = true;
  var btnLater = el('button', { type: 'button', class: 'btn nimbo', text: 'Plus tard' });
  var banner = el('div', { id: 'upd-banner', class: 'upd-banner', role: 'dialog', 'aria-live': 'polite', 'aria-labelledby': 'upd-title' }, [
    el('div', { class: 'upd-head' }, [el('span', { class: 'upd-ico', 'aria-hidden': 'true', text: '⟳' }), title]),
    meta, notes, bar, msg,
    el('div', { class: 'upd-row' }, [btnInstall, btnLock, btnLater]),
  ]);
  banner.hidden = true;
  document.body.appendChild(banner);

  function say(text, isErr) {
    msg.textContent = text;
    msg.className = isErr ? 'upd-msg err' : 'upd-msg';
  }
  function setBar(fraction) {
    if (fraction === null) { bar.hidden = true; return; }
    bar.hidden = false;
    fill.style.width = Math.min(100, Math.max(2, fraction * 100)).toFixed(1) + '%';
  }
  function fmtMo(bytes) {
    return (Number(bytes) / 1048576).toFixed(1).replace('.', ',') + ' Mo';
  }
  function walletVisible() {
    var lock = $('lock');
    return !!lock && lock.hidden;
  }

  function showBanner(r) {
    title.textContent = 'Nimbo Wallet ' + r.version + ' est disponible';
    meta.textContent = 'Version installée : ' + r.current_version + (r.date ? ' · publiée le ' + r.date : '');
    notes.textContent = r.notes || '';
    notes.hidden = !r.notes;
    say(r.wallet_open ? "Un wallet est ouvert : il sera demandé de le verrouiller avant l'installation."
      : "La signature du fichier est vérifiée avant l'installation.");
    btnLock.hidden = true;
    btnInstall.disabled = false;
    btnLater.disabled = false;
    setBar(null);
    banner.hidden = false;
  }

  async function install() {
    if (busy) return;
    busy = true;
    btnInstall.disabled = true;
    btnLater.disabled = true;
    btnLock.hidden = true;
    say('Téléchargement…');
    setBar(0.02);
    try {
      await invoke('update_install');
      // Normally the program has ended before this answer.
      say('Installation lancée : Nimbo Wallet va redémarrer.');
    } catch (e) {
      var text = errText(e);
      busy = false;
      btnInstall.disabled = false;
      btnLater.disabled = false;
      setBar(null);
      say(text, true);
      if (/verrouillez/i.test(text)) btnLock.hidden = false;
    }
  }

  var checkSeq = 0;
  async function check(manual) {
    if (!manual && (checking || Date.now() - lastCheckAt < MIN_AUTO_GAP)) return last;
    checking = true;
    lastCheckAt = Date.now();
    var mine = ++checkSeq;
    try {
      var r = await invoke('update_check');
      // An older check answered late says nothing over a newer one (a manual check beside an
      // automatic one): only the newest decides what the banner shows.
      if (mine !== checkSeq) return r;
      last = r;
      if (!r || !r.available) { banner.hidden = true; return r; }
      if (!manual && dismissed === r.version) return r;
      showBanner(r);
      // Only on the access screen with no wallet open: never under the user's hands.
      if (!manual && r.auto_install && !r.wallet_open && !walletVisible()) install();
      return r;
    } catch (e) {
      if (manual) throw e;
      console.warn('mise à jour :', errText(e));
      return null;
    } finally {
      if (mine === checkSeq) checking = false;
    }
  }
  function auto() { check(false); }

  btnInstall.addEventListener('click', function () { install(); });
  btnLater.addEventListener('click', function () {
    if (last) dismissed = last.version;
    banner.hidden = true;
  });
  btnLock.addEventListener('click', function () {
    var lockBtn = $('btn-lock') || document.querySelector("[data-action='lock']") || $('lock-btn');
    if (lockBtn) lockBtn.click();
    say('Wallet verrouillé ? Cliquez à nouveau sur « Mettre à jour ».');
    btnLock.hidden = true;
  });

  listen('update_progress', function (ev) {
    var p = (ev && ev.payload) || {};
    if (p.phase === 'download') {
      var hasTotal = p.total !== null && p.total !== undefined;
      setBar(hasTotal && Number(p.total) !== 0 ? Number(p.downloaded) / Number(p.total) : 0.5);
      say('Téléchargement… ' + fmtMo(p.downloaded) + (hasTotal ? ' / ' + fmtMo(p.total) : ''));
    } else if (p.phase === 'verified') {
      setBar(1);
      say('Signature vérifiée.');
    } else if (p.phase === 'install') {
      setBar(1);
      say('Installation… Nimbo Wallet va se fermer puis redémarrer.');
    }
  });
  listen('update_due', auto);
  listen('wallet_locked', function () { setTimeout(auto, 800); });

  // ---------- settings block ----------
  function buildSettings() {
    var kv = $('about-kv');
    var panel = kv && kv.closest('.panel');
    if (!panel || $('upd-settings')) return;
    var src = el('input', { id: 'upd-src', type: 'text', class: 'mono', spellcheck: 'false', autocomplete: 'off',
      placeholder: "Par défaut : la source écrite dans le fichier de configuration de l'application" });
    var info = el('p', { id: 'upd-info', class: 'hint' });
    var box = el('input', { id: 'upd-auto', type: 'checkbox' });
    var err = el('p', { id: 'upd-err', class: 'err', role: 'alert' });
    var st = el('p', { id: 'upd-st', class: 'ok', role: 'status' });
    var btnCheck = el('button', { id: 'upd-check', type: 'button', class: 'btn primary', text: 'Vérifier les mises à jour' });
    var btnSave = el('button', { id: 'upd-save', type: 'button', class: 'btn nimbo', text: 'Enregistrer' });
    panel.appendChild(el('div', { id: 'upd-settings', class: 'upd-settings' }, [
      el('h3', { class: 'panel-title', text: 'Mises à jour' }),
      el('label', { for: 'upd-src', text: "Source des mises à jour (URL d'un latest.json, https://)" }),
      src, info,
      el('label', { class: 'upd-check' }, [box, document.createTextNode(' Installer automatiquement (activé par défaut ; jamais quand un wallet est ouvert)')]),
      err, st,
      el('div', { class: 'row' }, [btnCheck, btnSave]),
    ]));

    async function load() {
      try {
        var p = await invoke('update_prefs');
        src.value = p.endpoint_setting || '';
        src.placeholder = 'Par défaut : ' + (p.default_endpoints || []).join(', ');
        box.checked = !!p.auto_install;
        src.disabled = !!p.env_override;
        if (p.env_override) info.textContent = 'Source imposée par la variable NIMBOWALLET_UPDATE_URL : ' + p.env_override;
        else if (p.error) info.textContent = p.error;
        else info.textContent = 'Source utilisée : ' + (p.effective_endpoints || []).join(', ');
      } catch (e) {
        err.textContent = errText(e);
      }
    }
    btnSave.addEventListener('click', async function () {
      err.textContent = '';
      st.textContent = '';
      try {
        await invoke('update_set_prefs', { endpoint: src.value.trim(), autoInstall: box.checked });
        st.textContent = 'Enregistré.';
        load();
      } catch (e) {
        err.textContent = errText(e);
      }
    });
    btnCheck.addEventListener('click', async function () {
      err.textContent = '';
      st.textContent = 'Vérification…';
      btnCheck.disabled = true;
      try {
        var r = await check(true);
        st.textContent = r && r.available ? 'Version ' + r.version + ' disponible.'
          : 'Vous avez la dernière version (' + (r ? r.current_version : '?') + ').';
      } catch (e) {
        st.textContent = '';
        err.textContent = errText(e);
      }
      btnCheck.disabled = false;
    });
    load();
  }

  // ---------- start ----------
  function start() {
    buildSettings();
    // The first check waits until the access screen is up, so the start is not slowed.
    setTimeout(auto, 2500);
    setInterval(auto, AUTO_EVERY);
    var lock = $('lock');
    if (lock && typeof MutationObserver === 'function') {
      new MutationObserver(function (records) { records.forEach(function () { setTimeout(auto, 400); }); }).observe(lock, { attributes: true, attributeFilter: ['hidden'] });
    }
    document.addEventListener('visibilitychange', function () { if (!document.hidden) auto(); });
    window.addEventListener('focus', auto);
  }
  if (document.readyState === 'complete') start();
  else window.addEventListener('load', start, { once: true });
})();
