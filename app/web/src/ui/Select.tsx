import * as RadixSelect from "@radix-ui/react-select";
import { useCallback, useRef, type ComponentProps, type Ref } from "react";
import { cn } from "./cn";
import { Check, ChevronDown, ChevronUp } from "./icons";

export const Select = RadixSelect.Root;
export const SelectValue = RadixSelect.Value;

export type SelectControlSize = "md" | "sm";

const CONTROL_SIZES: Record<SelectControlSize, string> = {
  md: "h-app-input px-app-control-x",
  sm: "h-9 px-3",
};

export interface SelectTriggerProps extends ComponentProps<typeof RadixSelect.Trigger> {
  controlSize?: SelectControlSize;
}

export function SelectTrigger({ controlSize = "md", className, children, ...rest }: SelectTriggerProps) {
  return (
    <RadixSelect.Trigger
      className={cn(
        "flex w-full items-center justify-between gap-app-inline-gap rounded-app-md border border-app-border " +
          "bg-app-panel typo-ui text-app-text-primary transition-[color,background-color,border-color,opacity,box-shadow,transform] " +
          "focus:outline-none focus:ring-2 focus:ring-ring focus:ring-offset-2 focus:ring-offset-background " +
          "disabled:cursor-not-allowed disabled:opacity-50 data-[placeholder]:text-app-text-muted " +
          "[&>span]:truncate [&>span]:text-left",
        CONTROL_SIZES[controlSize],
        className,
      )}
      {...rest}
    >
      {children}
      <RadixSelect.Icon asChild>
        <ChevronDown aria-hidden className="size-app-icon-sm shrink-0 text-app-text-muted" />
      </RadixSelect.Icon>
    </RadixSelect.Trigger>
  );
}

const SCROLL_BUTTON = "flex cursor-default items-center justify-center py-1 text-app-text-muted";

const CLOSE_MS = 150;

// The list library removes a closed list at once, so its closing motion would never show: a copy of the
// list as it was, inert and hidden from assistive technology, plays the fade-out in its place.
function fadeOutCopy(content: HTMLElement): void {
  const positioned = content.parentElement;
  if (!positioned || typeof document === "undefined") return;
  const copy = positioned.cloneNode(true) as HTMLElement;
  const copied = copy.firstElementChild as HTMLElement | null;
  copy.setAttribute("aria-hidden", "true");
  copy.inert = true;
  copy.style.pointerEvents = "none";
  copied?.setAttribute("data-state", "closed");
  copied?.removeAttribute("id");
  document.body.appendChild(copy);
  let removed = false;
  const remove = () => {
    if (removed) return;
    removed = true;
    copy.remove();
  };
  copied?.addEventListener("animationend", remove, { once: true });
  // Also when no animation runs (reduced motion, a detached node).
  setTimeout(remove, CLOSE_MS + 50);
}

function useFadeOnClose(forwarded: Ref<HTMLDivElement> | undefined) {
  const shown = useRef<HTMLDivElement | null>(null);
  const outer = useRef(forwarded);
  outer.current = forwarded;
  return useCallback((node: HTMLDivElement | null) => {
    const previous = shown.current;
    shown.current = node;
    // The library detaches and reattaches its refs on every render: only a list that is still gone
    // once the render is done has closed.
    if (node === null && previous) {
      queueMicrotask(() => {
        if (shown.current === null && !previous.isConnected) fadeOutCopy(previous);
      });
    }
    const target = outer.current;
    if (typeof target === "function") target(node);
    else if (target) target.current = node;
  }, []);
}

export function SelectContent({
  className,
  children,
  position = "popper",
  ref,
  ...rest
}: ComponentProps<typeof RadixSelect.Content>) {
  const contentRef = useFadeOnClose(ref);
  return (
    <RadixSelect.Portal>
      <RadixSelect.Content
        ref={contentRef}
        position={position}
        sideOffset={4}
        className={cn(
          "app-select-content relative z-50 max-h-[min(20rem,var(--radix-select-content-available-height))] " +
            "min-w-[max(8rem,var(--radix-select-trigger-width))] overflow-hidden rounded-app-md border border-app-border " +
            "bg-app-panel text-app-text-primary shadow-soft",
          className,
        )}
        {...rest}
      >
        <RadixSelect.ScrollUpButton className={SCROLL_BUTTON}>
          <ChevronUp aria-hidden className="size-app-icon-sm" />
        </RadixSelect.ScrollUpButton>
        <RadixSelect.Viewport className="p-1">{children}</RadixSelect.Viewport>
        <RadixSelect.ScrollDownButton className={SCROLL_BUTTON}>
          <ChevronDown aria-hidden className="size-app-icon-sm" />
        </RadixSelect.ScrollDownButton>
      </RadixSelect.Content>
    </RadixSelect.Portal>
  );
}

export function SelectItem({ className, children, ...rest }: ComponentProps<typeof RadixSelect.Item>) {
  return (
    <RadixSelect.Item
      className={cn(
        "relative flex w-full cursor-default select-none items-center rounded-app-sm py-1.5 pl-8 pr-2 typo-ui " +
          "outline-none data-[highlighted]:bg-app-surface data-[highlighted]:text-app-text-primary " +
          "data-[disabled]:pointer-events-none data-[disabled]:opacity-50",
        className,
      )}
      {...rest}
    >
      <span className="absolute left-2 flex size-3.5 items-center justify-center">
        <RadixSelect.ItemIndicator>
          <Check aria-hidden className="size-4 text-app-brand" />
        </RadixSelect.ItemIndicator>
      </span>
      <RadixSelect.ItemText>{children}</RadixSelect.ItemText>
    </RadixSelect.Item>
  );
}
