#!/usr/bin/env python3
"""The tool on real kernel drivers: a small Linux guest under QEMU (TCG) runs the build's `ostra`
against QEMU's emulated FTDI adapter (ftdi_sio) and a second 8250 UART, each bridged to a host
pseudo-terminal; `ostra-devsim --strict-speed` plays the device there. Adapters are plugged in and
pulled out over QMP; a virtio-serial port carries the rig's commands into the guest and the results
back. Standard library only."""

import argparse
import gzip
import hashlib
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import termios
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# Load order; each module's own dependencies (its "depends=") are loaded before it.
MODULES = ["usb-common", "usbcore", "xhci-hcd", "xhci-pci", "usbserial", "ftdi_sio",
           "virtio_pci", "virtio_console"]
FTDI_VENDOR, FTDI_PRODUCT = "0403", "6001"
UNPLUG_EXIT_LIMIT_S = 0.2     # from the kernel's "USB disconnect" to the tool's exit, guest clock
BOOT_LIMIT_S = 240           # generous: a TCG guest on a busy machine boots slowly
COMMAND_LIMIT_S = 90          # above the guest's own limit on waits (rig-lib.sh)
POLL_S = 0.02                 # looks at a file that has no event to wait on
PACKETS_BEFORE_UNPLUG = 2     # data packets the device takes before the adapter is pulled
PULL_PACKET_ACK_MS = 600
STATION_DEVICES = 3           # the first, one plugged beside it, one plugged after the first is pulled
SOCKETS = (1, 2)              # the controller's root ports the position case plugs into
PLUG_FIRST_BYTE_LIMIT_S = 0.3  # from the adapter's tty to the station's first byte
PULL_ABSENT_LIMIT_S = 0.1      # from the kernel's "USB disconnect" to the station's "absent"


class RigError(Exception):
    pass


def check(cond, what):
    if not cond:
        raise RigError(what)


def kernel_log_gap(log, first, then, label):
    """Seconds between the kernel log's first line holding `first` and its next holding `then`."""
    stamps = {}
    for line in log.splitlines():
        m = re.match(r"\[\s*([0-9.]+)\]", line)
        for key in (first, then):
            if m and key in line and key not in stamps and (key == first or first in stamps):
                stamps[key] = float(m.group(1))
    check(first in stamps and then in stamps, f"{label}: no {first!r} then {then!r} in the guest's kernel log")
    return stamps[then] - stamps[first]


# ---- The initramfs ---------------------------------------------------------------------------

def module_index(kroot):
    index = {}
    moddir = os.path.join(kroot, "lib", "modules")
    for top, _, files in os.walk(moddir):
        for f in files:
            m = re.match(r"(.+)\.ko(\.xz|\.zst|\.gz)?$", f)
            if m:
                index[m.group(1).replace("-", "_")] = os.path.join(top, f)
    return index


def module_bytes(path):
    data = open(path, "rb").read()
    if path.endswith(".xz"):
        import lzma
        data = lzma.decompress(data)
    elif path.endswith(".gz"):
        data = gzip.decompress(data)
    elif path.endswith(".zst"):
        data = subprocess.run(["zstd", "-dc", path], check=True, capture_output=True).stdout
    return data


def module_depends(data):
    m = re.search(rb"(?:^|\0)depends=([^\0]*)\0", data)
    return [d.decode().replace("-", "_") for d in m.group(1).split(b",") if d] if m else []


def ordered_modules(kroot):
    index = module_index(kroot)
    order, seen = [], set()

    def visit(name):
        name = name.replace("-", "_")
        if name in seen:
            return
        seen.add(name)
        if name not in index:
            return  # built into the kernel
        data = module_bytes(index[name])
        for dep in module_depends(data):
            visit(dep)
        order.append((name, data))

    for name in MODULES:
        visit(name)
    check(any(n == "ftdi_sio" for n, _ in order), "the kernel has no ftdi_sio module")
    return order


def shared_libraries(binary):
    out = subprocess.run(["ldd", binary], check=True, capture_output=True, text=True).stdout
    libs = []
    for line in out.splitlines():
        m = re.search(r"(/\S+) \(0x", line)
        if m:
            libs.append(m.group(1))
    return libs


def build_initramfs(work, kroot, ostra, image):
    root = os.path.join(work, "initramfs")
    for d in ["bin", "modules", "proc", "sys", "dev", "tmp", "run/lock"]:
        os.makedirs(os.path.join(root, d), exist_ok=True)
    busybox = shutil.which("busybox") or "/bin/busybox"
    shutil.copy(busybox, os.path.join(root, "bin", "busybox"))
    shutil.copy(ostra, os.path.join(root, "bin", "ostra"))
    for lib in shared_libraries(ostra):
        dest = os.path.join(root, lib.lstrip("/"))
        os.makedirs(os.path.dirname(dest), exist_ok=True)
        shutil.copy(os.path.realpath(lib), dest)
    names = []
    for name, data in ordered_modules(kroot):
        open(os.path.join(root, "modules", name + ".ko"), "wb").write(data)
        names.append(name)
    open(os.path.join(root, "modules", "order"), "w").write("\n".join(names) + "\n")
    shutil.copy(os.path.join(HERE, "init.sh"), os.path.join(root, "init"))
    os.chmod(os.path.join(root, "init"), 0o755)
    shutil.copy(os.path.join(HERE, "rig-lib.sh"), os.path.join(root, "rig-lib.sh"))
    shutil.copy(image, os.path.join(root, "img.bin"))
    files = subprocess.run(["find", "."], cwd=root, check=True, capture_output=True).stdout
    archive = subprocess.run(["cpio", "-o", "-H", "newc", "--quiet"], cwd=root, input=files, check=True,
                             capture_output=True).stdout
    # Uncompressed: unpacking it costs the emulated CPU nothing.
    out = os.path.join(work, "initrd.cpio")
    open(out, "wb").write(archive)
    return out


