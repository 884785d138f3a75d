// A stand-in back end for the vault screens: a small in-page model of the
// vault, the recovery key, the clipboard and the generator, answering the
// page's commands the way the command layer does. Every call is recorded in
// window.__host.calls; tests change window.__host.state to script failures
// (state.fail: command → rejection) and slow answers (state.hold: command → ms).
// With `real`, invoke goes to the command layer's test host instead, through
// the page's own origin (see startRealHost), and each call is marked done
// once answered.
import http from "node:http";
import { spawn } from "node:child_process";
import readline from "node:readline";

function installVaultHost({ state, prefs, real }) {
  if (prefs) for (const [k, v] of Object.entries(prefs)) localStorage.setItem(k, v);
  const calls = [];
  const violations = [];
  document.addEventListener("securitypolicyviolation", (e) => violations.push(`${e.violatedDirective} ${e.blockedURI}`));
  const win = {};
  for (const op of ["minimize", "toggleMaximize", "close"]) win[op] = () => calls.push({ cmd: `window.${op}` });

  if (real) {
    const invoke = async (cmd, args) => {
      const call = { cmd, args, done: false };
      calls.push(call);
      try {
        const res = await fetch(`/invoke/${cmd}`, { method: "POST", body: JSON.stringify(args ?? {}) });
        const value = await res.json();
        if (res.status !== 200) throw value;
        return value;
      } finally {
        call.done = true;
      }
    };
    window.keldra = Object.freeze({ invoke, window: Object.freeze(win) });
    window.__host = { calls, violations, state: {} };
    return;
  }

  const s = {
    exists: false, unlocked: false, password: "", level: "normal", recovery: null,
    entries: [], groups: [], favGroups: [], pwned: {}, clipboard: "", joinAnswer: false,
    keys: ["ABCD-EFGH-IJKL-MNOP-QRST-UVWX-YZ23-4567", "QRST-UVWX-YZ23-4567-ABCD-EFGH-IJKL-MNOP", "MNOP-IJKL-EFGH-ABCD-4567-YZ23-UVWX-QRST"],
    nextId: 1, fail: {}, hold: {},
    ...structuredClone(state),
  };
  for (const e of s.entries) {
    Object.assign(e, {
      username: "", password: "", url: "", note: "", group: "", modified: 0, favorite: false, kind: "login",
      fields: [], password_modified: 0, autofill: false, ...e,
    });
  }
  const now = () => Math.floor(Date.now() / 1000);
  const locked = () => { if (!s.unlocked) throw "e.locked"; };
  const live = (id) => {
    locked();
    const e = s.entries.find((x) => x.id === id);
    if (!e) throw "e.entryNotFound";
    return e;
  };
  const normKey = (k) => String(k).replace(/[^A-Za-z0-9]/g, "").toUpperCase();
  const newKey = () => s.keys.shift() ?? `KEY${s.nextId++}`;
  const text = (args, key) => {
    if (typeof args?.[key] !== "string") throw `invalid args \`${key}\`: expected a string`;
    return args[key];
  };
  const whole = (v, key) => {
    if (!Number.isInteger(v) || v < 0) throw `invalid args \`options\`: ${key} must be an unsigned integer`;
    return v;
  };
  const summary = ({ password, ...rest }) => structuredClone(rest);
  const readInput = (input) => ({
    name: input.name, username: input.username, password: input.password, url: input.url, note: input.note,
    group: input.group ?? "", kind: input.kind ?? "", fields: structuredClone(input.fields ?? []), autofill: input.autofill ?? false,
  });

  const commands = {
    is_unlocked: () => s.unlocked,
    vault_exists: () => s.exists,
    vault_level: () => s.level,
    vault_has_recovery: () => s.exists && s.recovery !== null,
    has_recovery: () => s.unlocked && s.recovery !== null,
    totp_is_unlocked: () => false,
    totp_exists: () => false,
    totp_has_recovery: () => false,
    has_totp_recovery: () => false,
    lock_totp: () => null,
    change_totp_master_password: (a) => { text(a, "current"); text(a, "new"); return null; },
    set_level_icon: () => null,
    update_tray_labels: () => null,
    check_update: () => null,
    get_autostart: () => false,
    app_version: () => "1.0.0",
    bridge_installed: () => false,
    vault_location: () => "/home/user/.local/share/com.dalbek.keldra/vault.keldra",
    sync_status: () => ({ enabled: false }),
    sync_now: () => false,
    sync_join: (a) => {
      text(a, "masterPassword");
      if (s.joinAnswer !== true) return s.joinAnswer;
      Object.assign(s, { exists: true, unlocked: true, password: a.masterPassword });
      return true;
    },
    create_vault: (a) => {
      if (s.exists) throw "e.alreadyExists";
      Object.assign(s, { exists: true, unlocked: true, password: text(a, "masterPassword"), level: text(a, "level") });
      s.recovery = a.withRecovery ? newKey() : null;
      return s.recovery;
    },
    unlock_vault: (a) => {
      if (!s.exists) throw "e.notFound";
      if (text(a, "masterPassword") !== s.password) throw "e.wrongPassword";
      s.unlocked = true;
      return null;
    },
    lock_vault: () => { s.unlocked = false; return null; },
    unlock_vault_recovery: (a) => {
      if (!s.exists) throw "e.notFound";
      if (s.recovery === null) throw "e.noRecovery";
      if (normKey(text(a, "recovery")) !== normKey(s.recovery)) throw "e.wrongPassword";
      s.unlocked = true;
      return null;
    },
    reset_master_password: (a) => { locked(); s.password = text(a, "new"); return null; },
    change_master_password: (a) => {
      locked();
      if (text(a, "current") !== s.password) throw "e.wrongPassword";
      s.password = text(a, "new");
      return null;
    },
    change_level: (a) => {
      locked();
      if (text(a, "masterPassword") !== s.password) throw "e.wrongPassword";
      s.level = text(a, "level");
      return null;
    },
    setup_recovery: () => { locked(); s.recovery = newKey(); return s.recovery; },
    remove_recovery: () => { locked(); s.recovery = null; return null; },
    list_entries: () => { locked(); return s.entries.map(summary); },
    list_groups: () => { locked(); return [...s.groups]; },
    list_group_favorites: () => { locked(); return [...s.favGroups]; },
    reveal_password: (a) => live(text(a, "id")).password,
    add_entry: (a) => {
      locked();
      const id = `id${String(s.nextId++).padStart(14, "0")}`;
      s.entries.push({ id, ...readInput(a.input), favorite: false, modified: now(), password_modified: now() });
      return id;
    },
    update_entry: (a) => {
      const e = live(text(a, "id"));
      const input = readInput(a.input);
      if (input.password !== e.password) e.password_modified = now();
      Object.assign(e, input, { modified: now() });
      return null;
    },
    delete_entry: (a) => {
      live(text(a, "id"));
      s.entries = s.entries.filter((x) => x.id !== a.id);
      return null;
    },
    toggle_favorite: (a) => { const e = live(text(a, "id")); e.favorite = !e.favorite; return e.favorite; },
    regenerate_password: (a) => {
      const e = live(text(a, "id"));
      e.password = `Regen-${s.nextId++}-xY7!aBcDeFgHiJ`;
      e.modified = e.password_modified = now();
      return e.password;
    },
    check_pwned: (a) => { const e = live(text(a, "id")); return s.pwned[e.password] ?? 0; },
    copy_password: (a) => { s.clipboard = live(text(a, "id")).password; return null; },
    copy_text: (a) => { s.clipboard = text(a, "text"); return null; },
    clear_clipboard: () => { s.clipboard = ""; return null; },
    create_group: (a) => {
      locked();
      const name = text(a, "name").trim();
      if (!name) throw "e.groupNameEmpty";
      if (s.groups.includes(name)) throw "e.groupExists";
      s.groups.push(name);
      return null;
    },
    rename_group: (a) => {
      locked();
      const from = text(a, "from");
      const to = text(a, "to").trim();
      if (!to) throw "e.groupNameEmpty";
      if (to !== from && s.groups.includes(to)) throw "e.groupExists";
      const swap = (g) => (g === from ? to : g);
      s.groups = s.groups.map(swap);
      s.favGroups = s.favGroups.map(swap);
      for (const e of s.entries) e.group = swap(e.group);
      return null;
    },
    delete_group: (a) => {
      locked();
      const name = text(a, "name");
      s.groups = s.groups.filter((g) => g !== name);
      s.favGroups = s.favGroups.filter((g) => g !== name);
      for (const e of s.entries) if (e.group === name) e.group = "";
      return null;
    },
    toggle_group_favorite: (a) => {
      locked();
      const name = text(a, "name");
      if (!s.groups.includes(name)) throw "e.groupNameEmpty";
      if (s.favGroups.includes(name)) s.favGroups = s.favGroups.filter((g) => g !== name);
      else s.favGroups.push(name);
      return s.favGroups.includes(name);
    },
    reorder_entries: (a) => {
      locked();
      const byId = new Map(s.entries.map((e) => [e.id, e]));
      const first = [];
      for (const item of a.order) {
        if (typeof item.id !== "string" || typeof item.group !== "string") throw "invalid args `order`";
        const e = byId.get(item.id);
        if (!e) continue;
        byId.delete(item.id);
        e.group = item.group;
        first.push(e);
      }
      s.entries = [...first, ...byId.values()];
      return null;
    },
    reorder_groups: (a) => {
      locked();
      const named = a.order.filter((g) => s.groups.includes(g));
      s.groups = [...named, ...s.groups.filter((g) => !named.includes(g))];
      return null;
    },
    generate_password: (a) => {
      const o = a.options;
      const length = whole(o.length, "length");
      if (length < 1 || length > 256) throw "e.genLength";
      if (!o.lowercase && !o.uppercase && !o.digits && !o.symbols) throw "e.genCharset";
      const classes = [o.lowercase && "a", o.uppercase && "B", o.digits && "3", o.symbols && "#"].filter(Boolean).join("");
      return classes.repeat(length).slice(0, length);
    },
    generate_passphrase: (a) => {
      const o = a.options;
      const words = whole(o.words, "words");
      if (words < 1 || words > 32) throw "e.genLength";
      const list = Array.from({ length: words }, (_, i) => (o.capitalize ? "Word" : "word") + "abcdefghijklmnopqrstuvwxyz"[i % 26]);
      return list.join(o.separator) + (o.number ? "7" : "");
    },
  };

  const invoke = (cmd, args) => {
    calls.push({ cmd, args: args === undefined ? undefined : structuredClone(args) });
    const run = () => {
      if (Object.hasOwn(s.fail, cmd)) throw s.fail[cmd];
      if (!Object.hasOwn(commands, cmd)) throw `Command ${cmd} not found`;
      return commands[cmd](args);
    };
    const delay = s.hold[cmd];
    return new Promise((resolve, reject) => {
      const answer = () => {
        try {
          resolve(run());
        } catch (e) {
          reject(e);
        }
      };
      if (delay) setTimeout(answer, delay);
      else answer();
    });
  };
  window.keldra = Object.freeze({ invoke, window: Object.freeze(win) });
  window.__host = { calls, state: s, violations };
}

