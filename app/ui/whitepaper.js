// Whitepaper viewer: arrives with its own view.
(function () {
  'use strict';
})();