# ---- Simulated devices on host ptys ------------------------------------------------------------

class DevSim:
    def __init__(self, devsim, work, name, extra=()):
        self.store = os.path.join(work, name + "-store")
        self.trace = os.path.join(work, name + "-trace.txt")
        # QEMU holds the pty open for good and passes the guest's speed settings through.
        self.proc = subprocess.Popen([devsim, "--strict-speed", "--held-open", "--store", self.store, "--trace", self.trace,
                                      *extra], stdout=subprocess.PIPE, text=True)
        self.pty = self.proc.stdout.readline().strip()
        check(self.pty.startswith("/dev/"), "ostra-devsim did not start")

    def trace_lines(self):
        try:
            return open(self.trace).read().splitlines()
        except FileNotFoundError:
            return []

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def compare_stores(got_dir, ref_dir, label):
    ref = sorted(os.listdir(ref_dir))
    got = sorted(os.listdir(got_dir)) if os.path.isdir(got_dir) else []
    check(got == ref, f"{label}: stored {got}, the reference run stored {ref}")
    for f in ref:
        a = open(os.path.join(got_dir, f), "rb").read()
        b = open(os.path.join(ref_dir, f), "rb").read()
        check(a == b, f"{label}: {f} differs from the reference ({len(a)} bytes, expected {len(b)})")


# ---- The guest -------------------------------------------------------------------------------

class LineSocket:
    def __init__(self, path, deadline):
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.connect(path)
                break
            except (FileNotFoundError, ConnectionRefusedError):
                self.sock.close()
                check(time.monotonic() < deadline, f"QEMU never opened {path}")
                time.sleep(POLL_S)
        self.buf = b""

    def send(self, text):
        self.sock.sendall(text.encode())

    def readline(self, deadline):
        while b"\n" not in self.buf:
            left = deadline - time.monotonic()
            check(left > 0, "the guest stopped answering")
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                raise RigError("the guest stopped answering")
            except OSError as e:
                raise RigError(f"QEMU went away ({e})")
            check(chunk, "the guest's channel closed")
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return line.decode(errors="replace")


class Qmp:
    def __init__(self, path, deadline):
        self.ch = LineSocket(path, deadline)
        self.events = []
        self.ch.readline(deadline)  # greeting
        self.command("qmp_capabilities")

    def command(self, name, **args):
        self.ch.send(json.dumps({"execute": name, "arguments": args}) + "\n")
        deadline = time.monotonic() + COMMAND_LIMIT_S
        while True:
            msg = json.loads(self.ch.readline(deadline))
            if "event" in msg:
                self.events.append(msg)
                continue
            check("error" not in msg, f"QMP {name}: {msg.get('error')}")
            return msg.get("return")

    def wait_event(self, name, device):
        deadline = time.monotonic() + COMMAND_LIMIT_S
        while True:
            for i, e in enumerate(self.events):
                if e["event"] == name and e.get("data", {}).get("device") == device:
                    del self.events[i]
                    return
            self.events.append(json.loads(self.ch.readline(deadline)))


