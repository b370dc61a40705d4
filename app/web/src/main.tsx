import "./styles.css";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { assertShell } from "./bridge/bridge";

// Outside the shell this throws and the script ends here: nothing renders and nothing is sent.
assertShell();

// No StrictMode: its double effects would repeat start-up work that must run once.
createRoot(document.getElementById("app")!).render(<App />);
