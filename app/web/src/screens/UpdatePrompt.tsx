import { useEffect, useRef } from "react";
import { invoke } from "../bridge/bridge";
import { pageStore, usePageStore } from "../store/pageStore";
import { Button } from "../ui";

// Lies over every screen while the update cycle wants it; only its one button puts it away.
export function UpdatePrompt() {
  const visible = usePageStore((s) => s.updateState.promptVisible === true);
  const dialog = useRef<HTMLDivElement>(null);
  // The keyboard moves into the prompt with it; the page behind is inert meanwhile.
  useEffect(() => {
    if (visible) dialog.current?.focus();
  }, [visible]);
  if (!visible) return null;

  const onDownload = () => {
    const state = pageStore.getState();
    const downloadPage = state.updateState.downloadPage;
    state.setUpdateState({ ...state.updateState, promptVisible: false, promptDismissedForWindowSession: true });
    if (downloadPage) invoke("open_external_url", { url: downloadPage }).catch(() => undefined);
  };

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/20 px-4 backdrop-blur-[1px]">
      <div
        ref={dialog}
        tabIndex={-1}
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="update-prompt-title"
        aria-describedby="update-prompt-text"
        className="w-full max-w-[28rem] rounded-app-lg border border-app-border bg-app-panel p-5 shadow-soft outline-none"
      >
        <p id="update-prompt-title" className="text-base leading-normal font-normal text-app-text-primary">
          当前版本已不可用
        </p>
        <p id="update-prompt-text" className="mt-2 typo-body text-app-text-secondary">
          请下载安装最新版岚序助手后继续使用。
        </p>
        <div className="mt-5 flex justify-end">
          <Button onClick={onDownload}>前往下载</Button>
        </div>
      </div>
    </div>
  );
}
