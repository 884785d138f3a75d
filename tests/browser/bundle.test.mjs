// Code that a hand-made joiner of modules got wrong, bundled as the build
// bundles the page (KELDRA_BUNDLER) and run in Chromium beside the same
// modules loaded apart: both must load and give the same answers.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { haveChromium, CHROMIUM, startServer, launch } from "./harness.mjs";

const skip = haveChromium ? false : `Chromium not found at ${CHROMIUM}: browser tests skipped`;
if (skip) console.log(`# ${skip}`);

const HERE = path.dirname(fileURLToPath(import.meta.url));
const BUNDLER = (process.env.KELDRA_BUNDLER || `${HERE}/../../node_modules/.bin/esbuild --bundle --format=esm --log-level=warning`).split(" ");

let chrome;
let out;
before(async () => {
  if (skip) return;
  chrome = await launch();
  out = mkdtempSync(path.join(os.tmpdir(), "keldra-probes-"));
});
after(async () => {
  await chrome?.close();
  if (out) rmSync(out, { recursive: true, force: true });
});

function bundle(name) {
  const src = path.join(HERE, "probes", name);
  const dir = path.join(out, name);
  const [bin, ...flags] = BUNDLER;
  execFileSync(bin, ["main.js", ...flags, `--outdir=${dir}`], { cwd: src, stdio: ["ignore", "inherit", "inherit"] });
  copyFileSync(path.join(src, "index.html"), path.join(dir, "index.html"));
  return dir;
}

// The page's answer and its errors.
async function run(root) {
  const { server, origin } = await startServer(root);
  const context = await chrome.browser.newContext();
  try {
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    await page.goto(`${origin}/`);
    await page.waitForFunction(() => document.body.dataset.result !== undefined || document.readyState === "complete");
    const result = await page.evaluate(() => document.body.dataset.result ?? null);
    return { result: result === null ? null : JSON.parse(result), errors };
  } finally {
    await context.close();
    server.close();
  }
}

const PROBES = [
  // A regular expression after ")" taken for a division and a comment would
  // hide the declaration after it, and the two `helper`s would clash.
  { name: "regex", expected: [true, "path", "other"] },
  // A module that reads the page's global `status` in one function and
  // declares its own in another must not read another module's export.
  { name: "status", expected: [true, 1, "state"] },
];

for (const { name, expected } of PROBES) {
  test(`the ${name} probe runs the same bundled as apart`, { skip }, async () => {
    const apart = await run(path.join(HERE, "probes", name));
    assert.deepEqual(apart, { result: expected, errors: [] });
    assert.deepEqual(await run(bundle(name)), apart);
  });
}
