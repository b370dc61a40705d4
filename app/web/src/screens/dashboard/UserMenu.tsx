import { useCallback, useState } from "react";
import { useRoot } from "../../flows/RootContext";
import { usePageStore } from "../../store/pageStore";
import { ChevronDown, LogOut, RotateCcw, Surface, Text, useOutsidePress } from "../../ui";
import { avatarInitial } from "./avatar";

const ITEM = "flex h-9 w-full items-center gap-2 rounded-app-md px-3 text-left transition-colors";

export function UserMenu() {
  const root = useRoot();
  const username = usePageStore((s) => s.auth?.username ?? "");
  const [open, setOpen] = useState(false);
  const close = useCallback(() => setOpen(false), []);
  const container = useOutsidePress<HTMLDivElement>(open, close);

  const choose = (action: () => Promise<void>) => {
    setOpen(false);
    void action();
  };

  return (
    <div ref={container} className="relative">
      {open && (
        <Surface
          tone="panel"
          radius="md"
          shadow="soft"
          role="menu"
          className="absolute bottom-full left-0 z-10 mb-2 w-app-menu p-1"
        >
          <button
            type="button"
            role="menuitem"
            className={`${ITEM} text-app-text-primary hover:bg-app-surface`}
            onClick={() => choose(() => root.session.reauthorize())}
          >
            <RotateCcw className="size-4 shrink-0" aria-hidden />
            <span className="typo-ui">重新授权</span>
          </button>
          <button
            type="button"
            role="menuitem"
            className={`${ITEM} text-app-danger-fg hover:bg-app-danger-soft`}
            onClick={() => choose(() => root.session.logout())}
          >
            <LogOut className="size-4 shrink-0" aria-hidden />
            <span className="typo-ui">退出登录</span>
          </button>
        </Surface>
      )}
      <button
        type="button"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((was) => !was)}
        className="flex h-10 w-full items-center gap-2 rounded-app-md px-3 text-left text-app-text-primary transition-colors hover:bg-app-active"
      >
        <span className="flex size-app-avatar shrink-0 items-center justify-center rounded-full bg-app-brand">
          <Text as="span" variant="avatar" tone="inverse" weight="semibold">
            {avatarInitial(username)}
          </Text>
        </span>
        <Text as="span" variant="ui" truncate>
          {username}
        </Text>
        <span className="flex-1" />
        <ChevronDown className="size-app-icon-sm shrink-0 text-app-text-muted" aria-hidden />
      </button>
    </div>
  );
}
