#!/usr/bin/python3
# The station's board in a real browser: headless Chromium opens the board of a station running
# against simulated devices and, without reloading, sees a card go from waiting to updating to
# "done: remove" and the totals change; when the station goes away the page says "connection lost".
#
#   board_browser_test.py --cli ostra --devsim ostra-devsim --mkimage ostra-mkimage [--shot board.png]
import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

WAIT_LIMIT_S = 60
POLL_S = 0.05
CHROMIUM_FLAGS = ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update", "--disable-sync",
                  "--window-size=1400,820")
OLD_VERSIONS = ["--ui", "5", "--dsp", "40", "--gps", "120", "--sound", "3", "--db", "20140101"]


def wait_for(what, check, limit=WAIT_LIMIT_S):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        got = check()
        if got:
            return got
        time.sleep(POLL_S)
    raise AssertionError("timed out waiting for " + what)


class DevSim:
    """One simulated device on a pty; SIGUSR1 switches it off and on (a fixed cable)."""

    def __init__(self, devsim, args):
        self.proc = subprocess.Popen([devsim] + args, stdout=subprocess.PIPE, text=True)
        self.pty = self.proc.stdout.readline().strip()

    def toggle(self):
        self.proc.send_signal(signal.SIGUSR1)

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--devsim", required=True)
    ap.add_argument("--mkimage", required=True)
    ap.add_argument("--shot")
    opts = ap.parse_args()
    for name in ("cli", "devsim", "mkimage"):
        setattr(opts, name, os.path.abspath(getattr(opts, name)))

    work = tempfile.mkdtemp(prefix="ostra-board-")
    os.mkdir(os.path.join(work, "locks"))
    devices, station, driver = [], None, None
    try:
        image = os.path.join(work, "update.bin")
        subprocess.run([opts.mkimage, image, "--ui", "40000:7", "--dsp", "20000:42", "--gps", "10000:123",
                        "--sound", "8192:17", "--db", "3:40972:20150312"], check=True, stdout=subprocess.DEVNULL)
        ports = [os.path.join(work, "port%d" % i) for i in range(3)]
        # port0: a device switched off, switched on once the page is open; port1: one that stops
        # answering halfway (a failure on the board); port2: nothing plugged in.
        devices.append(DevSim(opts.devsim, OLD_VERSIONS + ["--pace", "--store", os.path.join(work, "d0")]))
        devices.append(DevSim(opts.devsim, OLD_VERSIONS + ["--pace", "--silent-after", "20"]))
        devices[0].toggle()
        devices[1].toggle()
        for dev, port in zip(devices, ports):
            os.symlink(dev.pty, port)
        env = dict(os.environ, OSTRA_LOCK_DIR=os.path.join(work, "locks"))
        args = [opts.cli, "station", image, "--board", "0", "--record", "record.jsonl"]
        for p in ports:
            args += ["--port", p]
        out = open(os.path.join(work, "out.txt"), "w")
        station = subprocess.Popen(args, cwd=work, env=env, stdout=out, stderr=subprocess.STDOUT)
        read_out = lambda: open(os.path.join(work, "out.txt")).read()
        url = wait_for("the board's address", lambda: (re.search(r"board: (http://\S+)", read_out()) or [None, None])[1])

        o = webdriver.ChromeOptions()
        for a in CHROMIUM_FLAGS:
            o.add_argument(a)
        o.add_argument("--user-data-dir=" + os.path.join(work, "chromium"))
        driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=o)
        driver.get(url)
        state_of = lambda port: driver.execute_script(
            "const c = document.querySelector(`.card[data-port='${arguments[0]}'] .state`);"
            "return c ? c.textContent : null;", port)
        wait_for("port0 waiting", lambda: state_of(ports[0]) == "waiting")
        # Every state the card shows from here on, as the page changes; and a mark that a reload
        # would wipe.
        driver.execute_script("""
            window.seen = []; window.notReloaded = true;
            const port = arguments[0];
            const look = () => {
              const c = document.querySelector(`.card[data-port='${port}'] .state`);
              const s = c ? c.textContent : null;
              if (s && window.seen[window.seen.length - 1] !== s) window.seen.push(s);
            };
            look();
            new MutationObserver(look).observe(document.getElementById('ports'),
                                               {subtree: true, childList: true, characterData: true});
        """, ports[0])
        completed = lambda: driver.find_element("id", "t-completed").text
        assert completed() == "0", completed()
        assert driver.find_element("id", "image-name").text == "update.bin"

        devices[0].toggle()
        devices[1].toggle()
        wait_for("port0 done", lambda: state_of(ports[0]) == "done: remove")
        wait_for("the totals", lambda: completed() == "1")
        seen = driver.execute_script("return window.seen")
        assert seen[:3] == ["waiting", "updating", "done: remove"], seen
        assert driver.execute_script("return window.notReloaded === true"), "the page was reloaded"
        card = driver.find_element("css selector", ".card[data-port='%s']" % ports[0]).text
        assert "last: completed" in card, card
        wait_for("port1 failed", lambda: state_of(ports[1]) == "failed")
        wait_for("the failure's total", lambda: driver.find_element("id", "t-failed").text == "1")
        record = [json.loads(l) for l in open(os.path.join(work, "record.jsonl"))]
        assert {r["result"] for r in record} == {"completed", "failed"}, record
        if opts.shot:
            driver.save_screenshot(opts.shot)

        assert not driver.find_element("id", "lost").is_displayed()
        station.send_signal(signal.SIGINT)
        station.wait(WAIT_LIMIT_S)
        wait_for("connection lost", lambda: driver.find_element("id", "lost").is_displayed())
        assert driver.find_element("id", "lost").text == "connection lost"
        print("board in the browser: waiting -> updating -> done: remove, totals 0 -> 1, connection lost")
        return 0
    finally:
        if driver:
            driver.quit()
        if station and station.poll() is None:
            station.kill()
            station.wait()
        for d in devices:
            d.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
