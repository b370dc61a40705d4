import "./styles.css";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { appVersion, assertShell, setWindowTitle } from "./bridge/bridge";
import { pageStore } from "./store/pageStore";

// Outside the shell this throws and the script ends here: nothing renders and nothing is sent.
assertShell();

// No StrictMode: its double effects would repeat start-up work that must run once.
createRoot(document.getElementById("app")!).render(<App />);

async function start(): Promise<void> {
  const version = await appVersion();
  pageStore.getState().setVersion(version);
  await setWindowTitle(`岚序助手 v${version}`);
}

start().catch((error: unknown) => console.error("start-up failed", error));
