import { useRoot, useSessionView } from "../../flows/RootContext";
import { usePageStore, type AuthStatus, type DeviceStatus } from "../../store/pageStore";
import { Button, CircleAlert, cn, ExternalLink, LoaderCircle, Notice, Text } from "../../ui";

export function statusMessage(auth: AuthStatus["phase"], device: DeviceStatus["phase"]): string {
  if (auth === "opening" || auth === "waiting") return "请在浏览器中完成登录";
  if (auth === "error" || auth === "reauth-required" || device === "error") return "登录失败，请重试";
  return "请打开浏览器登录";
}

function OpenBrowserButton({ onClick }: { onClick(): void }) {
  return (
    <Button size="lg" onClick={onClick}>
      <ExternalLink className="size-app-icon-md" aria-hidden />
      打开浏览器登录
    </Button>
  );
}

export function SignInScreen() {
  const root = useRoot();
  const authPhase = usePageStore((s) => s.authStatus.phase);
  const devicePhase = usePageStore((s) => s.deviceStatus.phase);
  const pending = useSessionView((v) => v.pendingAuthSession);
  const message = statusMessage(authPhase, devicePhase);
  const onOpenBrowser = () => void root.session.beginSignIn();
  const onClearPendingAuth = () => root.session.clearPendingAuth();

  const look =
    authPhase === "opening" || authPhase === "waiting"
      ? "waiting"
      : authPhase === "error" || authPhase === "reauth-required"
        ? "failed"
        : "ready";

  return (
    <main className="flex min-h-screen items-center justify-center bg-app-panel px-app-page-x text-app-text-primary">
      <div
        data-look={look}
        className={cn("flex w-full max-w-app-auth flex-col items-center text-center", look === "ready" ? "gap-6" : "gap-5")}
      >
        <Text as="h1" variant="page-title" weight="semibold">
          登录岚序助手
        </Text>
        {look === "waiting" && (
          <>
            <Notice
              tone="subtle"
              role="status"
              messageVariant="body"
              messageTone="primary"
              icon={<LoaderCircle className="size-app-icon shrink-0 animate-spin text-app-text-muted" aria-hidden />}
            >
              {message}
            </Notice>
            <Button variant="outline" className="px-5 font-normal" onClick={onOpenBrowser}>
              重试
            </Button>
          </>
        )}
        {look === "failed" && (
          <>
            <Notice tone="danger" role="alert" icon={<CircleAlert className="size-app-icon shrink-0" aria-hidden />}>
              {message}
            </Notice>
            <div className="flex flex-wrap justify-center gap-app-inline-gap">
              <OpenBrowserButton onClick={onOpenBrowser} />
              {pending && (
                <Button variant="outline" className="font-normal" onClick={onClearPendingAuth}>
                  重新登录
                </Button>
              )}
            </div>
          </>
        )}
        {look === "ready" && (
          <>
            <Text variant="ui" tone="secondary">
              {message}
            </Text>
            <OpenBrowserButton onClick={onOpenBrowser} />
          </>
        )}
      </div>
    </main>
  );
}
