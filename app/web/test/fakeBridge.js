// A stand-in for the shell, built on the real bridge protocol (../bridge/protocol.js must run first): it
// installs the protocol over a fake transport that answers each command from a script and can emit events.
// Runs in the browser (Playwright init script) and in Node (Vitest).
//
// script: { [command]: {ok, value} | (args) => {ok, value} | (args) => Promise<{ok, value}> }; a command
// missing from it answers the shell's "Command {name} not found". Event subscriptions are served here, as
// the framework would, unless the script answers them itself.
(function () {
  "use strict";
  function installFakeBridge(script) {
    var commands = script || {};
    var calls = [];
    var subscriptions = [];
    var nextEventId = 1;
    var bridge;

    function answer(cmd, args) {
      var entry = commands[cmd];
      if (entry !== undefined) return typeof entry === "function" ? entry(args) : entry;
      if (cmd === "plugin:event|listen") {
        var eventId = nextEventId++;
        subscriptions.push({ event: args.event, eventId: eventId, handler: args.handler });
        return { ok: true, value: eventId };
      }
      if (cmd === "plugin:event|unlisten") {
        subscriptions = subscriptions.filter(function (s) {
          return !(s.event === args.event && s.eventId === args.eventId);
        });
        return { ok: true, value: null };
      }
      return { ok: false, value: "Command " + cmd + " not found" };
    }

    bridge = globalThis.__kestroInstallBridge({
      post: function (text) {
        var message = JSON.parse(text);
        calls.push({ cmd: message.cmd, args: message.args });
        var reply = answer(message.cmd, message.args);
        // The shell answers later, never inside the call.
        function send(settled) {
          setTimeout(function () {
            bridge.__reply(message.id, settled.ok, settled.value);
          }, 0);
        }
        // A script entry may hold its answer back by returning a promise of it.
        if (reply && typeof reply.then === "function") reply.then(send);
        else send(reply);
      },
    });

    var controller = {
      calls: calls,
      setScript: function (next) {
        commands = next || {};
        calls.length = 0;
      },
      subscriptions: function () {
        return subscriptions.slice();
      },
      emit: function (event, payload) {
        subscriptions.forEach(function (s) {
          if (s.event === event) bridge.__callback(s.handler, { event: event, id: s.eventId, payload: payload });
        });
      },
    };
    globalThis.__fakeBridge = controller;
    return controller;
  }
  globalThis.__kestroInstallFakeBridge = installFakeBridge;
})();
