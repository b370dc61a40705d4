// Serves the built page on loopback and drives Debian's chromium through playwright-core.
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium, type Browser, type Page } from "playwright-core";
import type { FakeScript } from "../test/fakeBridge";

const WEB = fileURLToPath(new URL("..", import.meta.url));
export const DIST = join(WEB, "dist");
export const RESULTS = join(WEB, "test-results");

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
};

export interface PageServer {
  origin: string;
  requests: string[];
  close(): Promise<void>;
}

// Like the shell's scheme handler: known files by path, the document for everything else.
export async function servePage(root: string = DIST): Promise<PageServer> {
  const requests: string[] = [];
  const server: Server = createServer((req, res) => {
    const path = new URL(req.url ?? "/", "http://loopback").pathname;
    requests.push(path);
    let file = join(root, "index.html");
    try {
      const named = normalize(join(root, decodeURIComponent(path)));
      if (named.startsWith(root + "/") && existsSync(named) && extname(named)) file = named;
    } catch {
      // A path that cannot be percent-decoded names no file: the document answers, as in the shell.
    }
    res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
    res.end(readFileSync(file));
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    requests,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}

function chromiumPath(): string {
  if (existsSync("/usr/bin/chromium")) return "/usr/bin/chromium";
  return execFileSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" }).trim();
}

export function launchBrowser(): Promise<Browser> {
  // The sandbox cannot start as root; everyone else keeps it.
  const args = process.getuid?.() === 0 ? ["--no-sandbox"] : [];
  return chromium.launch({ executablePath: chromiumPath(), headless: true, args });
}

const PROTOCOL = readFileSync(join(WEB, "bridge/protocol.js"), "utf8");
const FAKE_BRIDGE = readFileSync(join(WEB, "test/fakeBridge.js"), "utf8");

// Installs the real bridge protocol with a fake shell before the page's script runs, as the shell does.
export async function installFakeShell(page: Page, script: FakeScript): Promise<void> {
  await page.addInitScript(
    `${PROTOCOL}\n${FAKE_BRIDGE}\n__kestroInstallFakeBridge(${JSON.stringify(script)});`,
  );
}

export interface Rgb {
  r: number;
  g: number;
  b: number;
}

// Reads pixels of a PNG screenshot by decoding it in the browser, so the tests need no image library.
export async function pixels(page: Page, png: Buffer, points: { x: number; y: number }[]): Promise<Rgb[]> {
  return page.evaluate(
    async ({ data, points }) => {
      const image = new Image();
      image.src = `data:image/png;base64,${data}`;
      await image.decode();
      const canvas = document.createElement("canvas");
      canvas.width = image.width;
      canvas.height = image.height;
      const context = canvas.getContext("2d")!;
      context.drawImage(image, 0, 0);
      return points.map(({ x, y }) => {
        const [r, g, b] = context.getImageData(x, y, 1, 1).data;
        return { r, g, b };
      });
    },
    { data: png.toString("base64"), points },
  );
}

export const hex = ({ r, g, b }: Rgb) => "#" + [r, g, b].map((v) => v.toString(16).padStart(2, "0")).join("");
