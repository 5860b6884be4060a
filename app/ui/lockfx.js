// Access screen background: slowly turning spirals sending out waves. At most 30 frames a
// second, at most 1.25 device pixels per CSS pixel, stopped whenever the window or the access
// screen is hidden, one still picture under reduced motion.
(function () {
  'use strict';
  var canvas = document.getElementById('lock-waves');
  var section = document.getElementById('lock');
  if (!canvas || !section) return;
  var ctx = canvas.getContext('2d', { alpha: true });
  if (!ctx) return;

  var PALETTE = [[0, 194, 224], [124, 108, 255], [255, 43, 214]];
  var PERIOD = 1000 / 30;
  var W = 1, H = 1, scale = 1, pending = 0, last = 0;
  var t0 = performance.now();
  var mq = window.matchMedia ? window.matchMedia('(prefers-reduced-motion: reduce)') : null;
  var reduced = function () { return !!(mq && mq.matches); };
  var visible = function () { return !document.hidden && !section.hasAttribute('hidden'); };
  var rgba = function (c, a) { return 'rgba(' + c[0] + ',' + c[1] + ',' + c[2] + ',' + a + ')'; };

  function size() {
    scale = Math.min(window.devicePixelRatio || 1, 1.25);
    W = Math.max(1, window.innerWidth || 0);
    H = Math.max(1, window.innerHeight || 0);
    canvas.width = Math.round(W * scale);
    canvas.height = Math.round(H * scale);
    ctx.setTransform(scale, 0, 0, scale, 0, 0);
  }

  var SPIRALS = [
    { reach: 1, arms: 6, rot: function (t) { return 0.10 * t; }, twist: 2.4, color: 0, peak: 0.34, wave: 1, dir: 1 },
    { reach: 0.9, arms: 5, rot: function (t) { return -0.07 * t + 0.5; }, twist: 2.0, color: 1, peak: 0.27, wave: 0.9, dir: -1 },
    { reach: 0.75, arms: 4, rot: function (t) { return 0.05 * t + 1.3; }, twist: 3.1, color: 2, peak: 0.20, wave: 1.1, dir: 1 },
  ];

  function draw(t) {
    ctx.clearRect(0, 0, W, H);
    var cx = W / 2, cy = H / 2;
    var R = 0.55 * Math.sqrt(W * W + H * H);
    var k, i, a;
    for (k = 0; k < 5; k++) {
      var p = (t / 9 + k / 5) % 1;
      var radius = 40 + p * R;
      var alpha = 0.22 * Math.sin(Math.PI * p);
      if (alpha <= 0.004) continue;
      ctx.beginPath();
      for (i = 0; i <= 120; i++) {
        var th = (i / 120) * 2 * Math.PI;
        var rho = radius + Math.sin(6 * th + 0.9 * t + k) * (3 + 10 * p) + Math.sin(3 * th - 0.6 * t) * 4;
        var x = cx + Math.cos(th) * rho, y = cy + Math.sin(th) * rho * 0.92;
        if (i === 0) ctx.moveTo(x, y); else ctx.lineTo(x, y);
      }
      ctx.closePath();
      ctx.lineWidth = 1.3;
      ctx.strokeStyle = rgba(PALETTE[k % 3], alpha.toFixed(3));
      ctx.stroke();
    }
    for (var s = 0; s < SPIRALS.length; s++) {
      var sp = SPIRALS[s];
      var M = sp.reach * R, col = PALETTE[sp.color], w = sp.wave * t;
      var g = ctx.createRadialGradient(cx, cy, 0, cx, cy, M);
      g.addColorStop(0, rgba(col, 0));
      g.addColorStop(0.25, rgba(col, sp.peak));
      g.addColorStop(1, rgba(col, 0));
      ctx.lineWidth = 1.4;
      ctx.strokeStyle = g;
      for (a = 0; a < sp.arms; a++) {
        var base = sp.rot(t) + (a / sp.arms) * 2 * Math.PI;
        ctx.beginPath();
        for (i = 0; i <= 140; i++) {
          var r = 14 + (i / 140) * M;
          var th2 = base + sp.dir * sp.twist * Math.log(r / 14 + 1);
          var rho2 = r + Math.sin(0.035 * r - 1.4 * w + a) * (4 + 0.03 * r);
          var x2 = cx + Math.cos(th2) * rho2, y2 = cy + Math.sin(th2) * rho2 * 0.92;
          if (i === 0) ctx.moveTo(x2, y2); else ctx.lineTo(x2, y2);
        }
        ctx.stroke();
      }
    }
  }

  function now() { return (performance.now() - t0) / 1000; }

  function frame(ts) {
    pending = 0;
    if (!visible() || reduced()) return;
    if (ts - last >= PERIOD) {
      last = ts;
      draw(now());
    }
    pending = requestAnimationFrame(frame);
  }

  function update() {
    if (!visible()) {
      if (pending) cancelAnimationFrame(pending);
      pending = 0;
      return;
    }
    if (reduced()) {
      if (pending) cancelAnimationFrame(pending);
      pending = 0;
      draw(4);
      return;
    }
    if (!pending) pending = requestAnimationFrame(frame);
  }

  size();
  window.addEventListener('resize', function () {
    size();
    if (reduced() && visible()) draw(4);
  });
  document.addEventListener('visibilitychange', update);
  if (mq) {
    if (mq.addEventListener) mq.addEventListener('change', update);
    else if (mq.addListener) mq.addListener(update);
  }
  new MutationObserver(update).observe(section, { attributes: true, attributeFilter: ['hidden'] });
  update();
})();
