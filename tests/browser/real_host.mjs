// The page against the real command layer: the test host (keldra_test_host,
// its path in KELDRA_TEST_HOST) serves the commands over HTTP on 127.0.0.1,
// and the page's window.keldra reaches it through a Playwright binding, so
// the page keeps its own content security policy.
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import readline from "node:readline";

export const TEST_HOST = process.env.KELDRA_TEST_HOST ?? "";
export const haveTestHost = TEST_HOST !== "" && existsSync(TEST_HOST);

// Starts a host on its own data folder; resolves once it prints its port.
// Its XDG folders lie under the data folder too, so that what it registers
// for browsers never reaches the user's own configuration.
export async function startHost(dataHome, args = []) {
  const env = { ...process.env, XDG_CONFIG_HOME: `${dataHome}/config`, XDG_DATA_HOME: `${dataHome}/share`, XDG_CACHE_HOME: `${dataHome}/cache` };
  const child = spawn(TEST_HOST, ["--data-home", dataHome, ...args], { env, stdio: ["ignore", "pipe", "inherit"] });
  const port = await new Promise((resolve, reject) => {
    readline.createInterface({ input: child.stdout }).once("line", (line) => resolve(Number(line)));
    child.once("exit", (code) => reject(new Error(`test host exited with ${code}`)));
  });
  const base = `http://127.0.0.1:${port}`;
  // { ok, value }: the command's value, or its rejection text.
  const call = async (cmd, args = {}) => {
    const res = await fetch(`${base}/invoke/${encodeURIComponent(cmd)}`, { method: "POST", body: JSON.stringify(args ?? {}) });
    return { ok: res.status === 200, value: await res.json() };
  };
  const invoke = async (cmd, args) => {
    const { ok, value } = await call(cmd, args);
    if (!ok) throw new Error(`${cmd}: ${value}`);
    return value;
  };
  const dialogs = async (answers) => {
    const res = await fetch(`${base}/test/dialogs`, { method: "POST", body: JSON.stringify(answers) });
    if (res.status !== 200) throw new Error(`dialog answers refused: ${await res.text()}`);
  };
  const shownDialogs = async () => (await fetch(`${base}/test/dialogs`)).json();
  const clipboard = async () => (await fetch(`${base}/test/clipboard`)).json();
  const quit = async () => {
    if (child.exitCode !== null) return;
    await fetch(`${base}/test/quit`, { method: "POST" }).catch(() => {});
    await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once("exit", resolve)));
  };
  return { call, invoke, dialogs, shownDialogs, clipboard, quit };
}

function installBridge(prefs) {
  for (const [k, v] of Object.entries(prefs)) localStorage.setItem(k, v);
  const calls = [];
  const invoke = (cmd, args) => {
    calls.push(cmd);
    return window.__keldraCall(cmd, args ?? {}).then(({ ok, value }) => (ok ? value : Promise.reject(value)));
  };
  const win = { minimize() {}, toggleMaximize() {}, close() {} };
  window.keldra = Object.freeze({ invoke, window: Object.freeze(win) });
  let printed = 0;
  window.print = () => { printed += 1; };
  window.__host = { calls, printed: () => printed };
}

// Opens the page (real clock) on a host; the update check after start and the
// idle lock are off unless the prefs say otherwise.
export async function openOnHost(browser, origin, host, { prefs = {}, locale = "fr-FR" } = {}) {
  const context = await browser.newContext({ locale, viewport: { width: 900, height: 640 } });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.exposeBinding("__keldraCall", (_source, cmd, args) => host.call(cmd, args));
  await page.addInitScript(installBridge, { "updates.on": "0", idleSeconds: "0", ...prefs });
  await page.goto(`${origin}/`);
  await page.waitForSelector(".screen:not([hidden])", { state: "attached" });
  return { page, context, errors };
}
