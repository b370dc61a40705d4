import "./styles.css";

interface Bridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
}

const SHELL_ERROR = "岚序助手只能在 Kestro Desktop 环境中运行";

function bridge(): Bridge {
  const found = (globalThis as { __KESTRO_BRIDGE__?: Bridge }).__KESTRO_BRIDGE__;
  if (!found) throw new Error(SHELL_ERROR);
  return found;
}

async function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return (await bridge().invoke(cmd, args)) as T;
}

bridge();
void (async () => {
  const version = await invoke<string>("plugin:app|version");
  await invoke("plugin:window|set_title", { label: "main", value: `岚序助手 v${version}` });
})();