class Guest:
    def __init__(self, kernel, initrd, uart_pty, work):
        self.work = work
        ctl = os.path.join(work, "ctl.sock")
        qmp = os.path.join(work, "qmp.sock")
        cmd = ["qemu-system-x86_64", "-accel", "tcg", "-m", "256", "-nodefaults", "-no-reboot", "-display", "none",
               "-kernel", kernel, "-initrd", initrd, "-append", "console=ttyS0 panic=-1 quiet",
               "-chardev", f"file,id=con,path={os.path.join(work, 'console.log')}", "-serial", "chardev:con",
               "-chardev", f"serial,id=uart1,path={uart_pty}", "-serial", "chardev:uart1",
               "-device", "qemu-xhci,id=xhci",
               "-device", "virtio-serial-pci",
               "-chardev", f"socket,id=ctl,path={ctl},server=on,wait=off",
               "-device", "virtserialport,chardev=ctl,name=ctl",
               "-qmp", f"unix:{qmp},server=on,wait=off"]
        self.started = time.monotonic()
        self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=open(os.path.join(work, "qemu.err"), "w"))
        deadline = self.started + BOOT_LIMIT_S
        try:
            self.qmp = Qmp(qmp, deadline)
            self.ctl = LineSocket(ctl, deadline)
            while not self.ctl.readline(deadline).startswith("@@READY"):
                pass
        except RigError:
            self.stop()
            raise
        self.boot_s = time.monotonic() - self.started
        self.seq = 0
        self.plugged = {}

    def run(self, cmd, limit=COMMAND_LIMIT_S):
        """Runs a shell command in the guest; (exit status, standard output)."""
        self.seq += 1
        self.ctl.send(f"{self.seq} {cmd}\n")
        deadline = time.monotonic() + limit
        lines = []
        while True:
            line = self.ctl.readline(deadline)
            m = re.match(r"@@DONE (\d+) (\d+)$", line)
            if m and int(m.group(1)) == self.seq:
                return int(m.group(2)), "\n".join(lines[:-1] if lines and lines[-1] == "" else lines)
            lines.append(line)

    def ok(self, cmd, limit=COMMAND_LIMIT_S):
        rc, out = self.run(cmd, limit)
        if rc != 0:
            _, err = self.run("cat /tmp/err")
            raise RigError(f"guest: `{cmd}` exited {rc}: {out}\n{err}")
        return out

    def plug(self, name, pty, serial, port=None, wait_guest=True):
        """Plugs an adapter in (into the controller's root port `port`, a socket, when given)."""
        self.qmp.command("chardev-add", id="c-" + name,
                         backend={"type": "serial", "data": {"device": pty}})
        where = {"port": str(port)} if port is not None else {}
        self.qmp.command("device_add", driver="usb-serial", id="u-" + name, chardev="c-" + name,
                         bus="xhci.0", serial=serial, **where)
        self.plugged[name] = serial
        return self.ok(f"usbtty {serial}") if wait_guest else None

    def unplug(self, name, wait_guest=True):
        # The device goes first: a chardev whose far end closes would make QEMU pull it by itself.
        serial = self.plugged.pop(name)
        self.qmp.command("device_del", id="u-" + name)
        self.qmp.wait_event("DEVICE_DELETED", "u-" + name)
        self.qmp.command("chardev-remove", id="c-" + name)
        if wait_guest:
            self.ok(f"usbgone {serial}")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


# ---- The cases ---------------------------------------------------------------------------------

