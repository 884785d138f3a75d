// The front end's modules import one another in one direction: no cycle,
// and the page core imports nothing above it. Read from the import lines.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const UI = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../ui");
// What the core may rest on: the texts, the host call and the icons.
const BELOW_CORE = ["lang.js", "i18n.js", "host.js", "icons.js"];

function importGraph(dir) {
  const graph = new Map();
  for (const file of readdirSync(dir).filter((f) => f.endsWith(".js"))) {
    const source = readFileSync(path.join(dir, file), "utf8");
    const targets = [
      ...source.matchAll(/^\s*(?:import|export)\b[^;]*?\bfrom\s+["']\.\/([^"']+)["']/gms),
      ...source.matchAll(/\bimport\s*\(\s*["']\.\/([^"']+)["']\s*\)/g),
    ].map((m) => m[1]);
    graph.set(file, [...new Set(targets)]);
  }
  return graph;
}

// The first cycle found, as the modules around it, or null.
function findCycle(graph) {
  const state = new Map();
  const stack = [];
  const visit = (node) => {
    state.set(node, "open");
    stack.push(node);
    for (const next of graph.get(node) ?? []) {
      if (state.get(next) === "open") return [...stack.slice(stack.indexOf(next)), next];
      if (!state.has(next)) {
        const cycle = visit(next);
        if (cycle) return cycle;
      }
    }
    stack.pop();
    state.set(node, "done");
    return null;
  };
  for (const node of graph.keys()) {
    const cycle = state.has(node) ? null : visit(node);
    if (cycle) return cycle;
  }
  return null;
}

test("the cycle finder sees a cycle and a clean graph", () => {
  assert.deepEqual(findCycle(new Map([["a", ["b"]], ["b", ["c"]], ["c", ["a"]]])), ["a", "b", "c", "a"]);
  assert.deepEqual(findCycle(new Map([["a", ["a"]]])), ["a", "a"]);
  assert.equal(findCycle(new Map([["a", ["b", "c"]], ["b", ["c"]], ["c", []]])), null);
});

test("the front end's imports form no cycle", () => {
  const graph = importGraph(UI);
  assert.ok(graph.get("main.js").includes("core.js"), "import lines not read");
  const cycle = findCycle(graph);
  assert.equal(cycle, null, `import cycle: ${cycle?.join(" -> ")}`);
});

test("the page core imports no screen", () => {
  const above = importGraph(UI).get("core.js").filter((f) => !BELOW_CORE.includes(f));
  assert.deepEqual(above, []);
});

test("the page core refuses to start with a hook left unconnected or unknown", async () => {
  const { connect, hooks } = await import(path.join(UI, "core.js"));
  const all = Object.fromEntries(Object.keys(hooks).map((name) => [name, () => name]));
  const { forgetRecoveryKey, ...missingOne } = all;
  assert.throws(() => connect(missingOne), /not connected: forgetRecoveryKey/);
  assert.throws(() => connect({ ...all, nope: () => {} }), /no hook named nope/);
  assert.equal(hooks.renderVault, null, "nothing connected by a refused call");
  connect(all);
  assert.equal(hooks.forgetRecoveryKey(), "forgetRecoveryKey");
});
