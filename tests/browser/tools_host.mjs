// A scripted stand-in for the desktop host's global API with a command table
// wide enough for the authenticator, health, settings, sync, browser and
// backup screens. Tests steer it through window.__host in the page:
//   state.fail[cmd]    rejects cmd with that value
//   state.answer[cmd]  answers cmd with that value in place of the built-in behaviour
//   state.hold         names of commands whose calls wait for __host.release(cmd)
// Every call is recorded in __host.calls as { cmd, args } with a copy of args.

function installToolsHost({ state, prefs }) {
  if (prefs) for (const [k, v] of Object.entries(prefs)) localStorage.setItem(k, v);
  const s = structuredClone(state);
  s.fail ??= {};
  s.answer ??= {};
  s.hold ??= [];
  s.totp ??= [];
  s.entries ??= [];
  const calls = [];
  const held = [];
  let nextId = 1;
  const reject = (code) => { throw code; };
  const commands = {
    is_unlocked: () => !!s.unlocked,
    vault_exists: () => !!s.exists,
    vault_level: () => s.level ?? "normal",
    vault_has_recovery: () => !!s.hasRecovery,
    has_recovery: () => !!s.hasRecovery,
    vault_location: () => s.location ?? "/home/u/.local/share/keldra/vault.keldra",
    lock_vault: () => { s.unlocked = false; return null; },
    list_groups: () => s.groups ?? [],
    list_group_favorites: () => s.favGroups ?? [],
    list_entries: () => s.entries,
    reveal_password: ({ id }) => `pw-${id}`,
    regenerate_password: ({ id }) => `new-${id}`,
    set_level_icon: () => null,
    update_tray_labels: () => null,
    copy_text: ({ text }) => { s.clipboard = text; return null; },
    clear_clipboard: () => null,

    totp_is_unlocked: () => !!s.totpUnlocked,
    totp_exists: () => !!s.totpExists,
    totp_has_recovery: () => !!s.totpHasRecovery,
    has_totp_recovery: () => !!s.totpHasRecovery,
    create_totp: ({ withRecovery }) => {
      if (s.totpExists) reject("e.totpExists");
      Object.assign(s, { totpExists: true, totpUnlocked: true, totpHasRecovery: withRecovery });
      return withRecovery ? "ABCD-EFGH-IJKL-MNOP-QRST-UVWX-YZ23-4567" : null;
    },
    unlock_totp: ({ masterPassword }) => {
      if (masterPassword !== s.totpPassword) reject("e.wrongPassword");
      s.totpUnlocked = true;
      return null;
    },
    unlock_totp_recovery: ({ recovery }) => {
      if (recovery.replace(/[^a-z0-9]/gi, "").toUpperCase() !== "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567") reject("e.wrongPassword");
      s.totpUnlocked = true;
      return null;
    },
    reset_totp_master_password: () => null,
    lock_totp: () => { s.totpUnlocked = false; return null; },
    list_totp: () => s.totp.map(({ id, label, issuer }) => ({ id, label, issuer })),
    add_totp: ({ input }) => {
      const id = `t${nextId++}`;
      s.totp.push({ id, label: input.label, issuer: input.issuer });
      return id;
    },
    delete_totp: ({ id }) => {
      const at = s.totp.findIndex((e) => e.id === id);
      if (at < 0) reject("e.entryNotFound");
      s.totp.splice(at, 1);
      return null;
    },
    totp_codes: () => s.totp.map((e) => ({ id: e.id, code: e.code ?? "123456", remaining: 1, period: e.period ?? 30 })),

    find_weak: () => s.weak ?? [],
    find_duplicates: () => s.dups ?? [],
    find_old: () => s.old ?? [],
    check_all_pwned: () => s.pwned ?? [],

    get_autostart: () => !!s.autostart,
    set_autostart: ({ enabled }) => { s.autostart = enabled; return null; },
    app_version: () => "1.4.2",
    change_vault_location: () => s.location ?? "/home/u/.local/share/keldra/vault.keldra",

    sync_status: () => s.sync ?? { enabled: false, dir: "", device: "0123456789abcdef" },
    sync_enable: () => s.sync?.dir ?? "",
    sync_disable: () => { s.sync = { ...(s.sync ?? {}), enabled: false, dir: "" }; return null; },
    sync_now: () => !!(s.unlocked && s.sync?.enabled),

    bridge_installed: () => !!s.bridge,
    bridge_serving: () => s.serving ?? true,
    bridge_install: ({ extensionId }) => {
      const id = extensionId.trim().toLowerCase();
      if (!/^[a-p]{32}$/.test(id)) reject("e.badExtensionId");
      s.bridge = true;
      return null;
    },
    bridge_uninstall: () => { s.bridge = false; return null; },
    bridge_list: () => { if (!s.unlocked) reject("e.locked"); return s.links ?? []; },
    bridge_pair: () => null,
    bridge_revoke: ({ id }) => { s.links = (s.links ?? []).filter((l) => l.id !== id); return null; },

    export_vault: () => true,
    restore_vault: () => { s.unlocked = false; return true; },
    import_csv: () => 0,
    check_update: () => s.update ?? null,
    install_update: () => reject("e.updateInstall"),
  };
  const run = (cmd, args) => {
    if (Object.hasOwn(s.fail, cmd)) return Promise.reject(s.fail[cmd]);
    if (Object.hasOwn(s.answer, cmd)) return Promise.resolve(structuredClone(s.answer[cmd]));
    if (!Object.hasOwn(commands, cmd)) return Promise.reject(`Command ${cmd} not found`);
    try {
      return Promise.resolve(structuredClone(commands[cmd](args)));
    } catch (e) {
      return Promise.reject(e);
    }
  };
  const invoke = (cmd, args) => {
    calls.push({ cmd, args: structuredClone(args) });
    if (s.hold.includes(cmd)) return new Promise((go) => held.push({ cmd, go })).then(() => run(cmd, args));
    return run(cmd, args);
  };
  const release = (cmd) => {
    for (const h of held.filter((x) => x.cmd === cmd)) {
      held.splice(held.indexOf(h), 1);
      h.go();
    }
  };
  const win = {};
  for (const op of ["minimize", "toggleMaximize", "close"]) win[op] = () => calls.push({ cmd: `window.${op}` });
  window.keldra = Object.freeze({ invoke, window: Object.freeze(win) });
  const violations = [];
  document.addEventListener("securitypolicyviolation", (e) => violations.push(`${e.violatedDirective} ${e.blockedURI}`));
  let printed = 0;
  window.print = () => { printed += 1; };
  window.__host = { calls, state: s, violations, release, printed: () => printed };
}

export const T0 = new Date("2025-01-15T10:00:00Z").getTime();

// Opens the page on the scripted host with the fake clock paused 5 s after
// T0 (a whole number of 30-second periods), and waits for the first screen.
export async function openTools(browser, origin, { state = {}, prefs = {}, locale = "fr-FR" } = {}) {
  const context = await browser.newContext({ locale, viewport: { width: 900, height: 640 } });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.clock.install({ time: T0 });
  await page.clock.pauseAt(T0 + 5_000);
  await page.addInitScript(installToolsHost, { state, prefs });
  await page.goto(`${origin}/`);
  await page.waitForSelector(".screen:not([hidden])", { state: "attached" });
  return { page, context, errors };
}