// The page with this host installed before any script of the page runs and,
// against the stand-in, a paused fake clock (time moves when a test runs it).
export async function openVaultPage(browser, origin, { state = {}, prefs = {}, locale = "fr-FR", real = false } = {}) {
  const context = await browser.newContext({ locale, viewport: { width: 900, height: 640 } });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  if (!real) {
    const t0 = new Date("2025-01-15T10:00:00Z").getTime();
    await page.clock.install({ time: t0 });
    await page.clock.pauseAt(t0 + 5_000);
  }
  await page.addInitScript(installVaultHost, { state, prefs, real });
  await page.goto(`${origin}/`);
  await page.waitForSelector(".screen:not([hidden])", { state: "attached" });
  return { page, context, errors };
}

// Starts the command layer's test host on its own data folder. Its answers
// reach the page through `serveWithHost`, on the page's own origin, as the
// page's policy allows no other.
export async function startRealHost(bin, dataHome) {
  const child = spawn(bin, ["--data-home", dataHome, "--update-endpoint", "https://127.0.0.1:1/keldra/latest.json"], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const port = await new Promise((resolve, reject) => {
    readline.createInterface({ input: child.stdout }).once("line", (line) => resolve(Number(line)));
    child.once("exit", (code) => reject(new Error(`test host exited with ${code}`)));
  });
  const base = `http://127.0.0.1:${port}`;
  const get = async (path) => (await fetch(`${base}${path}`)).json();
  return {
    base,
    // Answers for the next file or folder dialogs: a path, or null for a cancelled one.
    dialogs: (answers) => fetch(`${base}/test/dialogs`, { method: "POST", body: JSON.stringify(answers) }),
    clipboard: () => get("/test/clipboard"),
    quit: async () => {
      await fetch(`${base}/test/quit`, { method: "POST" }).catch(() => {});
      if (child.exitCode === null) await new Promise((resolve) => child.once("exit", resolve));
    },
  };
}

// A front server: POST /invoke/<command> goes to the test host, everything
// else to the page server.
export function serveWithHost(pageOrigin, hostBase) {
  const server = http.createServer((req, res) => {
    const target = new URL(req.url, req.url.startsWith("/invoke/") ? hostBase : pageOrigin);
    const headers = { "content-type": req.headers["content-type"] ?? "application/json" };
    if (req.headers["content-length"]) headers["content-length"] = req.headers["content-length"];
    const out = http.request(target, { method: req.method, headers }, (answer) => {
      res.writeHead(answer.statusCode, answer.headers);
      answer.pipe(res);
    });
    out.on("error", () => res.writeHead(502).end());
    req.pipe(out);
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => resolve({ server, origin: `http://127.0.0.1:${server.address().port}` }));
  });
}
