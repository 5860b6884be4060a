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
