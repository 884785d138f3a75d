// Reads the page's global `status` in one function and declares a `status`
// of its own in another.
export function readsGlobal() {
  return status === window.status;
}

function counted() {
  const status = 1;
  return status;
}
export const own = counted();
