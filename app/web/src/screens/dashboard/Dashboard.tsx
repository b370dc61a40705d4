import { useState, type ComponentType } from "react";
import { AgentsView } from "../agents/AgentsView";
import { ModelsView } from "../models/ModelsView";
import { Bot, cn, Cpu, LayoutDashboard } from "../../ui";
import { OverviewView } from "./OverviewView";
import { UserMenu } from "./UserMenu";

type View = "overview" | "models" | "agents";

const NAVIGATION: { view: View; label: string; Icon: ComponentType<{ className?: string }> }[] = [
  { view: "overview", label: "概览", Icon: LayoutDashboard },
  { view: "models", label: "模型", Icon: Cpu },
  { view: "agents", label: "Agents", Icon: Bot },
];

// Shown anew (after the sign-in or first-model screen) it starts on the overview.
export function Dashboard() {
  const [view, setView] = useState<View>("overview");
  return (
    <div className="flex h-screen flex-col bg-app-panel text-app-text-primary md:flex-row">
      <aside className="flex shrink-0 flex-col gap-app-group-gap border-b border-app-border bg-app-sidebar p-3 md:w-app-sidebar md:border-r md:border-b-0">
        <nav aria-label="导航" className="flex gap-2 overflow-x-auto md:flex-col md:overflow-visible">
          {NAVIGATION.map(({ view: item, label, Icon }) => {
            const chosen = item === view;
            return (
              <button
                key={item}
                type="button"
                aria-current={chosen ? "page" : undefined}
                onClick={() => setView(item)}
                className={cn(
                  "flex h-9 min-w-fit shrink-0 items-center gap-2 rounded-app-md px-3 transition-colors md:w-full",
                  chosen
                    ? "bg-app-active text-app-text-primary"
                    : "text-app-text-secondary hover:bg-app-active/80 hover:text-app-text-primary",
                )}
              >
                <Icon className="size-app-icon-sm shrink-0" aria-hidden />
                <span className={cn("typo-ui", chosen ? "font-medium" : "font-normal")}>{label}</span>
              </button>
            );
          })}
        </nav>
        <div className="hidden md:block md:flex-1" />
        <div className="flex flex-col gap-app-group-gap">
          <div className="h-px bg-app-border" />
          <UserMenu />
        </div>
      </aside>
      {/* Only the main area scrolls; the sidebar stays in place. The model form's action bar stays at its
          bottom (--bottom-pad), and a field reached by the keyboard is scrolled out from under it. */}
      <main className="min-h-0 flex-1 scroll-pb-28 overflow-y-auto bg-app-panel px-app-viewport py-app-page-y [--bottom-pad:var(--spacing-app-page-y)] md:px-app-page-x">
        <div className="flex min-h-full w-full flex-col">
          {view === "overview" && <OverviewView />}
          {view === "models" && <ModelsView />}
          {view === "agents" && <AgentsView />}
        </div>
      </main>
    </div>
  );
}
