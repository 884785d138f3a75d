// A small page for running the desktop program before the real front end
// exists: it calls a few commands and keeps a counter in local storage.
const $ = (id) => document.getElementById(id);

async function show(id, call) {
  try {
    $(id).textContent = JSON.stringify(await call());
  } catch (e) {
    $(id).textContent = String(e);
  }
}

show('version', () => window.keldra.invoke('app_version'));
show('unknown', () => window.keldra.invoke('no_such_command'));

const visits = Number(localStorage.getItem('visits') || '0') + 1;
localStorage.setItem('visits', String(visits));
$('visits').textContent = String(visits);

$('win-min').addEventListener('click', () => window.keldra.window.minimize());
$('win-max').addEventListener('click', () => window.keldra.window.toggleMaximize());
$('win-close').addEventListener('click', () => window.keldra.window.close());
