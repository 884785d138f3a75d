// A regular expression right after a closing parenthesis, then a
// declaration whose name another module declares too.
const p = location.pathname;
if (p) /\//.test(p); const helper = "path";
export const pathHelper = helper;
