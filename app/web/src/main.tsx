// Must stay the first import: its module runs before all the others.
import { startupRequests } from "./early";
import "./styles.css";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { RootController } from "./flows/root";
import { pageStore } from "./store/pageStore";

// The root's work starts before the first render, not from an effect: start-up is already under way.
const root = new RootController(pageStore, { interactionTarget: window, startup: startupRequests });
root.start();

// No StrictMode: its double effects would repeat work that must run once.
createRoot(document.getElementById("app")!).render(<App root={root} />);
