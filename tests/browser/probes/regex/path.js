// A regular expression right after a closing parenthesis, then, on the same
// line, a declaration whose name another module declares too.
const p = location.pathname;
if (p) /\//.test(p); const helper = "path"; globalThis.pathHelper = helper;
export const pathRan = true;
