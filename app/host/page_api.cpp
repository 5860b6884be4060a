/*
 * Supplies the JavaScript that gives a page its `invoke` and `listen` calls. A call leaves as one
 * JSON text of command and arguments, and its promise settles from an answer array: `[true,
 * value]` resolves, while any other first element rejects with the second. Listeners stay in a map
 * on the page side, and `deliver` hands an event to those registered under exactly its name. The
 * second function in the text uses the `invoke` published by the first, so their order matters.
 */
#include "app/host/host.hpp"

namespace nimbo {

// The window carries calls through its script message handler "nimbo" (answered with a promise);
// the browser bridge exposes `__nimboBridge` instead. Everything else is the same text.
std::string_view page_api_script() {
  // A listener enters the map before `event:listen` is sent, so an event delivered while the
  // answer is pending still reaches it; a refusal takes it out again. A callback that throws is
  // logged and does not stop the others.
  static constexpr std::string_view script = R"JS((function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__NIMBO__')) return;
  var post = function (text) {
    var w = window.webkit, h = w && w.messageHandlers && w.messageHandlers.nimbo;
    if (h) return h.postMessage(text);
    if (typeof window.__nimboBridge === 'function') return window.__nimboBridge(text);
    return Promise.reject('Pont de commandes indisponible');
  };
  function invoke(cmd, args) {
    var text;
    try { text = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args }); }
    catch (e) { return Promise.reject(String(e)); }
    return Promise.resolve(post(text)).then(function (answer) {
      var r = JSON.parse(answer);
      if (r[0] === true) return r[1];
      throw r[1];
    });
  }
  var listeners = new Map();
  var nextId = 1;
  function listen(name, cb) {
    var id = nextId++, ev = String(name);
    listeners.set(id, { name: ev, cb: cb });
    return invoke('event:listen', { event: ev }).then(function () {
      return function unlisten() {
        if (!listeners.delete(id)) return Promise.resolve();
        return invoke('event:unlisten', { event: ev });
      };
    }, function (e) { listeners.delete(id); throw e; });
  }
  function deliver(name, payloadText) {
    var payload = JSON.parse(payloadText);
    listeners.forEach(function (l) {
      if (l.name !== name) return;
      try { l.cb({ event: name, payload: payload }); } catch (e) { console.error(e); }
    });
  }
  var core = Object.freeze({ invoke: invoke });
  var event = Object.freeze({ listen: listen });
  Object.defineProperty(window, '__NIMBO__', { value: Object.freeze({ core: core, event: event }) });
  Object.defineProperty(window, '__NIMBO_IPC__', { value: Object.freeze({ deliver: deliver }) });
  window.invoke = invoke;
  window.listen = listen;
})();
(function () {
  'use strict';
  // The update plugin's page interface: present, but none of its commands is granted.
  if (!window.__NIMBO__) return;
  var invoke = window.__NIMBO__.core.invoke;
  Object.defineProperty(window, '__NIMBO_UPDATER__', { value: Object.freeze({
    check: function () { return invoke('updater:check', {}); },
    download: function () { return invoke('updater:download', {}); },
    install: function () { return invoke('updater:install', {}); },
    downloadAndInstall: function () { return invoke('updater:download_and_install', {}); }
  }) });
})();
Object.freeze(Object.prototype);
)JS";
  // The view points into static storage and stays valid for the whole run.
  return script;
}

}  // namespace nimbo
