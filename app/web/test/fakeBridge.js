// A stand-in for the shell, built on the real bridge protocol (../bridge/protocol.js must run first): it
// installs the protocol over a fake transport that answers each command from a script and can emit events.
// Runs in the browser (Playwright init script) and in Node (Vitest).
//
// script: { [command]: reply | (args) => reply | (args) => Promise<reply> }, a reply being {ok, value},
// optionally with delayMs, or {hold: true}, which leaves the call unanswered until release(command, reply);
// a promise holds the answer back until it settles; a command missing from the
// script answers the shell's "Command {name} not found". Event subscriptions are served here, as the
// framework would, unless the script answers them itself.
(function () {
  "use strict";
  function installFakeBridge(script) {
    var commands = script || {};
    var calls = [];
    var subscriptions = [];
    var nextEventId = 1;
    var held = [];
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
        if (reply && typeof reply.then === "function") {
          reply.then(function (settled) {
            send(message.id, settled);
          });
          return;
        }
        if (reply.hold) {
          held.push({ cmd: message.cmd, id: message.id });
          return;
        }
        send(message.id, reply);
      },
    });

    // The shell answers later, never inside the call.
    function send(id, reply) {
      setTimeout(function () {
        bridge.__reply(id, reply.ok, reply.value);
      }, reply.delayMs || 0);
    }

    var controller = {
      calls: calls,
      setScript: function (next) {
        commands = next || {};
        calls.length = 0;
        subscriptions = [];
        held = [];
      },
      answer: function (cmd, reply) {
        commands[cmd] = reply;
      },
      held: function () {
        return held.map(function (h) {
          return h.cmd;
        });
      },
      release: function (cmd, reply) {
        var index = held.findIndex(function (h) {
          return h.cmd === cmd;
        });
        if (index < 0) throw new Error("no held call of " + cmd);
        var call = held.splice(index, 1)[0];
        send(call.id, reply);
      },
      count: function (cmd) {
        return calls.filter(function (c) {
          return c.cmd === cmd;
        }).length;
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
