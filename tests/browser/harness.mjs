// Serves the page on the loopback with its content security policy and
// opens it in headless Debian Chromium with a scripted stand-in for the
// desktop host's global API. The page is the one the build packs (its
// folder in KELDRA_PAGE), else ui/ as it is; ui/'s own modules are also
// served under /src/, for tests of a helper on its own.
import http from "node:http";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const UI = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../ui");
export const PAGE = path.resolve(process.env.KELDRA_PAGE || UI);
export const CHROMIUM = "/usr/bin/chromium";
export const haveChromium = existsSync(CHROMIUM);

const CSP = "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'; connect-src 'self'; " +
  "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css", ".woff2": "font/woff2", ".txt": "text/plain" };

// Serves the folder `root` at the origin's root, and ui/ under /src/.
export function startServer(root = PAGE) {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    let rel = url.pathname === "/" ? "index.html" : decodeURIComponent(url.pathname).replace(/^\/+/, "");
    let dir = root;
    if (rel.startsWith("src/")) [dir, rel] = [UI, rel.slice(4)];
    const file = path.resolve(dir, rel);
    if (!file.startsWith(dir + path.sep) || !existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    const headers = { "Content-Type": TYPES[path.extname(file)] ?? "application/octet-stream", "Cache-Control": "no-store" };
    if (file.endsWith(".html")) headers["Content-Security-Policy"] = CSP;
    res.writeHead(200, headers).end(readFileSync(file));
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => resolve({ server, origin: `http://127.0.0.1:${server.address().port}` }));
  });
}

export async function launch() {
  const { chromium } = await import("playwright-core");
  // Playwright starts the browser on a fresh temporary profile of its own.
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", "--disable-quic",
    ],
  });
  return { browser, close: () => browser.close() };
}

// The stand-in host. `state` describes the back end; `prefs` seeds local storage.
// Every call is recorded in window.__host.calls; window.__host.state can be changed by tests.
function installHost({ state, prefs }) {
  if (prefs) for (const [k, v] of Object.entries(prefs)) localStorage.setItem(k, v);
  const s = structuredClone(state);
  const calls = [];
  const commands = {
    is_unlocked: () => !!s.unlocked,
    vault_exists: () => !!s.exists,
    vault_level: () => s.level ?? "normal",
    vault_has_recovery: () => !!s.hasRecovery,
    totp_is_unlocked: () => !!s.totpUnlocked,
    totp_exists: () => !!s.totpExists,
    totp_has_recovery: () => !!s.totpHasRecovery,
    has_recovery: () => !!s.hasRecovery,
    has_totp_recovery: () => !!s.totpHasRecovery,
    list_groups: () => s.groups ?? [],
    list_group_favorites: () => s.favGroups ?? [],
    list_entries: () => s.entries ?? [],
    list_totp: () => s.totp ?? [],
    totp_codes: () => (s.totp ?? []).map((e) => ({ id: e.id, code: "123456", remaining: 10, period: 30 })),
    lock_vault: () => { s.unlocked = false; return null; },
    lock_totp: () => { s.totpUnlocked = false; return null; },
    sync_now: () => false,
    set_level_icon: () => null,
    update_tray_labels: () => null,
    check_update: () => s.update ?? null,
    install_update: () => Promise.reject("e.updateInstall"),
    add_entry: () => "AAAAAAAAAAAAAAAA",
    update_entry: () => null,
  };
  const invoke = (cmd, args) => {
    calls.push({ cmd, args });
    if (s.fail && Object.hasOwn(s.fail, cmd)) return Promise.reject(s.fail[cmd]);
    if (!Object.hasOwn(commands, cmd)) return Promise.reject(`Command ${cmd} not found`);
    return Promise.resolve(commands[cmd](args));
  };
  const win = {};
  for (const op of ["minimize", "toggleMaximize", "close"]) win[op] = () => calls.push({ cmd: `window.${op}` });
  window.keldra = Object.freeze({ invoke, window: Object.freeze(win) });
  const violations = [];
  document.addEventListener("securitypolicyviolation", (e) => violations.push(`${e.violatedDirective} ${e.blockedURI}`));
  window.__host = { calls, state: s, violations };
}

// Opens the page with a fake clock already installed, and waits until the
// first routing has shown a screen (or, when it is expected to fail, the page has loaded).
export async function openPage(browser, origin, { state = {}, prefs = {}, locale = "fr-FR", waitScreen = true } = {}) {
  const context = await browser.newContext({ locale, viewport: { width: 900, height: 640 } });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  // Time moves only when a test runs the clock.
  const t0 = new Date("2025-01-15T10:00:00Z").getTime();
  await page.clock.install({ time: t0 });
  await page.clock.pauseAt(t0 + 5_000);
  await page.addInitScript(installHost, { state, prefs });
  await page.goto(`${origin}/`);
  if (waitScreen) await page.waitForSelector(".screen:not([hidden])", { state: "attached" });
  return { page, context, errors };
}

export const visibleScreen = (page) =>
  page.evaluate(() => [...document.querySelectorAll(".screen")].filter((s) => !s.hidden).map((s) => s.id));

export const calls = (page, cmd) =>
  page.evaluate((c) => window.__host.calls.filter((x) => x.cmd === c), cmd);
