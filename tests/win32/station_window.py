#!/usr/bin/env python3
"""The station's window (ostra-tool-shot.exe --station, the shipped window with its probe) under wine,
against simulated devices whose ptys are mapped as COM ports and listed in the registry while it runs.

Run by scripts/test-windows.sh inside its prefix (WINEPREFIX set, the wine server running):
    station_window.py LINUX_BUILD WINDOWS_BUILD WORK_FOLDER [SHOT_FOLDER]
Cases: the record file's path from the settings file; keyboard alone (Tab, Space)
starts it and a stray second Space changes nothing; ports plugged and pulled while it runs, rows in
socket order with their states, the whole failure text and the totals; the record's lines; Stop
with its "stopping" line; close during an update; the same window at 144 DPI, laid out 1.5 times
as large. SHOT_FOLDER gets the screenshots at 96 and 144 DPI.
"""
import json
import os
import shutil
import subprocess
import sys
import time

LINUX, WIN, WORK = (os.path.abspath(a) for a in sys.argv[1:4])
SHOTS = os.path.abspath(sys.argv[4]) if len(sys.argv) > 4 else None
PREFIX = os.environ["WINEPREFIX"]
LIMIT = 60  # seconds for any one condition
STEP_LIMIT = 120
SERIALCOMM = r"HKLM\HARDWARE\DEVICEMAP\SERIALCOMM"
DPI_KEY = r"HKCU\Control Panel\Desktop"
VK_TAB, VK_RETURN, VK_SPACE = 9, 13, 32
# Control numbers of the window (ui/win32/StationWindowW32.h).
IDC = {"image": 2001, "choose": 2002, "record": 2010, "start": 2011, "stop": 2012, "rows": 2014,
       "totals": 2015}
OLD = ["--ui", "1", "--dsp", "1", "--gps", "1", "--sound", "1", "--db", "20150101"]

passes = failures = 0


def check(ok, what, detail=""):
    global passes, failures
    if ok:
        passes += 1
        print(f"  ok   {what}")
    else:
        failures += 1
        print(f"  FAIL {what}" + (f": {detail}" if detail else ""))
    return ok


def wine(*args, **kw):
    return subprocess.run(["wine", *args], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          timeout=STEP_LIMIT, **kw)


def winpath(path):
    return subprocess.run(["winepath", "-w", path], capture_output=True, text=True, timeout=STEP_LIMIT,
                          check=True).stdout.strip()


