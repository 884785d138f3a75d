// A session driven through the test host, the way the page drives the
// program: every call is POST /invoke/<command> with the JSON arguments.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import readline from "node:readline";

const HOST = process.env.KELDRA_TEST_HOST;

// Starts a host on its own data folder; resolves once it prints its port.
async function startHost(dataHome) {
  const child = spawn(HOST, ["--data-home", dataHome, "--update-endpoint", "https://127.0.0.1:1/keldra/latest.json"], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const port = await new Promise((resolve, reject) => {
    readline.createInterface({ input: child.stdout }).once("line", (line) => resolve(Number(line)));
    child.once("exit", (code) => reject(new Error(`host exited with ${code}`)));
  });
  const base = `http://127.0.0.1:${port}`;
  // Resolves with the command's value; rejects with its rejection text.
  const invoke = async (cmd, args = {}) => {
    const res = await fetch(`${base}/invoke/${cmd}`, { method: "POST", body: JSON.stringify(args) });
    const value = await res.json();
    if (res.status === 200) return value;
    assert.equal(res.status, 400);
    throw value;
  };
  const rejection = async (cmd, args) => {
    try {
      await invoke(cmd, args);
    } catch (text) {
      return text;
    }
    assert.fail(`${cmd} resolved`);
  };
  const dialogs = async (answers) => {
    const res = await fetch(`${base}/test/dialogs`, { method: "POST", body: JSON.stringify(answers) });
    assert.equal(res.status, 200);
  };
  const shown = async () => (await fetch(`${base}/test/dialogs`)).json();
  const clipboard = async () => (await fetch(`${base}/test/clipboard`)).json();
  const quit = async () => {
    await fetch(`${base}/test/quit`, { method: "POST" });
    await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once("exit", resolve)));
  };
  return { invoke, rejection, dialogs, shown, clipboard, quit, child };
}

let root;
let first;

before(async () => {
  root = mkdtempSync(path.join(tmpdir(), "keldra-session-"));
  first = await startHost(path.join(root, "first"));
});

after(async () => {
  await first?.quit();
  rmSync(root, { recursive: true, force: true });
});

test("malformed calls get the command layer's texts", async () => {
  assert.equal(await first.rejection("Lock_vault", {}), "Command Lock_vault not found");
  assert.equal(
    await first.rejection("unlock_vault", { masterPassword: 5 }),
    "invalid args `masterPassword` for command `unlock_vault`: invalid type: integer `5`, expected a string",
  );
  assert.equal(await first.invoke("app_version"), "0.58.57");
});

test("vault: create, add, search, lock, unlock", async () => {
  const { invoke, rejection } = first;
  assert.equal(await invoke("vault_exists"), false);
  assert.equal(await invoke("create_vault", { masterPassword: "correct horse", level: "normal", withRecovery: false }), null);
  const mail = await invoke("add_entry", {
    input: { name: "Mail", username: "me@example.org", password: "pw-mail", url: "https://mail.example.org", note: "", group: "Work", kind: "login", fields: [{ label: "PIN", value: "1234", secret: true }], autofill: true },
  });
  const bank = await invoke("add_entry", {
    input: { name: "Bank", username: "me", password: "pw-bank", url: "https://bank.example", note: "", group: "", kind: "login", fields: [], autofill: false },
  });
  assert.match(mail, /^[A-Za-z0-9_-]{16}$/);
  await invoke("create_group", { name: "Work" });
  assert.deepEqual(await invoke("list_groups"), ["Work"]);

  // The page searches its copy of the list.
  const entries = await invoke("list_entries");
  assert.deepEqual(entries.map((e) => e.name), ["Mail", "Bank"]);
  assert.deepEqual(entries.filter((e) => e.name.toLowerCase().includes("ban")).map((e) => e.id), [bank]);
  assert.equal(entries[0].fields[0].value, "1234");
  assert.equal("password" in entries[0], false);
  assert.equal(await invoke("reveal_password", { id: bank }), "pw-bank");

  await invoke("copy_password", { id: mail });
  assert.deepEqual(await first.clipboard(), { text: "pw-mail", scheduled_clears: 1 });

  assert.equal(await invoke("lock_vault"), null);
  assert.equal(await rejection("list_entries"), "e.locked");
  assert.equal(await rejection("unlock_vault", { masterPassword: "wrong" }), "e.wrongPassword");
  assert.equal(await invoke("unlock_vault", { masterPassword: "correct horse" }), null);
  assert.equal((await invoke("list_entries")).length, 2);
});

test("authenticator", async () => {
  const { invoke, rejection } = first;
  assert.equal(await invoke("totp_exists"), false);
  const key = await invoke("create_totp", { masterPassword: "totp pw", withRecovery: true });
  assert.match(key, /^[A-Z2-7]{4}(-[A-Z2-7]{4}){7}$/);
  assert.equal(
    await rejection("add_totp", { input: { label: "GitHub", issuer: "GitHub", secret: "JBSWY3DPEHPK3PXP", digits: 6 } }),
    "invalid args `input` for command `add_totp`: missing field `period`",
  );
  const id = await invoke("add_totp", { input: { label: "GitHub", issuer: "GitHub", secret: "JBSW Y3DP EHPK 3PXP", digits: 6, period: 30 } });
  assert.deepEqual(await invoke("list_totp"), [{ id, label: "GitHub", issuer: "GitHub" }]);
  const [code] = await invoke("totp_codes");
  assert.equal(code.id, id);
  assert.match(code.code, /^[0-9]{6}$/);
  assert.ok(code.remaining >= 1 && code.remaining <= 30);
  await invoke("lock_totp");
  assert.equal(await rejection("totp_codes"), "e.totpLocked");
  assert.equal(await invoke("unlock_totp_recovery", { recovery: key.toLowerCase() }), null);
  assert.equal(await invoke("reset_totp_master_password", { new: "new totp pw" }), null);
  await invoke("lock_totp");
  assert.equal(await invoke("unlock_totp", { masterPassword: "new totp pw" }), null);
  assert.equal((await invoke("list_totp")).length, 1);
});
