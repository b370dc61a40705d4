// The shell's model and agent commands over an in-memory profile, on top of the fake bridge
// (fakeBridge.js must run first), for the browser tests of the model form, the models view and the
// agents view. Any command can be held back (answered later, in order, by release) or made to fail.
(function () {
  "use strict";
  function installFakeModelShell(seed) {
    var state = {
      configs: (seed && seed.configs) || [],
      assignments: (seed && seed.assignments) || {},
      agents: (seed && seed.agents) || [],
      catalog: (seed && seed.catalog) || { version: 1, updated_at: "", providers: [] },
      testResult: (seed && seed.testResult) || { ok: true, value: null },
    };
    var nextId = 1;
    var failing = {};
    var holding = {};
    var queued = {};

    var ok = function (value) {
      return { ok: true, value: value === undefined ? null : value };
    };
    var fail = function (text) {
      return { ok: false, value: text };
    };
    var copy = function (value) {
      return JSON.parse(JSON.stringify(value));
    };
    var find = function (id) {
      return state.configs.findIndex(function (config) {
        return config.id === id;
      });
    };
    // One default among the stored configurations, as the shell keeps it.
    function markDefault(id) {
      state.configs.forEach(function (config) {
        config.is_default = config.id === id;
      });
    }
    function upsert(config) {
      if (state.configs.length === 0) config.is_default = true;
      var at = find(config.id);
      if (at >= 0) state.configs[at] = copy(config);
      else state.configs.push(copy(config));
      if (config.is_default) markDefault(config.id);
      return config;
    }

    var bodies = {
      list_model_configs: function () {
        return ok(copy(state.configs));
      },
      get_default_model_config: function () {
        var found = state.configs.find(function (config) {
          return config.is_default;
        });
        return ok(found ? copy(found) : null);
      },
      save_model_config: function (args) {
        var config = copy(args.config);
        if (!config.id || !config.id.trim()) config.id = "cfg-" + nextId++;
        if (config.created_at === 0) config.created_at = 1800000000 + nextId;
        return ok(upsert(config));
      },
      update_model_config: function (args) {
        if (find(args.config.id) < 0) return fail("配置不存在");
        return ok(upsert(copy(args.config)));
      },
      set_default_model_config: function (args) {
        if (find(args.id) < 0) return fail("配置不存在");
        markDefault(args.id);
        return ok();
      },
      delete_model_config: function (args) {
        if (find(args.id) < 0) return fail("配置不存在");
        var wasDefault = state.configs[find(args.id)].is_default;
        state.configs = state.configs.filter(function (config) {
          return config.id !== args.id;
        });
        if (wasDefault && state.configs.length > 0) markDefault(state.configs[0].id);
        return ok();
      },
      test_model_connection: function () {
        return state.testResult;
      },
      get_provider_catalog: function () {
        return ok(copy(state.catalog));
      },
      list_agents: function () {
        return ok(copy(state.agents));
      },
      list_agent_model_assignments: function () {
        return ok(copy(state.assignments));
      },
      save_agent_model_assignment: function (args) {
        if (args.modelId === undefined || args.modelId === null) delete state.assignments[args.agentId];
        else state.assignments[args.agentId] = args.modelId;
        return ok();
      },
      open_external_url: function () {
        return ok();
      },
    };

    var script = {};
    Object.keys(bodies).forEach(function (cmd) {
      script[cmd] = function (args) {
        var answer = function () {
          return failing[cmd] !== undefined ? fail(failing[cmd]) : bodies[cmd](args);
        };
        if (!holding[cmd]) return answer();
        return new Promise(function (resolve) {
          (queued[cmd] = queued[cmd] || []).push(function (reply) {
            resolve(reply || answer());
          });
        });
      };
    });
    globalThis.__fakeBridge.setScript(script);

    var controls = {
      state: state,
      // Later calls of cmd wait for release.
      hold: function (cmd) {
        holding[cmd] = true;
      },
      // Answers the oldest waiting call of cmd, with the given reply or the command's own answer.
      release: function (cmd, reply) {
        var waiting = queued[cmd] || [];
        if (waiting.length === 0) throw new Error("no call of " + cmd + " is waiting");
        waiting.shift()(reply);
      },
      waiting: function (cmd) {
        return (queued[cmd] || []).length;
      },
      unhold: function (cmd) {
        holding[cmd] = false;
        while ((queued[cmd] || []).length > 0) controls.release(cmd);
      },
      fail: function (cmd, text) {
        failing[cmd] = text;
      },
      pass: function (cmd) {
        delete failing[cmd];
      },
    };
    globalThis.__fakeModels = controls;
    return controls;
  }
  globalThis.__kestroInstallFakeModelShell = installFakeModelShell;
})();
