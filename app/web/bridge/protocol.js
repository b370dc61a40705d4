// The page side of the bridge between the page and the shell, defined once: the shell injects this
// script at document start (followed by a call that installs it over its script message handler),
// and the page's tests install it over a fake transport, so a fake that passes speaks the real protocol.
//
// Page -> shell: transport.post(text), text = JSON {"id": n, "cmd": name, "args": {...}}.
// Shell -> page: __KESTRO_BRIDGE__.__reply(id, ok, value)   ok: the command's JSON result; else its error text.
//                __KESTRO_BRIDGE__.__callback(id, value)      a registered callback (event handler, channel).
// Events: "plugin:event|listen" {event, target: {kind: "Any"}, handler: <callback id>} answers an event id;
// each event then arrives as __callback(handler, {event, id: <event id>, payload}).
// "plugin:event|unlisten" {event, eventId} ends it.
(function () {
  "use strict";
  function install(transport) {
    var nextId = 1;
    var pending = new Map();
    var callbacks = new Map();
    var bridge = {
      invoke: function (cmd, args) {
        return new Promise(function (resolve, reject) {
          var id = nextId++;
          pending.set(id, { resolve: resolve, reject: reject });
          try {
            transport.post(JSON.stringify({ id: id, cmd: String(cmd), args: args == null ? {} : args }));
          } catch (error) {
            pending.delete(id);
            reject(String(error));
          }
        });
      },
      transformCallback: function (fn, once) {
        var id = nextId++;
        callbacks.set(id, { fn: fn, once: once === true });
        return id;
      },
      unregisterCallback: function (id) {
        callbacks.delete(id);
      },
      __reply: function (id, ok, value) {
        var entry = pending.get(id);
        if (!entry) return;
        pending.delete(id);
        if (ok) entry.resolve(value);
        else entry.reject(value);
      },
      __callback: function (id, value) {
        var entry = callbacks.get(id);
        if (!entry) return;
        if (entry.once) callbacks.delete(id);
        entry.fn(value);
      },
    };
    Object.defineProperty(globalThis, "__KESTRO_BRIDGE__", {
      value: Object.freeze(bridge),
      writable: false,
      configurable: false,
      enumerable: false,
    });
    return bridge;
  }
  if (typeof globalThis.__kestroInstallBridge !== "function") {
    Object.defineProperty(globalThis, "__kestroInstallBridge", { value: install, writable: false, configurable: false });
  }
})();
