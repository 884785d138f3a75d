// A real Chromium round trip: a test extension's service worker pairs with
// the bridge harness (the program's bridge role over a real vault), lists
// the logins of a page and fetches a password, each message through a host
// process that Chromium starts from the registration our install wrote.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const CHROMIUM = "/usr/bin/chromium";
const HARNESS = process.env.KELDRA_BRIDGE_HARNESS;
const EXTENSION = path.join(path.dirname(fileURLToPath(import.meta.url)), "extension");
// The id Chromium derives from the manifest's "key".
const EXTENSION_ID = "pabafofleioegfpilhlgfhhfohcmoehn";

const skip = existsSync(CHROMIUM) ? false : `Chromium not found at ${CHROMIUM}: the browser bridge test is skipped`;
if (skip) console.log(`# ${skip}`);

// The harness's control requests: native messaging frames both ways.
class Harness {
  constructor(env) {
    this.child = spawn(HARNESS, ["serve"], { env, stdio: ["pipe", "pipe", "inherit"] });
    this.buffer = Buffer.alloc(0);
    this.waiting = [];
    this.child.stdout.on("data", (chunk) => {
      this.buffer = Buffer.concat([this.buffer, chunk]);
      while (this.buffer.length >= 4 && this.buffer.length >= 4 + this.buffer.readUInt32LE(0)) {
        const n = this.buffer.readUInt32LE(0);
        const reply = this.buffer.subarray(4, 4 + n).toString("utf8");
        this.buffer = this.buffer.subarray(4 + n);
        this.waiting.shift()?.(reply);
      }
    });
  }

  control(request) {
    const body = Buffer.from(request, "utf8");
    const header = Buffer.alloc(4);
    header.writeUInt32LE(body.length, 0);
    return new Promise((resolve) => {
      this.waiting.push(resolve);
      this.child.stdin.write(Buffer.concat([header, body]));
    });
  }

  stop() {
    this.child.kill("SIGKILL");
  }
}

test("the extension pairs, lists a page's logins and fetches a password", { skip, timeout: 120_000 }, async () => {
  assert.ok(HARNESS && existsSync(HARNESS), "KELDRA_BRIDGE_HARNESS names the harness binary");
  const { chromium } = await import("playwright-core");

  const root = mkdtempSync(path.join(tmpdir(), "keldra-browser-bridge-"));
  const run = path.join(root, "run");
  mkdirSync(run, { mode: 0o700 });
  const env = {
    ...process.env,
    XDG_RUNTIME_DIR: run,
    XDG_CONFIG_HOME: path.join(root, "config"),
    XDG_DATA_HOME: path.join(root, "data"),
    TMPDIR: root,
    USER: "tester",
  };
  let harness;
  let context;
  try {
    // Registered as the user would: the id pasted with a stray space, in capitals.
    const install = spawnSync(HARNESS, ["install", ` ${EXTENSION_ID.toUpperCase()}\n`], { env, encoding: "utf8" });
    assert.equal(install.status, 0, install.stderr);
    const profile = path.join(root, "config", "google-chrome");
    const manifest = JSON.parse(readFileSync(path.join(profile, "NativeMessagingHosts", "com.keldra.bridge.json")));
    assert.deepEqual(manifest.allowed_origins, [`chrome-extension://${EXTENSION_ID}/`]);

    harness = new Harness(env);
    const added = await harness.control("add\tShop\thttps://shop.example/login\thunter2");
    assert.match(added, /^ok [A-Za-z0-9_-]{16}$/);
    const entryId = added.slice(3);
    await harness.control("add\tElsewhere\thttps://elsewhere.example\tother");
    assert.equal(await harness.control("pair"), "ok");

    context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM,
      headless: false,
      env,
      args: [
        "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
        "--disable-component-update", "--disable-sync", "--disable-quic",
        "--disable-features=DisableLoadExtensionCommandLineSwitch",
        `--disable-extensions-except=${EXTENSION}`, `--load-extension=${EXTENSION}`,
      ],
    });
    const worker = context.serviceWorkers()[0] ?? (await context.waitForEvent("serviceworker"));
    assert.equal(new URL(worker.url()).host, EXTENSION_ID);

    const steps = await worker.evaluate(([client, url]) => self.pairAndFetch(client, url),
      ["Chromium test", "https://www.shop.example/cart"]);

    assert.deepEqual(steps.ping, { ok: true, unlocked: true });
    assert.deepEqual(Object.keys(steps.associate), ["ok", "assoc", "secret"]);
    assert.equal(steps.associate.ok, true);
    assert.match(steps.associate.assoc, /^[A-Za-z0-9_-]{16}$/);
    assert.match(steps.associate.secret, /^[A-Za-z0-9_-]{43}$/);
    assert.deepEqual(steps.query, {
      ok: true,
      entries: [{ id: entryId, name: "Shop", username: "ann", url: "https://shop.example/login", autofill: true }],
    });
    assert.deepEqual(steps.secret, { ok: true, password: "hunter2" });
    assert.deepEqual(steps.denied, { ok: false, error: "e.denied" });
    assert.equal(await harness.control("links"), "ok 1");
  } finally {
    await context?.close();
    harness?.stop();
    rmSync(root, { recursive: true, force: true });
  }
});
