#include "board/BoardHttp.h"

namespace ostra::board {

// Every text from the station goes in with textContent: port names, models and failure texts come
// from devices and files, never as markup.
const char BOARD_PAGE[] = R"PAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>ostra station</title>
<style>
  :root { --bg: #f2f3f5; --card: #fff; --ink: #1d2125; --dim: #5f6b76; --line: #d5d9de;
          --waiting: #5f6b76; --updating: #1b64c4; --done: #18794e; --failed: #c4261b; --absent: #9aa3ab; }
  * { box-sizing: border-box; }
  body { margin: 0; font: 15px/1.35 system-ui, sans-serif; background: var(--bg); color: var(--ink); }
  header { display: flex; flex-wrap: wrap; gap: 8px 32px; align-items: baseline; padding: 14px 22px;
           background: var(--card); border-bottom: 1px solid var(--line); }
  header h1 { font-size: 22px; margin: 0; }
  .dim { color: var(--dim); }
  .mono { font-family: ui-monospace, monospace; font-size: 12px; word-break: break-all; }
  #lost { display: none; padding: 10px 22px; background: var(--failed); color: #fff; font-weight: 600; font-size: 18px; }
  body.lost #lost { display: block; }
  body.lost main { opacity: 0.45; }
  #totals { display: flex; gap: 26px; padding: 12px 22px; font-size: 17px; }
  #totals b { font-size: 26px; margin-right: 6px; }
  #t-record { color: var(--failed); font-weight: 600; } #t-behind { color: var(--updating); font-weight: 600; }
  main { display: grid; grid-template-columns: repeat(auto-fill, minmax(300px, 1fr)); gap: 14px; padding: 4px 22px 22px; }
  .card { background: var(--card); border: 1px solid var(--line); border-left: 8px solid var(--waiting);
          border-radius: 6px; padding: 12px 14px; min-height: 170px; }
  .card .where { font-size: 16px; font-weight: 600; min-height: 1.35em; }
  .card .port { font-size: 13px; }
  .card .state { font-size: 34px; font-weight: 700; margin: 6px 0 4px; color: var(--waiting); }
  .card .bar { height: 10px; background: var(--line); border-radius: 5px; overflow: hidden; margin: 4px 0 8px; }
  .card .bar div { height: 100%; width: 0; background: var(--updating); }
  .card .last { font-size: 14px; }
  .card .hook { font-size: 13px; color: var(--failed); }
  .card.updating { border-left-color: var(--updating); } .card.updating .state { color: var(--updating); }
  .card.done { border-left-color: var(--done); } .card.done .state { color: var(--done); }
  .card.failed { border-left-color: var(--failed); } .card.failed .state { color: var(--failed); }
  .card.absent { border-left-color: var(--absent); } .card.absent .state { color: var(--absent); }
</style>
</head>
<body>
<div id="lost">connection lost</div>
<header>
  <h1>ostra station <span id="host" class="dim"></span></h1>
  <div>image <b id="image-name"></b> <span id="image-versions" class="dim"></span></div>
  <div class="mono dim">SHA-256 <span id="image-sha"></span></div>
</header>
<div id="totals">
  <span><b id="t-completed">0</b>completed</span>
  <span><b id="t-failed">0</b>failed</span>
  <span><b id="t-upToDate">0</b>up to date</span>
  <span><b id="t-refused">0</b>refused</span>
  <span><b id="t-rate">0.0</b>devices/hour</span>
  <span id="t-record" class="failed" hidden></span>
  <span id="t-behind" hidden></span>
</div>
<main id="ports"></main>
<script>
"use strict";
const cards = new Map();
const STATE_CLASS = { "updating": "updating", "done: remove": "done", "failed": "failed", "absent": "absent" };
// Heartbeats come every 15 s: twice that in silence means the station is gone.
const SILENCE_MS = 35000;
let lastHeard = Date.now();
let source = null;

function el(tag, cls, parent) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (parent) parent.appendChild(e);
  return e;
}
function text(id, value) { document.getElementById(id).textContent = value; }

function cardFor(port) {
  let c = cards.get(port);
  if (c) return c;
  const root = el("div", "card", document.getElementById("ports"));
  root.dataset.port = port;
  c = { root, where: el("div", "where", root), port: el("div", "port mono dim", root), device: el("div", "device dim", root),
        state: el("div", "state", root), component: el("div", "component", root), bar: el("div", "bar", root),
        last: el("div", "last", root), hook: el("div", "hook", root) };
  c.fill = el("div", "", c.bar);
  cards.set(port, c);
  return c;
}

function showPort(p) {
  const c = cardFor(p.port);
  c.root.className = "card " + (STATE_CLASS[p.state] || "waiting");
  c.where.textContent = [p.position, p.place].filter(Boolean).join("  ");
  c.port.textContent = p.port;
  c.device.textContent = [p.model, p.usbSerial ? "USB " + p.usbSerial : ""].filter(Boolean).join("  ");
  c.state.textContent = p.state;
  const busy = p.state === "updating";
  c.component.textContent = busy && p.component ? p.component + " " + p.percent + " %" : "";
  c.bar.style.visibility = busy ? "visible" : "hidden";
  c.fill.style.width = (busy ? p.percent : 0) + "%";
  let last = "";
  if (p.last) {
    last = "last: " + p.last.result + " in " + p.last.seconds.toFixed(1) + " s";
    if (p.last.failureKind) last += " (" + p.last.failureKind + ": " + (p.last.failureText || "") + ")";
  }
  c.last.textContent = last;
  c.hook.textContent = p.hookFailure ? "hook failed: " + p.hookFailure : "";
}

function showTotals(t) {
  for (const k of ["completed", "failed", "upToDate", "refused"]) text("t-" + k, t[k]);
  text("t-rate", t.devicesPerHour.toFixed(1));
  const behind = document.getElementById("t-record");
  behind.hidden = !t.recordPending;
  behind.textContent = t.recordPending ? "RECORD NOT WRITTEN: " + t.recordPending + " outcomes pending (" +
                                         t.recordWhy + "); no device is taken" : "";
  const spooled = document.getElementById("t-behind");
  spooled.hidden = !t.recordBehind;
  spooled.textContent = t.recordBehind ? "record behind: " + t.recordBehind + " outcomes wait in the spool" +
                                         (t.recordBehindWhy ? " (" + t.recordBehindWhy + ")" : "") : "";
}

function showState(s) {
  text("host", s.station.host);
  text("image-name", s.image.name);
  const v = s.image.versions;
  text("image-versions", [s.image.model, "UI " + (v.ui ?? "-"), "DSP " + (v.dsp ?? "-"), "GPS " + (v.gps ?? "-"),
                          "sound " + (v.sound ?? "-"), "DB " + (v.db ?? "-")].join("  "));
  text("image-sha", s.image.sha256);
  document.getElementById("ports").replaceChildren();
  cards.clear();
  s.ports.forEach(showPort);
  showTotals(s.totals);
}

function online(yes) { document.body.classList.toggle("lost", !yes); }

function connect() {
  if (source) source.close();
  source = new EventSource("/api/events");
  const heard = (f) => (e) => { lastHeard = Date.now(); online(true); f(JSON.parse(e.data)); };
  source.addEventListener("state", heard(showState));
  source.addEventListener("port", heard(showPort));
  source.addEventListener("totals", heard(showTotals));
  source.addEventListener("record", heard(() => {}));
  source.addEventListener("ping", heard(() => {}));
  source.onopen = () => { lastHeard = Date.now(); };
  source.onmessage = () => { lastHeard = Date.now(); };
  source.onerror = () => {
    online(false);
    // The browser retries by itself unless the answer was not a stream at all.
    if (source.readyState === EventSource.CLOSED) setTimeout(connect, 2000);
  };
}

setInterval(() => {
  if (Date.now() - lastHeard > SILENCE_MS) { online(false); lastHeard = Date.now(); connect(); }
}, 5000);
connect();
</script>
</body>
</html>
)PAGE";

}  // namespace ostra::board
