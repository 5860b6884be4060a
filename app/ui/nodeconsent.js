// Node connection on the access screen: no form of the access screen submits while the
// "J'accepte la connexion du nœud" box is unticked. Runs before app.js so that its guards act
// before the forms' own handlers. The node consent screen itself comes with its own view.
(function () {
  'use strict';
  if (!window.__NIMBO__) return;
  var box = document.getElementById('lock-node-consent');
  if (!box) return;
  var forms = [['t-unlock', 'unlock-err'], ['t-create', 'create-err'], ['t-restore', 'restore-err']];
  function sync() {
    forms.forEach(function (f) {
      var form = document.getElementById(f[0]);
      var btn = form && form.querySelector('button[type=submit]');
      if (btn) btn.disabled = !box.checked;
    });
  }
  forms.forEach(function (f) {
    var form = document.getElementById(f[0]);
    if (!form) return;
    form.addEventListener('submit', function (ev) {
      if (box.checked) return;
      ev.preventDefault();
      ev.stopImmediatePropagation();
      var err = document.getElementById(f[1]);
      if (err) err.textContent = 'Acceptez la connexion du nœud pour entrer dans le portefeuille.';
    });
  });
  box.addEventListener('change', sync);
  sync();
})();

// Node consent screen and the settings block of the node: the user chooses the node of this PC
// or a remote node in read-only mode; the backend enforces what read-only forbids.
(function () {
  'use strict';
  // The page starts with the access screen invisible (class in the markup), so that it cannot
  // show for a frame before the node mode is known; outside the program there is nothing to ask.
  var api = window.__NIMBO__;
  var section = document.getElementById('node-consent');
  if (!api || !api.core || !section) { document.body.classList.remove('nc-pending'); return; }
  var $ = function (id) { return document.getElementById(id); };
  var call = function (cmd, args) { return api.core.invoke(cmd, args || {}); };
  var errText = function (e) { return typeof e === 'string' ? e : (e && e.message) ? e.message : String(e); };
  var reload = function () { if (typeof window.loadSettings === 'function') window.loadSettings(); };
  var returnTo = null;
  document.body.classList.add('nc-pending');

  function resetConsent() {
    $('nc-main').hidden = false;
    $('nc-remote').hidden = true;
    $('nc-check').checked = false;
    $('nc-ok').disabled = true;
    $('nc-ok').textContent = 'Accepter et démarrer le nœud';
    $('nc-err').textContent = '';
    $('nc-progress').textContent = '';
    $('nc-remote-err').textContent = '';
  }
  function showConsent(fromSettings) {
    resetConsent();
    returnTo = !fromSettings ? 'lock' : (!$('app').hidden ? 'app' : 'lock');
    $('nc-refuse').hidden = !!fromSettings;
    $('nc-cancel').hidden = !fromSettings;
    $('lock').hidden = true;
    $('app').hidden = true;
    section.hidden = false;
    section.scrollTop = 0;
    document.body.classList.remove('nc-pending');
    setTimeout(function () { $('nc-check').focus(); }, 30);
  }
  function leaveConsent() {
    section.hidden = true;
    if (returnTo === 'app') { $('app').hidden = false; reload(); }
    else { $('lock').hidden = false; $('lock').scrollTop = 0; }
    document.body.classList.remove('nc-pending');
    refreshSettings();
  }

  $('nc-check').addEventListener('change', function () { $('nc-ok').disabled = !$('nc-check').checked; });
  $('nc-ok').addEventListener('click', function () {
    if (!$('nc-check').checked) return;
    var ok = $('nc-ok');
    ok.disabled = true;
    $('nc-check').disabled = true;
    $('nc-err').textContent = '';
    $('nc-progress').textContent = 'Démarrage du nœud… (jusqu\'à 90 secondes au premier lancement)';
    call('node_accept_local').then(function (r) {
      $('nc-progress').textContent = String(r && r.message) + ' Ouverture du portefeuille…';
      setTimeout(leaveConsent, 900);
    }, function (e) {
      $('nc-progress').textContent = '';
      $('nc-err').textContent = errText(e);
      ok.textContent = 'Réessayer';
      ok.disabled = false;
    }).then(function () { $('nc-check').disabled = false; });
  });
  $('nc-refuse').addEventListener('click', function () {
    $('nc-main').hidden = true;
    $('nc-remote').hidden = false;
    setTimeout(function () { $('nc-addr').focus(); }, 30);
  });
  $('nc-back').addEventListener('click', function () { $('nc-remote').hidden = true; $('nc-main').hidden = false; });
  $('nc-cancel').addEventListener('click', function () { leaveConsent(); });
  $('nc-remote').addEventListener('submit', function (ev) {
    ev.preventDefault();
    $('nc-remote-err').textContent = '';
    var btn = $('nc-remote-ok');
    btn.disabled = true;
    call('node_use_remote', { addr: $('nc-addr').value.trim() }).then(function () { leaveConsent(); },
      function (e) { $('nc-remote-err').textContent = errText(e); }).then(function () { btn.disabled = false; });
  });

  function el(tag, attrs, text) {
    var e = document.createElement(tag);
    Object.keys(attrs || {}).forEach(function (k) { e.setAttribute(k, attrs[k]); });
    if (text !== undefined) e.textContent = text;
    return e;
  }
  function button(id, text) { var b = el('button', { type: 'button', id: id, class: 'btn nimbo' }, text); return b; }
  function mountSettings() {
    var form = $('settings-form');
    var label = form && form.querySelector('label[for="set-data"]');
    if (!form || !label || $('nc-settings')) return;
    var box = el('div', { id: 'nc-settings' });
    box.appendChild(el('div', { class: 'panel-title' }, 'Nœud Zephyrium de ce PC'));
    box.appendChild(el('dl', { id: 'nc-kv', class: 'kv mono small' }));
    var row = el('div', { class: 'row' });
    row.appendChild(button('nc-start', 'Démarrer le nœud'));
    row.appendChild(button('nc-ro-open', 'Passer en lecture seule…'));
    row.appendChild(button('nc-local', 'Activer le nœud de ce PC…'));
    box.appendChild(row);
    var ro = el('div', { id: 'nc-ro' });
    ro.hidden = true;
    ro.appendChild(el('p', { class: 'hint' }, 'Le nœud de ce PC sera arrêté et ne démarrera plus à l\'ouverture de session (ses données sont conservées). Avec un nœud distant, vous voyez vos soldes et votre historique, mais vous ne pouvez ni miner ni envoyer.'));
    ro.appendChild(el('label', { for: 'nc-ro-addr' }, 'Adresse du nœud distant (HÔTE:PORT)'));
    ro.appendChild(el('input', { id: 'nc-ro-addr', type: 'text', class: 'mono', spellcheck: 'false', autocomplete: 'off', placeholder: 'noeud.exemple.org:8001' }));
    var goRow = el('div', { class: 'row' });
    goRow.appendChild(button('nc-ro-go', 'Passer en lecture seule'));
    ro.appendChild(goRow);
    box.appendChild(ro);
    box.appendChild(el('p', { id: 'nc-set-err', class: 'err', role: 'alert' }));
    box.appendChild(el('p', { id: 'nc-set-ok', class: 'ok', role: 'status' }));
    form.insertBefore(box, label);

    $('nc-start').addEventListener('click', function () {
      var b = $('nc-start');
      $('nc-set-err').textContent = '';
      $('nc-set-ok').textContent = 'Démarrage du nœud…';
      b.disabled = true;
      call('node_accept_local').then(function (r) { $('nc-set-ok').textContent = String(r && r.message); },
        function (e) { $('nc-set-ok').textContent = ''; $('nc-set-err').textContent = errText(e); })
        .then(function () { b.disabled = false; refreshSettings(); });
    });
    $('nc-ro-open').addEventListener('click', function () {
      ro.hidden = !ro.hidden;
      if (!ro.hidden) $('nc-ro-addr').focus();
    });
    $('nc-ro-addr').addEventListener('keydown', function (ev) {
      if (ev.key !== 'Enter') return;
      ev.preventDefault();
      $('nc-ro-go').click();
    });
    $('nc-ro-go').addEventListener('click', function () {
      var b = $('nc-ro-go');
      $('nc-set-err').textContent = '';
      $('nc-set-ok').textContent = '';
      b.disabled = true;
      call('node_use_remote', { addr: $('nc-ro-addr').value.trim() }).then(function () {
        $('nc-set-ok').textContent = 'Lecture seule activée : minage et envoi désactivés.';
        ro.hidden = true;
        $('nc-ro-addr').value = '';
        reload();
      }, function (e) { $('nc-set-err').textContent = errText(e); })
        .then(function () { b.disabled = false; refreshSettings(); });
    });
    $('nc-local').addEventListener('click', function () { showConsent(true); });
  }
  // Read-only is said on the home view too, where mining and sending are.
  function showModeOnHome(st) {
    var line = $('home-readonly');
    if (!line) return;
    var ro = st.mode === 'remote' || (st.mode === 'local' && !st.full_access);
    line.hidden = !ro;
    line.textContent = ro ? 'Lecture seule — nœud ' + (st.mode === 'remote' ? 'distant ' : '') + st.node +
      ' : minage et envoi désactivés.' : '';
  }
  function refreshSettings() {
    if (!$('nc-settings')) return Promise.resolve();
    return call('node_setup_status').then(function (st) {
      showModeOnHome(st);
      var task = st.task || {};
      var mode = st.mode === 'local' ? (st.full_access ? 'nœud de ce PC (accès complet)' : 'nœud de ce PC, adresse non locale (lecture seule)')
        : st.mode === 'remote' ? 'lecture seule — nœud distant ' + st.node : 'pas encore choisi';
      var rows = [['Mode', mode], ['Nœud de ce PC', st.local_online ? 'fonctionne' : 'ne répond pas'],
        ['Tâche', '« ' + st.task_name + ' » : ' + (!task.exists ? 'absente' : task.enabled ? 'active' : 'désactivée')],
        ['Programme', st.node_exe_found ? String(st.node_exe) : 'introuvable (' + st.node_exe + ')'], ['Données', String(st.node_home)]];
      var kv = $('nc-kv');
      kv.replaceChildren();
      rows.forEach(function (r) { kv.appendChild(el('dt', {}, r[0])); kv.appendChild(el('dd', {}, r[1])); });
      var local = st.mode === 'local';
      $('nc-start').hidden = !(local && !st.local_online);
      $('nc-ro-open').hidden = !local;
      $('nc-local').hidden = local;
      if (!local) $('nc-ro').hidden = true;
    }, function (e) { $('nc-set-err').textContent = errText(e); });
  }
  document.addEventListener('click', function (ev) {
    var t = ev.target && ev.target.closest ? ev.target.closest('.nav[data-view="settings"]') : null;
    if (!t || !$('nc-settings')) return;
    $('nc-set-err').textContent = '';
    $('nc-set-ok').textContent = '';
    refreshSettings();
  });

  mountSettings();
  call('node_setup_status').then(function (st) {
    showModeOnHome(st);
    if (!st.mode) showConsent(false);
    else document.body.classList.remove('nc-pending');
  }, function (e) {
    console.warn('nœud :', errText(e));
    document.body.classList.remove('nc-pending');
  });
})();