class Rig:
    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.devsim = os.path.join(args.build, "ostra-devsim")
        self.sims = []

    def sim(self, name, extra=()):
        s = DevSim(self.devsim, self.work, name, extra)
        self.sims.append(s)
        return s

    def json_of(self, text, label):
        try:
            return json.loads(text)
        except ValueError:
            raise RigError(f"{label}: not JSON: {text!r}")

    def case_discovery(self, g):
        s = self.sim("disc")
        tty = g.plug("disc", s.pty, "OSTRA-DISC")
        ports = self.json_of(g.ok("env -u OSTRA_PORTS ostra ports --json"), "ports")["ports"]
        by = {p["port"]: p for p in ports}
        check(tty in by, f"ports: {tty} not listed: {sorted(by)}")
        p = by[tty]
        check(p["driver"] == "ftdi_sio", f"ports: driver {p['driver']!r}")
        check((p["usbVendor"], p["usbProduct"]) == (FTDI_VENDOR, FTDI_PRODUCT),
              f"ports: USB {p['usbVendor']}:{p['usbProduct']}")
        check(p["usbSerial"] == "OSTRA-DISC", f"ports: serial {p['usbSerial']!r}")
        check(p["device"] is True, "ports: the device's announcement was not heard")
        check("/dev/ttyS1" in by, "ports: the second UART is not listed")
        # Serial-core ports with no UART behind them are no ports.
        check(not any(re.match(r"/dev/ttyS[2-9]", n) for n in by), f"ports: placeholders listed: {sorted(by)}")
        g.unplug("disc")
        s.stop()

    def case_versions(self, g):
        s = self.sim("ver", ["--ui", "120", "--dsp", "95"])
        tty = g.plug("ver", s.pty, "OSTRA-VER")
        v = self.json_of(g.ok("ostra versions --json"), "versions")
        check(v["connected"] and v["port"] == tty, f"versions: {v}")
        check((v["uiVersion"], v["dspVersion"]) == (120, 95), f"versions: {v}")
        g.unplug("ver")
        s.stop()

    def case_download(self, g):
        s = self.sim("full")
        tty = g.plug("full", s.pty, "OSTRA-FULL")
        lat = f"/sys/class/tty/{os.path.basename(tty)}/device/latency_timer"
        before = g.ok(f"cat {lat}; stty -F {tty} -g")
        # Samples the latency timer until the download has the port at low latency or has ended.
        held = g.ok(f"BG=dl bg download /img.bin --recovery --json; i=0; v=; "
                    f"while [ ! -e /tmp/dl.rc ] && [ \"$v\" != 1 ] && [ $i -lt $POLL_LIMIT ]; do "
                    f"v=$(cat {lat}); [ \"$v\" = 1 ] || sleep $POLL; i=$((i+1)); done; echo $v")
        g.ok("waitfile /tmp/dl.rc")
        rc = int(g.ok("cut -d' ' -f1 /tmp/dl.rc"))
        out = self.json_of(g.ok("cat /tmp/dl.out"), "download")
        check(rc == 0 and out["result"] == "completed",
              f"download: exit {rc}, {out}\n{g.run('tail -30 /tmp/dl.err')[1]}")
        after = g.ok(f"cat {lat}; stty -F {tty} -g")
        check(held == "1", f"latency_timer {held!r} while the port was held")
        check(after == before, f"the adapter was left changed: {before!r} -> {after!r}")
        check(not any("refused" in l for l in s.trace_lines()), "the device refused a byte at the wrong speed")
        compare_stores(s.store, self.ref_store, "download")
        g.unplug("full")
        s.stop()

    def case_settings(self, g):
        s = self.sim("set")
        tty = g.plug("set", s.pty, "OSTRA-SET")
        ports = f"/dev/ttyS0 /dev/ttyS1 {tty}"
        g.ok("stty -F /dev/ttyS1 9600 icanon echo")
        before = g.ok(f"for p in {ports}; do stty -F $p -g; done")
        v = self.json_of(g.ok("ostra versions --json"), "versions")
        check(v["connected"] and v["port"] == tty, f"versions: {v}")
        after = g.ok(f"for p in {ports}; do stty -F $p -g; done")
        for port, b, a in zip(ports.split(), before.splitlines(), after.splitlines()):
            check(a == b, f"{port} was left changed: {b} -> {a}")
        check(g.ok("stty -F /dev/ttyS1 speed") == "9600", "ttyS1 not at 9600")
        # The UART's speed reaches the host's end too.
        check(termios.tcgetattr(self.uart_master)[5] == termios.B9600, "the host's end of ttyS1 is not at 9600")
        g.unplug("set")
        s.stop()

    def case_unplug(self, g):
        # The device holds each data packet's ACK (a slow flash): the pull comes while the tool waits
        # for one, under the longest time-out of the dialogue.
        s = self.sim("pull", ["--packet-ack-ms", str(PULL_PACKET_ACK_MS)])
        g.plug("pull", s.pty, "OSTRA-PULL")
        g.ok("dmesg -c >/dev/null; BG=dl bg download /img.bin --recovery --json")
        deadline = time.monotonic() + COMMAND_LIMIT_S
        while sum(l.startswith("packet ") for l in s.trace_lines()) < PACKETS_BEFORE_UNPLUG:
            check(time.monotonic() < deadline, "the download never reached its data packets")
            time.sleep(POLL_S)
        g.unplug("pull", wait_guest=False)
        g.ok("waitfile /tmp/dl.rc")
        rc = g.ok("cut -d' ' -f1 /tmp/dl.rc")
        self.unplug_to_exit = kernel_log_gap(g.ok("dmesg"), "USB disconnect", "rig: dl ended", "unplug")
        claims = g.ok("live_claims")
        out = g.ok("cat /tmp/dl.out")
        s.stop()
        check(rc == "1", f"unplug: exit {rc}: {out}")
        check(claims == "", f"unplug: claims still held: {claims}")
        if not self.args.no_timing:
            check(self.unplug_to_exit <= UNPLUG_EXIT_LIMIT_S,
                  f"unplug: exit {self.unplug_to_exit:.3f} s after the disconnect")
        kind = (self.json_of(out, "download").get("failure") or {}).get("kind")
        check(kind == "device-gone", f"unplug: failure.kind {kind!r}: {out}")

    def case_replug(self, g):
        s = self.sim("replug")
        g.plug("replug", s.pty, "OSTRA-RE")
        g.ok("BG=watch bg watch -v; waitline /tmp/watch.out 'Connected!' 0")
        seen = int(g.ok("wc -l </tmp/watch.out"))
        g.unplug("replug")
        g.ok(f"waitline /tmp/watch.out 'Searching\\|Disconnected!' {seen}")
        seen = int(g.ok("wc -l </tmp/watch.out"))
        tty = g.plug("replug", s.pty, "OSTRA-RE")
        g.ok(f"waitline /tmp/watch.out '{tty} Connected!' {seen}")
        g.ok("kill -INT $(cat /tmp/watch.pid); waitfile /tmp/watch.rc")
        v = self.json_of(g.ok("ostra versions --json"), "versions")
        check(v["connected"] and v["port"] == tty, f"versions after the replug: {v}")
        g.unplug("replug")
        s.stop()

    def case_each(self, g):
        a, b = self.sim("each-a"), self.sim("each-b")
        g.plug("each-a", a.pty, "OSTRA-EA")
        g.plug("each-b", b.pty, "OSTRA-EB")
        rc, out = g.run("ostra download /img.bin --each --recovery --json -v 2>/tmp/each.err",
                        limit=2 * COMMAND_LIMIT_S)
        res = self.json_of(out, "download --each")
        check(rc == 0 and res["result"] == "completed" and len(res["devices"]) == 2,
              f"--each: exit {rc}: {res}\n{g.run('tail -30 /tmp/each.err')[1]}")
        compare_stores(a.store, self.ref_store, "--each, first adapter")
        compare_stores(b.store, self.ref_store, "--each, second adapter")
        g.unplug("each-a")
        g.unplug("each-b")
        a.stop()
        b.stop()


    def case_station(self, g):
        """The station on the system's own port list: each adapter plugged in is updated once, one left
        in place is not written again, a pulled one frees its port for the next."""
        st = self.station_timings = {}
        uarts = "/dev/ttyS0 /dev/ttyS1"
        uart_settings = g.ok(f"for p in {uarts}; do stty -F $p -g; done")
        g.ok("rm -f /tmp/st.rec; BG=st bg station /img.bin --record /tmp/st.rec --recovery --json")
        # Listening: the station has shown the UART's state.
        g.ok("waitline /tmp/st.err '/dev/ttyS1: waiting' 0")

        def updated(name, serial, count):
            """Plugs an adapter in and awaits the station's outcome for it, the count-th record line."""
            s = self.sim(name)
            t0 = time.monotonic()
            tty = g.plug(name, s.pty, serial)
            deadline = t0 + COMMAND_LIMIT_S
            while "wake" not in s.trace_lines():
                check(time.monotonic() < deadline, f"station: {tty} ({serial}) was never woken")
                time.sleep(POLL_S)
            st.setdefault("plug to first byte", []).append(time.monotonic() - t0)
            g.ok(f"waitlines /tmp/st.out {count}")
            lines = g.ok("cat /tmp/st.out").splitlines()
            rec = self.json_of(lines[count - 1], "station --json")
            want_usb = {"vendor": FTDI_VENDOR, "product": FTDI_PRODUCT, "serial": serial}
            check(rec["port"] == tty and rec["result"] == "completed" and rec["failure"] is None
                  and rec["usb"] == want_usb, f"station: {tty} ({serial}): {rec}\n{g.run('tail -30 /tmp/st.err')[1]}")
            check(rec["image"]["sha256"] == self.image_sha256, f"station: image {rec['image']}")
            compare_stores(s.store, self.ref_store, f"station, {serial}")
            return s, tty

        a, tty_a = updated("st-a", "OSTRA-STA", 1)
        wakes_a = a.trace_lines().count("wake")
        g.ok(f"waitline /tmp/st.err '{tty_a}: done: remove the device' 0")
        events_a = int(g.ok("wc -l </tmp/st.err"))
        # The first stays plugged in while a second is updated, well past the station's second of
        # silence: neither a new session nor any event for its port.
        b, tty_b = updated("st-b", "OSTRA-STB", 2)
        wakes_b = b.trace_lines().count("wake")
        check(tty_b != tty_a, f"station: both adapters on {tty_a}")
        check(a.trace_lines().count("wake") == wakes_a, f"station: {tty_a} left in place was woken again")
        later = g.ok(f"tail -n +{events_a + 1} /tmp/st.err | grep -F '{tty_a}:' || true")
        check(later == "", f"station: events for {tty_a} left in place: {later}")

        # Pulled: the port leaves "done: remove" at the kernel's disconnect.
        seen = int(g.ok("wc -l </tmp/st.err"))
        g.ok(f"dmesg -c >/dev/null; rm -f /tmp/gone; "
             f"(waitline /tmp/st.err '{tty_a}: absent' {seen} && mark removed && touch /tmp/gone) >/dev/null 2>&1 &")
        g.unplug("st-a")
        g.ok("waitfile /tmp/gone")
        st["pull to removed"] = kernel_log_gap(g.ok("dmesg"), "USB disconnect", "rig: removed", "station")
        a.stop()

        # A new adapter after the pull, whatever name the kernel gives it.
        c, _ = updated("st-c", "OSTRA-STC", 3)
        check(b.trace_lines().count("wake") == wakes_b, f"station: {tty_b} left in place was woken again")

        g.ok("kill -INT $(cat /tmp/st.pid); waitfile /tmp/st.rc")
        rc = g.ok("cut -d' ' -f1 /tmp/st.rc")
        check(rc == "0", f"station: exit {rc} after SIGINT\n{g.run('tail -30 /tmp/st.err')[1]}")
        out, rec = g.ok("cat /tmp/st.out"), g.ok("cat /tmp/st.rec")
        check(len(rec.splitlines()) == STATION_DEVICES and rec == out,
              f"station: the record {rec!r} is not the {STATION_DEVICES} lines printed {out!r}")
        check(g.ok("tail -n 1 /tmp/st.err").startswith(f"completed {STATION_DEVICES}  failed 0"),
              f"station: totals {g.ok('tail -n 1 /tmp/st.err')!r}")
        check(g.ok("live_claims") == "", "station: claims still held after its end")
        after = g.ok(f"for p in {uarts}; do stty -F $p -g; done")
        check(after == uart_settings, f"station: the UARTs were left changed: {uart_settings!r} -> {after!r}")
        for name, sim in (("st-b", b), ("st-c", c)):
            g.unplug(name)
            sim.stop()

    def case_doctor(self, g):
        s = self.sim("doc")
        tty = g.plug("doc", s.pty, "OSTRA-DOC")
        g.ok("mkdir -p /etc; grep -q '^ana:' /etc/passwd 2>/dev/null || { echo 'ana:x:1000:1000::/tmp:/bin/sh' >>/etc/passwd;"
             " echo 'dialout:x:20:ana' >>/etc/group; echo 'ana:x:1000:' >>/etc/group; }")

        def doctor(user, status):
            cmd = "ostra doctor --json" if user == "root" else f"su {user} -c 'ostra doctor --json'"
            rc, out = g.run(cmd)
            check(rc == status, f"doctor as {user}: exit {rc}, not {status}: {out}")
            return {(c["check"], c["about"]): c for c in self.json_of(out, "doctor")["checks"]}

        # devtmpfs without udev: the node is root's alone.
        c = doctor("ana", 1)[("access", tty)]
        check(c["status"] == "problem" and "may not open it" in c["saw"], f"doctor: access as ana: {c}")
        g.ok(f"chgrp 20 {tty} && chmod 660 {tty}")
        checks = doctor("ana", 0)
        c = checks[("access", tty)]
        check(c["status"] == "ok" and "member of dialout" in c["saw"], f"doctor: access through the group: {c}")
        usb = [c for (name, _), c in checks.items() if name == "driver"]
        check(len(usb) == 1 and usb[0]["status"] == "ok" and "ftdi_sio" in usb[0]["saw"], f"doctor: driver: {usb}")
        check(checks[("latency", tty)]["status"] == "ok", f"doctor: latency: {checks[('latency', tty)]}")
        # A program holding the port, found through its open files.
        g.ok(f"(exec sleep 600 <>{tty}) & echo $! >/tmp/hold.pid")
        c = doctor("root", 1)[("holder", tty)]
        pid = g.ok("cat /tmp/hold.pid")
        check(c["status"] == "problem" and f"process {pid} (sleep)" in c["saw"], f"doctor: holder: {c}")
        g.ok("kill $(cat /tmp/hold.pid); rm /tmp/hold.pid")
        g.unplug("doc")
        s.stop()

    def station_times(self, g, err_file):
        """The station's timestamped lines (its own clock, UTC) as kernel-log seconds: the offset
        between the two clocks is read around a mark in the kernel's log."""
        out = g.ok("clocksync")
        before, after = (int(x) / 1e6 for x in out.split())
        mark_at = None
        for line in g.ok("dmesg").splitlines():
            m = re.match(r"\[\s*([0-9.]+)\] rig: clock sync", line)
            if m:
                mark_at = float(m.group(1))
        check(mark_at is not None, "no clock mark in the guest's kernel log")
        offset = (before + after) / 2 - mark_at
        self.clock_error = max(getattr(self, "clock_error", 0), (after - before) / 2)
        times = []
        for line in g.ok(f"cat {err_file}").splitlines():
            m = re.match(r"(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)\.(\d{3}) (.*)$", line)
            if m:
                y, mo, d, h, mi, sec, ms = (int(x) for x in m.groups()[:7])
                import calendar
                t = calendar.timegm((y, mo, d, h, mi, sec)) + ms / 1000
                times.append((t - offset, m.group(8)))
        return times

    def positions(self, g):
        """Position of each USB tty as `ostra ports --json` shows it, and what sysfs says."""
        ports = self.json_of(g.ok("ostra ports --json"), "ports")["ports"]
        return {p["port"]: p["position"] for p in ports}

    def case_positions(self, g):
        """Two adapters in two fixed sockets: positions follow the sockets when the adapters are
        swapped; the station given one socket updates only the device there; plug and pull times."""
        st = self.position_timings = {}
        a, b = self.sim("pos-a"), self.sim("pos-b")
        tty_a = g.plug("pos-a", a.pty, "OSTRA-PA", port=SOCKETS[0])
        tty_b = g.plug("pos-b", b.pty, "OSTRA-PB", port=SOCKETS[1])
        where = self.positions(g)
        sockets = {}
        for tty, socket_ in ((tty_a, SOCKETS[0]), (tty_b, SOCKETS[1])):
            sysfs = g.ok(f"readlink -f /sys/class/tty/{os.path.basename(tty)}/device")
            check(where.get(tty) and f"/{where[tty]}:1.0/" in sysfs + "/",
                  f"positions: {tty} in socket {socket_} at {where.get(tty)!r}, sysfs {sysfs}")
            sockets[socket_] = where[tty]
        check(sockets[SOCKETS[0]] != sockets[SOCKETS[1]], f"positions: both sockets at {sockets}")
        check(where.get("/dev/ttyS0", "x") is None and where.get("/dev/ttyS1", "x") is None,
              f"positions: the UARTs have a position: {where}")

        # Both pulled, plugged back the other way round: each socket keeps its position.
        g.unplug("pos-a")
        g.unplug("pos-b")
        tty_b = g.plug("pos-b", b.pty, "OSTRA-PB", port=SOCKETS[0])
        tty_a = g.plug("pos-a", a.pty, "OSTRA-PA", port=SOCKETS[1])
        where = self.positions(g)
        check(where.get(tty_b) == sockets[SOCKETS[0]] and where.get(tty_a) == sockets[SOCKETS[1]],
              f"positions after the swap: {where}, sockets {sockets}")

        # The station on the first socket, named: the device there is updated, the other passed by.
        first = sockets[SOCKETS[0]]
        g.ok(f"dmesg -c >/dev/null; rm -f /tmp/sp.rec; BG=sp bg station /img.bin --position {first} "
             f"--name '{first}=left socket' --record /tmp/sp.rec --recovery --json -v")
        g.ok("waitlines /tmp/sp.out 1")
        # No udevd in the guest: the kernel's own events.
        check(g.ok("grep -c 'ports followed by kernel' /tmp/sp.err || true") == "1",
              f"station: not on the kernel's events: {g.run('grep followed /tmp/sp.err')[1]}")
        rec = self.json_of(g.ok("head -n 1 /tmp/sp.out"), "station --position")
        check(rec["port"] == tty_b and rec["position"] == first and rec["place"] == "left socket"
              and rec["result"] == "completed", f"station --position: {rec}\n{g.run('tail -30 /tmp/sp.err')[1]}")
        compare_stores(b.store, self.ref_store, "station --position")
        check("wake" not in a.trace_lines(), f"station --position: the device at {sockets[SOCKETS[1]]} was woken")
        g.ok(f"waitline /tmp/sp.err '{tty_b}: done: remove the device' 0")

        # Pull: from the kernel's disconnect to the row's "absent".
        seen = int(g.ok("wc -l </tmp/sp.err"))
        g.unplug("pos-b", wait_guest=False)
        g.ok(f"waitline /tmp/sp.err '{tty_b}: absent' {seen}")
        b.stop()
        # Plug a fresh device into the same socket: from the hub's first word of the connect (its
        # debug line, where the kernel has them) to the first byte.
        c = self.sim("pos-c")
        g.ok("mkdir -p /sys/kernel/debug && (mount -t debugfs none /sys/kernel/debug 2>/dev/null; true) && "
             "(echo 'file hub.c +p' >/sys/kernel/debug/dynamic_debug/control) 2>/dev/null; mark plug")
        g.plug("pos-c", c.pty, "OSTRA-PC", port=SOCKETS[0], wait_guest=False)
        deadline = time.monotonic() + COMMAND_LIMIT_S
        while "wake" not in c.trace_lines():
            check(time.monotonic() < deadline, "station --position: the replugged device was never woken")
            time.sleep(POLL_S)
        g.ok("waitlines /tmp/sp.out 2")
        tty_c = g.ok("usbtty OSTRA-PC")
        log = g.ok("dmesg")
        times = self.station_times(g, "/tmp/sp.err")
        kernel = []
        for line in log.splitlines():
            m = re.match(r"\[\s*([0-9.]+)\] (.*)$", line)
            if m:
                kernel.append((float(m.group(1)), m.group(2)))

        def kernel_at(text, after=0.0):
            for t, line in kernel:
                if t >= after and text in line:
                    return t
            raise RigError(f"station --position: no {text!r} in the guest's kernel log")

        def station_at(pred, after):
            for t, line in times:
                if t >= after and pred(line):
                    return t
            raise RigError("station --position: no matching station line")

        pulled = kernel_at("USB disconnect")
        st["pull to absent"] = station_at(lambda l: l.startswith(f"{tty_b}: absent"), pulled - 1) - pulled
        marked = kernel_at("rig: plug", pulled)
        bus, root = first.split("-")[0], first.split("-")[1].split(".")[0]
        try:
            plugged = kernel_at(f"usb{bus}-port{root}: status", marked)
        except RigError:
            plugged = kernel_at("new full-speed USB device", marked)
        attached = kernel_at(f"now attached to {os.path.basename(tty_c)}", plugged)
        # The trace's first line on the new device's port with bytes going out.
        first_byte = station_at(lambda l: l.startswith(tty_c + " >") or l.startswith(tty_c + " wrote"), plugged)
        st["plug to first byte"] = first_byte - plugged
        st["attached to first byte"] = first_byte - attached
        # Before the plug itself: the rig's mark, sent just before QMP's device_add.
        st["mark to first byte"] = first_byte - marked
        rec = self.json_of(g.ok("sed -n 2p /tmp/sp.out"), "station --position")
        check(rec["port"] == tty_c and rec["position"] == first and rec["result"] == "completed",
              f"station --position, replugged: {rec}")
        check("wake" not in a.trace_lines(), "station --position: the passed-by device was woken")
        g.ok("kill -INT $(cat /tmp/sp.pid); waitfile /tmp/sp.rc")
        rc = g.ok("cut -d' ' -f1 /tmp/sp.rc")
        check(rc == "0", f"station --position: exit {rc}\n{g.run('tail -30 /tmp/sp.err')[1]}")
        if not self.args.no_timing:
            around = [f"{t - pulled:+.3f} {l}" for t, l in times if abs(t - pulled) < 1 and l.startswith(tty_b + ":")]
            check(st["pull to absent"] <= PULL_ABSENT_LIMIT_S,
                  f"pull to absent {st['pull to absent']:.3f} s; the port's lines around the pull: {around}")
            # The kernel's own enumeration under TCG (debounce, descriptors, the driver) takes
            # 0.15 to 0.45 s from the hub's first word to the tty; the limit holds the tool's share.
            check(st["attached to first byte"] <= PLUG_FIRST_BYTE_LIMIT_S,
                  f"attached to first byte {st['attached to first byte']:.3f} s")
        for name, sim in (("pos-a", a), ("pos-c", c)):
            g.unplug(name)
            sim.stop()

    CASES = [
        ("discovery without OSTRA_PORTS", "discovery", case_discovery),
        ("versions through ftdi_sio", "versions", case_versions),
        ("full download at strict speeds, latency timer", "download", case_download),
        ("scanned 8250 and adapter keep their settings", "settings", case_settings),
        ("unplug mid-download", "unplug", case_unplug),
        ("replug seen by watch and versions", "replug", case_replug),
        ("two adapters with --each", "each", case_each),
        ("the station sees a pulled adapter as removed", "station", case_station),
        ("the doctor: permission and a held port", "doctor", case_doctor),
        ("positions follow the sockets; the station by position", "positions", case_positions),
    ]

    def reference(self, ostra, image):
        """What a full download stores through a plain pty, which the host's tests check against the image."""
        s = self.sim("ref")
        r = subprocess.run([ostra, "download", image, "--recovery", "--json", "--port", s.pty],
                           capture_output=True, text=True, timeout=COMMAND_LIMIT_S)
        s.stop()
        check(r.returncode == 0, f"reference download on a pty failed: {r.stdout}{r.stderr}")
        self.ref_store = s.store

    def run(self):
        a = self.args
        ostra = a.ostra or os.path.join(a.build, "ostra")
        image = os.path.join(self.work, "img.bin")
        subprocess.run([os.path.join(a.build, "ostra-mkimage"), image], check=True, capture_output=True)
        self.image_sha256 = hashlib.sha256(open(image, "rb").read()).hexdigest()
        self.reference(os.path.join(a.build, "ostra"), image)
        kernel = sorted(f for f in os.listdir(os.path.join(a.kernel_root, "boot")) if f.startswith("vmlinuz-"))
        check(kernel, "no vmlinuz in the kernel package")
        initrd = build_initramfs(self.work, a.kernel_root, ostra, image)
        self.uart_master, uart_slave = os.openpty()
        uart_pty = os.ttyname(uart_slave)
        g = Guest(os.path.join(a.kernel_root, "boot", kernel[-1]), initrd, uart_pty, self.work)
        print(f"test-drivers: guest up in {g.boot_s:.1f} s")
        failures = []
        try:
            for title, key, fn in self.CASES:
                if a.only and key not in a.only:
                    continue
                t0 = time.monotonic()
                try:
                    fn(self, g)
                    verdict = "ok"
                except RigError as e:
                    verdict = "FAILED"
                    failures.append(f"{title}: {e}")
                    if self.args.verbose:
                        failures.append(g.run("tail -n 25 /tmp/*.err")[1])
                finally:
                    # A failed case leaves nothing running or plugged in for the next.
                    g.run("for f in /tmp/*.pid; do [ -e \"$f\" ] && kill $(cat \"$f\") 2>/dev/null; rm -f \"$f\"; done; true")
                    for name in list(g.plugged):
                        try:
                            g.unplug(name)
                        except RigError as e:
                            failures.append(f"{title}: unplugging {name}: {e}")
                    for s in self.sims:
                        s.stop()
                extra = ""
                if key == "unplug" and hasattr(self, "unplug_to_exit"):
                    extra = f"  (unplug to exit {self.unplug_to_exit:.3f} s)"
                if key == "station" and getattr(self, "station_timings", None):
                    extra = "  (" + ", ".join(
                        f"{k} " + "/".join(f"{t:.2f}" for t in (v if isinstance(v, list) else [v])) + " s"
                        for k, v in self.station_timings.items()) + ")"
                if key == "positions" and getattr(self, "position_timings", None):
                    extra = "  (guest clock: " + ", ".join(
                        f"{k} {v:.3f} s" for k, v in self.position_timings.items()) + \
                        f"; clocks matched within {getattr(self, 'clock_error', 0) * 1000:.1f} ms)"
                print(f"  {verdict:6} {time.monotonic() - t0:5.1f} s  {title}{extra}", flush=True)
        finally:
            g.stop()
            for s in self.sims:
                s.stop()
            os.close(uart_slave)
            os.close(self.uart_master)
        for f in failures:
            print(f"test-drivers: {f}", file=sys.stderr)
        return 1 if failures else 0


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--build", required=True)
    p.add_argument("--kernel-root", required=True)
    p.add_argument("--ostra", help="the ostra binary to put in the guest (default: the build's)")
    p.add_argument("--only", nargs="*", help="case keys to run")
    p.add_argument("--no-timing", action="store_true", help="report unplug-to-exit without a limit")
    p.add_argument("--keep", action="store_true", help="keep the work directory")
    p.add_argument("--verbose", action="store_true", help="show the guest's diagnostics of a failed case")
    a = p.parse_args()
    a.build = os.path.abspath(a.build)
    # Ended from outside (make interrupted): still stop QEMU and the simulators.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    work = tempfile.mkdtemp(prefix="ostra-drivers-")
    t0 = time.monotonic()
    try:
        rc = Rig(a, work).run()
    except RigError as e:
        print(f"test-drivers: {e}", file=sys.stderr)
        rc = 1
    print(f"test-drivers: {'passed' if rc == 0 else 'FAILED'} in {time.monotonic() - t0:.1f} s"
          + (f" (kept {work})" if a.keep or rc else ""))
    if not a.keep and rc == 0:
        shutil.rmtree(work, ignore_errors=True)
    return rc


if __name__ == "__main__":
    sys.exit(main())
