// Updater panel: arrives with its own view; it does nothing without the program's interface.
(function () {
  'use strict';
  if (!window.__NIMBO__) return;
})();
