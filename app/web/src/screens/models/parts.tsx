import { useCallback, useState } from "react";
import { Button, Surface, cn, useOutsidePress } from "../../ui";

export interface MenuAction {
  label: string;
  run(): void;
  danger?: boolean;
  disabled?: boolean;
}

// A small button that opens a list of actions below it, aligned with its right edge.
export function MenuButton({ label, actions }: { label: string; actions: MenuAction[] }) {
  const [open, setOpen] = useState(false);
  const close = useCallback(() => setOpen(false), []);
  const root = useOutsidePress<HTMLDivElement>(open, close);

  return (
    <div ref={root} className="relative">
      <Button
        variant="outline"
        size="sm"
        className="font-normal"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((shown) => !shown)}
      >
        {label}
      </Button>
      {open && (
        <Surface
          tone="panel"
          radius="md"
          shadow="soft"
          role="menu"
          className="absolute right-0 top-full z-40 mt-2 min-w-32 p-1"
        >
          {actions.map((action) => (
            <button
              key={action.label}
              type="button"
              role="menuitem"
              disabled={action.disabled}
              className={cn(
                "flex h-9 w-full items-center whitespace-nowrap rounded-app-md px-3 text-left typo-ui transition-colors " +
                  "disabled:cursor-not-allowed disabled:opacity-50",
                action.danger
                  ? "text-app-danger-fg hover:bg-app-danger-soft disabled:hover:bg-transparent"
                  : "text-app-text-primary hover:bg-app-surface disabled:hover:bg-transparent",
              )}
              onClick={() => {
                setOpen(false);
                action.run();
              }}
            >
              {action.label}
            </button>
          ))}
        </Surface>
      )}
    </div>
  );
}