class Device:
    """A simulated device; plugged is the COM port it is mapped as, or None."""

    def __init__(self, name, args):
        self.store = os.path.join(WORK, name)
        out = open(os.path.join(WORK, name + ".port"), "w+")
        self.proc = subprocess.Popen([os.path.join(LINUX, "ostra-devsim"), "--model", "3", *args,
                                      "--store", self.store], stdout=out, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + LIMIT
        while time.monotonic() < deadline:
            out.seek(0)
            line = out.readline()
            if line.endswith("\n"):
                self.pty = line.strip()
                break
            time.sleep(0.05)
        else:
            raise RuntimeError("the simulated device printed no port")
        self.plugged = None

    def plug(self, com):
        os.symlink(self.pty, os.path.join(PREFIX, "dosdevices", com.lower()))
        wine("reg", "add", SERIALCOMM, "/v", rf"\Device\Test{com}", "/t", "REG_SZ", "/d", com, "/f")
        self.plugged = com

    def pull(self):
        if self.plugged:
            os.unlink(os.path.join(PREFIX, "dosdevices", self.plugged.lower()))
            wine("reg", "delete", SERIALCOMM, "/v", rf"\Device\Test{self.plugged}", "/f")
            self.plugged = None

    def end(self):
        self.pull()
        self.proc.terminate()
        self.proc.wait()


class Window:
    """The station's window with its probe, in a wine desktop of its own."""

    def __init__(self, folder, image, desktop):
        self.folder = folder
        self.probe = os.path.join(folder, "probe")
        os.makedirs(self.probe, exist_ok=True)
        env = dict(os.environ, OSTRA_STATION_PROBE=winpath(self.probe))
        self.proc = subprocess.Popen(
            ["wine", "explorer", f"/desktop=station,{desktop}", os.path.join(WIN, "ostra-tool-shot.exe"),
             "--station", winpath(image)],
            cwd=folder, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.state = {}

    def read(self):
        try:
            with open(os.path.join(self.probe, "state.json")) as f:
                self.state = json.load(f)
        except (OSError, ValueError):
            pass
        return self.state

    def wait(self, what, cond, limit=LIMIT):
        """Waits until cond(state) holds; False (with what was last seen said) after the limit."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            try:
                if cond(self.read()):
                    return True
            except (KeyError, IndexError, TypeError):
                pass
            if self.proc.poll() is not None and not self.state:
                break
            time.sleep(0.1)
        print(f"    waited for {what}; the window showed:\n    {json.dumps(self.state)[:3000]}")
        return False

    def command(self, *lines):
        part = os.path.join(self.probe, "command.part")
        with open(part, "w") as f:
            f.write("\r\n".join(lines) + "\r\n")
        os.rename(part, os.path.join(self.probe, "command.txt"))
        deadline = time.monotonic() + LIMIT
        while os.path.exists(os.path.join(self.probe, "command.txt")) and time.monotonic() < deadline:
            time.sleep(0.05)

    def shot(self, name):
        path = os.path.join(self.probe, name + ".png")
        self.command(f"shot {name}")
        deadline = time.monotonic() + LIMIT
        while not os.path.exists(path) and time.monotonic() < deadline:
            time.sleep(0.1)
        if SHOTS and os.path.exists(path):
            shutil.copy(path, os.path.join(SHOTS, name + ".png"))
        return os.path.exists(path)

    def ended(self, limit=LIMIT):
        try:
            self.proc.wait(limit)
            return True
        except subprocess.TimeoutExpired:
            return False

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def row(state, port):
    return next((r for r in state["rows"] if r["port"] == port), None)


def records(path):
    try:
        with open(path) as f:
            return [json.loads(line) for line in f if line.strip()]
    except OSError:
        return []


def settings(folder, record):
    with open(os.path.join(folder, "VantrelOstraToolv00.ini"), "w", newline="") as f:
        f.write(f"[station]\r\nrecord file={record}\r\n")


def mkimage(path):
    subprocess.run([os.path.join(LINUX, "ostra-mkimage"), path, "--ui", "40000:120", "--dsp", "20000:95",
                    "--gps", "10000:130", "--sound", "8192:17", "--db", "3:40972:20150312"],
                   stdout=subprocess.DEVNULL, check=True)


def main():
    image = os.path.join(WORK, "update.bin")
    mkimage(image)
    devices = []

    def device(name, *args):
        d = Device(name, [*OLD, *args])
        devices.append(d)
        return d

    try:
        at96(image, device)
        at144(image, device)
    finally:
        for d in devices:
            d.end()
    print(f"{passes} passed, {failures} failed")
    return 0 if failures == 0 else 1


def at96(image, device):
    print("== the station's window at 96 DPI: ports plugged and pulled while it runs")
    wine("reg", "add", DPI_KEY, "/v", "LogPixels", "/t", "REG_DWORD", "/d", "96", "/f")
    folder = os.path.join(WORK, "at96")
    os.makedirs(folder)
    record_unix = os.path.join(folder, "records", "record.jsonl")
    os.makedirs(os.path.dirname(record_unix))
    record = winpath(record_unix)
    settings(folder, record)
    w = Window(folder, image, "1000x720")
    try:
        check(w.wait("the window", lambda s: s["start"]), "the window with the image: Start enabled")
        check(w.state.get("record") == record, "the record file's path from the settings file", w.state.get("record"))
        info = json.loads(subprocess.run([os.path.join(LINUX, "ostra"), "info", image, "--json"],
                                         capture_output=True, text=True, check=True).stdout)
        want = [f"{label}: {info[key]}" for label, key in
                (("Model", "model"), ("UI", "ui"), ("DSP", "dsp"), ("GPS", "gps"), ("GPS DB", "db"))]
        check(w.state["fields"] == want, f"the inspection's texts, as ostra info gives them: {' | '.join(w.state['fields'])}",
              want)
        check(w.state.get("focus") == IDC["start"], "the image is good: the focus starts on Start", w.state.get("focus"))

        # Keyboard alone: Tab goes round every control and back to Start; Space starts; a second
        # Space finds the focus on the read-only image box, where it changes nothing.
        seen = []
        for _ in range(5):
            w.command(f"keys {VK_TAB}")
            w.wait("the focus to move", lambda s: s["focus"] != (seen or [IDC["start"]])[-1])
            seen.append(w.state["focus"])
        check(seen == [IDC["rows"], IDC["image"], IDC["choose"], IDC["record"], IDC["start"]],
              "Tab: the rows, the image box, Choose, the record file, Start (Stop greyed)", seen)
        w.command(f"keys {VK_SPACE}")
        check(w.wait("running", lambda s: s["running"] and s["stop"] and not s["start"]),
              "Space on Start: the station runs")
        w.command(f"keys {VK_SPACE}")
        check(w.wait("still running", lambda s: s["running"] and s["stop"] and s["focus"] == IDC["image"]),
              "a second Space: the focus waits in the image box, the station runs on")

        good = device("good")
        faulty = device("faulty", "--silent-after", "2")
        good.plug("COM11")
        faulty.plug("COM3")
        check(w.wait("the good device done", lambda s: row(s, "COM11")["state"] == "done: remove"),
              "a device plugged in while it runs is updated: done: remove")
        check(w.wait("the faulty device failed", lambda s: row(s, "COM3")["state"] == "failed"),
              "a faulty one: failed")
        s = w.state
        check([r["port"] for r in s["rows"]] == ["COM3", "COM11"], "rows in socket order: COM3 before COM11",
              [r["port"] for r in s["rows"]])
        failed = row(s, "COM3")
        check("no answer" in failed["detail"] and len(failed["detail"]) > 40 and failed["symbol"] != row(s, "COM11")["symbol"],
              f"the whole failure text under its row: \"{failed['detail']}\"")
        check(w.wait("totals", lambda s: s["totals"].startswith("completed 1  failed 1")), f"totals: {w.state['totals']}")

        slow = device("slow", "--packet-ack-ms", "60")
        slow.plug("COM5")
        check(w.wait("the slow device updating", lambda s: row(s, "COM5")["state"] == "updating" and row(s, "COM5")["percent"] > 5),
              "a third device updating, with its component and bar")
        check([r["port"] for r in w.state["rows"]] == ["COM3", "COM5", "COM11"], "its row takes its place: COM3, COM5, COM11")
        check(w.shot("station-window-win32"), "screenshot at 96 DPI")

        faulty.pull()
        check(w.wait("the pulled port absent", lambda s: row(s, "COM3")["state"] == "absent"),
              "the faulty device pulled: its row says absent")
        check("no answer" in row(w.state, "COM3")["detail"], "and keeps its failure's text", row(w.state, "COM3")["detail"])

        lines = records(record_unix)
        check([(l["port"], l["result"]) for l in lines] == [("COM11", "completed"), ("COM3", "failed")] or
              [(l["port"], l["result"]) for l in lines] == [("COM3", "failed"), ("COM11", "completed")],
              f"the record: {[(l['port'], l['result'], (l['failure'] or {}).get('kind')) for l in lines]}")

        # Stop by the keyboard: Tab from the image box reaches Stop, the only button left.
        w.command(f"keys {VK_TAB}")
        check(w.wait("focus on Stop", lambda s: s["focus"] == IDC["stop"]), "Tab: the focus on Stop")
        w.command(f"keys {VK_SPACE}")
        check(w.wait("stopping", lambda s: s["stoppingLine"] == "stopping: 1 update finishing"),
              "Stop: \"stopping: 1 update finishing\"", w.state.get("stoppingLine"))
        check(w.state["stop"] and w.state["stopText"] == "S&top now" and not w.state["start"],
              "meanwhile Stop says \"Stop now\" and Start waits")
        check(all(r["state"] == "stopped" for r in w.state["rows"] if r["port"] != "COM5"),
              "idle ports say stopped, not waiting", [r["state"] for r in w.state["rows"]])
        check(w.wait("the run's end", lambda s: not s["running"] and s["start"], limit=120),
              "the update under way finished, then Start is back")
        check(w.state["totals"].startswith("completed 2  failed 1") and not w.state["stoppingLine"],
              f"totals after Stop: {w.state['totals']}")
        check(records(record_unix)[-1:] and records(record_unix)[-1]["port"] == "COM5" and
              records(record_unix)[-1]["result"] == "completed", "the finished update is in the record")
        slow.end()
        good.pull()

        # Close during an update: it stops after its packet, the record says so, the window goes.
        check(w.state["focus"] == IDC["image"], "Stop greyed: the focus waits in the image box", w.state["focus"])
        w.command(f"keys {VK_RETURN}")
        check(w.wait("running again", lambda s: s["running"]), "Enter starts it again")
        # A slow flash: each packet's acknowledgement takes a while, so the close finds one under way.
        again = device("again", "--packet-ack-ms", "1500")
        again.plug("COM7")
        check(w.wait("updating", lambda s: row(s, "COM7")["state"] == "updating" and row(s, "COM7")["component"]),
              "a device updating")
        closed_at = time.time()
        w.command("close")
        check(w.wait("closing", lambda s: s["closing"] and s["stoppingLine"] == "stopping: 1 update ends after its packet"
                     and not any(s[b] for b in ("start", "stop"))),
              "closed during an update: the window stays, its messages running, and says it waits for the packet",
              w.state.get("stoppingLine"))
        check(w.ended(), "then it goes")
        last = (records(record_unix) or [{}])[-1]
        took = os.path.getmtime(record_unix) - closed_at
        check(last.get("port") == "COM7" and last.get("result") == "failed" and
              (last.get("failure") or {}).get("kind") == "interrupted",
              f"its update ended after its packet, recorded interrupted ({took:.1f} s after the close)",
              json.dumps(last)[:300])
        again.end()
    finally:
        w.kill()
    return record


def at144(image, device):
    print("== the station's window at 144 DPI")
    wine("reg", "add", DPI_KEY, "/v", "LogPixels", "/t", "REG_DWORD", "/d", "144", "/f")
    folder = os.path.join(WORK, "at144")
    os.makedirs(folder)
    w = Window(folder, image, "1500x1000")
    try:
        ok = w.wait("the window", lambda s: s["start"] and s["dpi"] == 144)
        check(ok, f"the window at {w.state.get('dpi')} DPI")
        w.command("alt s")
        check(w.wait("running", lambda s: s["running"]), "Alt+S starts it")
        done = device("done144")
        bad = device("bad144", "--silent-after", "2")
        slow = device("slow144", "--packet-ack-ms", "60")
        done.plug("COM4")
        bad.plug("COM6")
        w.wait("rows", lambda s: row(s, "COM4")["state"] == "done: remove" and row(s, "COM6")["state"] == "failed")
        slow.plug("COM8")
        check(w.wait("updating", lambda s: row(s, "COM8")["state"] == "updating" and row(s, "COM8")["percent"] > 5),
              "done, failed and updating rows")
        s = w.state
        c = s["controls"]
        # Laid out for the DPI: buttons and rows half as large again as at 96 DPI.
        start_w = c[str(IDC["start"])][2]
        check(start_w == 150, f"Start is {start_w} pixels wide (100 at 96 DPI)")
        heights = [r["height"] for r in s["rows"]]
        check(all(h >= 45 for h in heights), f"row heights {heights} fit the 16-point state at 144 DPI")
        check(w.shot("station-window-win32-144dpi"), "screenshot at 144 DPI")
        w.command("close")
        check(w.ended(), "closed")
    finally:
        w.kill()
        wine("reg", "add", DPI_KEY, "/v", "LogPixels", "/t", "REG_DWORD", "/d", "96", "/f")


if __name__ == "__main__":
    sys.exit(main())
