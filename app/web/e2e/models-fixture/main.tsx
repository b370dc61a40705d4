// A small stand-in for the root view: the first-model screen while there is no configuration, else the
// models or the agents view in a main area like the dashboard's. The root's controller serves the provider
// catalog but is not started (no sign-in, no flows); everything else is the page's own code.
import "../../src/styles.css";
import { useState } from "react";
import { createRoot } from "react-dom/client";
import { assertShell } from "../../src/bridge/bridge";
import { RootController } from "../../src/flows/root";
import { RootContext } from "../../src/flows/RootContext";
import { refreshConfigs } from "../../src/models/configActions";
import { AgentsView } from "../../src/screens/agents/AgentsView";
import { ModelsView } from "../../src/screens/models/ModelsView";
import { FirstModelScreen } from "../../src/screens/setup/FirstModelScreen";
import { pageStore, usePageStore } from "../../src/store/pageStore";

assertShell();
(globalThis as { __pageStore?: typeof pageStore }).__pageStore = pageStore;

type View = "models" | "agents";

function Root() {
  const screen = usePageStore((state) => state.screen);
  const [view, setView] = useState<View>((new URLSearchParams(location.search).get("view") as View) ?? "models");
  if (screen === "setup") return <FirstModelScreen />;
  if (screen !== "dashboard") return null;
  const tab = (name: View, label: string) => (
    <button type="button" data-testid={`tab-${name}`} onClick={() => setView(name)}>
      {label}
    </button>
  );
  return (
    <div style={{ display: "flex", flexDirection: "column", height: "100vh" }}>
      <nav style={{ display: "flex", gap: 8, height: 28 }}>
        {tab("models", "models")}
        {tab("agents", "agents")}
        <button type="button" data-testid="tab-none" onClick={() => setView("none" as View)}>
          none
        </button>
      </nav>
      <main
        style={{ flex: 1, minHeight: 0, padding: "2rem 2.5rem", display: "flex", flexDirection: "column" }}
        className="bg-app-panel"
      >
        {view === "models" && <ModelsView />}
        {view === "agents" && <AgentsView />}
      </main>
    </div>
  );
}

const root = new RootController(pageStore);
createRoot(document.getElementById("app")!).render(
  <RootContext.Provider value={root}>
    <Root />
  </RootContext.Provider>,
);

refreshConfigs().then(
  (configs) => pageStore.getState().setScreen(configs.length > 0 ? "dashboard" : "setup"),
  (failure: unknown) => console.error("fixture start failed", failure),
);
