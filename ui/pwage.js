// The page's own test of a password's age against the renewal period that
// the settings store under "pwRotateMonths".
const MONTH_SECONDS = 30 * 24 * 60 * 60;

export function pwRotateMonths() {
  let text = null;
  try {
    text = localStorage.getItem("pwRotateMonths");
  } catch {
    text = null;
  }
  const n = Number.parseInt(text ?? "", 10);
  return Number.isNaN(n) ? 0 : n;
}

export function isEntryPwOld(entry) {
  const months = pwRotateMonths();
  if (months <= 0 || entry.kind === "note") return false;
  const ts = entry.password_modified || entry.modified;
  if (!ts) return false;
  return Math.floor(Date.now() / 1000) - ts > months * MONTH_SECONDS;
}
