#!/usr/bin/env python3
"""The library on real tty drivers: a 16550A UART (8250) and an FTDI FT232 on xHCI (ftdi_sio),
in a QEMU guest booting Debian's own kernel. The host ends of both lines are pseudo-terminals
that kt904r-sim serves with --device; the guest's test program asks this script for simulator
commands and for the USB unplug and replug (QMP) over the guest's console.

    tests/vm/rig.py BUILD_DIR [--cache DIR]

Prints one line per check and the figures; exits nonzero when a check fails. The kernel package
and the initramfs base are cached in --cache, keyed by what they are made of."""

import argparse
import hashlib
import json
import os
import select
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# The modules for xHCI and the FTDI adapter, each after what it needs; 8250 is built in.
MODULES = [
    "drivers/usb/common/usb-common.ko",
    "drivers/usb/core/usbcore.ko",
    "drivers/usb/host/xhci-hcd.ko",
    "drivers/usb/host/xhci-pci.ko",
    "drivers/usb/serial/usbserial.ko",
    "drivers/usb/serial/ftdi_sio.ko",
]
# Sector 1 has its own key, so that the guest sees the reader refuse block 4.
SIM_ARGS = ["--tag", "04A1B2C3D4E5F607:s1=A0A1A2A3A4A5"]
STEP_TIMEOUT = 60
RIG_TIMEOUT = 180  # the rig takes about half a minute; this only stops a hang


def log(text):
    print("vm: " + text, flush=True)


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE, text=True, **kw).stdout


# ---- preparing: the kernel and the initramfs ----

def kernel_package():
    """The exact package, name and version, that linux-image-amd64 depends on."""
    for attempt in range(2):
        try:
            show = run(["apt-cache", "show", "--no-all-versions", "linux-image-amd64"])
            depends = next(l for l in show.splitlines() if l.startswith("Depends:"))
            # "Depends: linux-image-6.1.0-59-amd64 (= 6.1.195-1)"
            name, version = depends.split(":", 1)[1].split(",")[0].replace("(=", "").replace(")", "").split()
            return name, version
        except (subprocess.CalledProcessError, StopIteration, ValueError):
            if attempt:
                raise
            subprocess.run(["apt-get", "update", "-qq"], check=True)


def prune(cache, prefix, keep):
    """Drops what an earlier kernel or initramfs left in the cache."""
    for f in os.listdir(cache):
        if f.startswith(prefix) and f != keep:
            path = os.path.join(cache, f)
            shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)


def prepare_kernel(cache):
    name, version = kernel_package()
    kdir = os.path.join(cache, "%s_%s" % (name, version))
    if os.path.exists(os.path.join(kdir, "ready")):
        return kdir
    log("fetching %s %s" % (name, version))
    debs = os.path.join(cache, "debs")
    os.makedirs(debs, exist_ok=True)
    deb = "%s_%s_amd64.deb" % (name, version.replace(":", "%3a"))
    if not os.path.exists(os.path.join(debs, deb)):
        subprocess.run(["apt-get", "download", "-q", "-o", "APT::Sandbox::User=root", "%s=%s" % (name, version)],
                       cwd=debs, check=True, stdout=subprocess.DEVNULL)
    prune(debs, "linux-image-", deb)
    prune(cache, "linux-image-", os.path.basename(kdir))
    with tempfile.TemporaryDirectory(dir=cache) as tree:
        subprocess.run(["dpkg-deb", "-x", os.path.join(debs, deb), tree], check=True)
        os.makedirs(kdir, exist_ok=True)
        boot = os.path.join(tree, "boot")
        shutil.copy(os.path.join(boot, next(f for f in os.listdir(boot) if f.startswith("vmlinuz-"))),
                    os.path.join(kdir, "vmlinuz"))
        mods = os.path.join(tree, "lib", "modules")
        release = os.listdir(mods)[0]
        for m in MODULES:
            shutil.copy(os.path.join(mods, release, "kernel", m), os.path.join(kdir, os.path.basename(m)))
    open(os.path.join(kdir, "ready"), "w").close()
    return kdir


class Cpio:
    """An initramfs archive in the kernel's "newc" format."""

    def __init__(self):
        self.data = bytearray()
        self.ino = 1
        self.seen = set()

    def _entry(self, name, mode, body=b"", rdev=(0, 0)):
        fields = [self.ino, mode, 0, 0, 1, 0, len(body), 0, 0, rdev[0], rdev[1], len(name) + 1, 0]
        self.ino += 1
        self.data += b"070701" + b"".join(b"%08X" % f for f in fields) + name.encode() + b"\0"
        self.data += b"\0" * (-len(self.data) % 4) + body
        self.data += b"\0" * (-len(self.data) % 4)

    def dir(self, path):
        parts = path.strip("/").split("/")
        for i in range(1, len(parts) + 1):
            d = "/".join(parts[:i])
            if d not in self.seen:
                self.seen.add(d)
                self._entry(d, stat.S_IFDIR | 0o755)

    def file(self, path, source=None, body=None, mode=0o755):
        self.dir(os.path.dirname(path))
        if body is None:
            with open(source, "rb") as f:
                body = f.read()
        self._entry(path.lstrip("/"), stat.S_IFREG | mode, body)

    def node(self, path, major, minor):
        self.dir(os.path.dirname(path))
        self._entry(path.lstrip("/"), stat.S_IFCHR | 0o600, rdev=(major, minor))

    def finish(self):
        self._entry("TRAILER!!!", 0)
        self.data += b"\0" * (-len(self.data) % 512)
        return bytes(self.data)


def digest(*parts):
    h = hashlib.sha256()
    for p in parts:
        h.update(p if isinstance(p, bytes) else p.encode())
    return h.hexdigest()[:16]


def initramfs_base(cache, kdir):
    """Busybox, /init and the modules: the same for every build, so cached."""
    busybox = "/bin/busybox"
    if "not a dynamic executable" not in subprocess.run(["ldd", busybox], stdout=subprocess.PIPE,
                                                        stderr=subprocess.STDOUT, text=True).stdout:
        raise RuntimeError("%s is not the static busybox (package busybox-static)" % busybox)
    with open(busybox, "rb") as f:
        bb = f.read()
    with open(os.path.join(HERE, "init"), "rb") as f:
        init = f.read()
    mods = []
    for m in MODULES:
        with open(os.path.join(kdir, os.path.basename(m)), "rb") as f:
            mods.append((os.path.basename(m), f.read()))
    key = digest(os.path.basename(kdir), bb, init, *[b for _, b in mods])
    path = os.path.join(cache, "initramfs-base-%s.cpio" % key)
    if not os.path.exists(path):
        c = Cpio()
        for d in ("proc", "sys", "tmp", "etc"):
            c.dir(d)
        c.node("dev/console", 5, 1)
        c.file("bin/busybox", body=bb)
        c.file("init", body=init)
        for name, body in mods:
            c.file("lib/modules/" + name, body=body, mode=0o644)
        with open(path + ".new", "wb") as f:
            f.write(c.finish())
        os.replace(path + ".new", path)
        prune(cache, "initramfs-base-", os.path.basename(path))
    with open(path, "rb") as f:
        return f.read()


def initramfs_program(build):
    """The test program, the library and every shared object they load, from this build."""
    guest = os.path.join(build, "bin", "kt904r-vm-guest")
    c = Cpio()
    c.file("opt/kt904r/bin/kt904r-vm-guest", guest)
    for line in run(["ldd", guest]).splitlines():
        words = line.split()
        if "=>" in words and len(words) > 2 and words[2].startswith("/"):
            c.file("opt/kt904r/lib/" + words[0], os.path.realpath(words[2]), mode=0o644)
        elif words and words[0].startswith("/"):  # the dynamic loader, at the path the program names
            c.file(words[0], os.path.realpath(words[0]))
    return c.finish()


# ---- running: QEMU, QMP, the simulators, the console ----

class Lines:
    """Lines from a file descriptor, with a deadline on every wait."""

    def __init__(self, fd):
        self.fd = fd
        self.buf = b""

    def get(self, timeout):
        deadline = time.monotonic() + timeout
        while b"\n" not in self.buf:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                return None
            chunk = os.read(self.fd, 65536)
            if not chunk:
                return None
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return line.decode(errors="replace").rstrip("\r")


class Qmp:
    def __init__(self, path, timeout=20):
        deadline = time.monotonic() + timeout
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX)
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.02)
        self.lines = Lines(self.sock.fileno())
        self.events = []
        self.lines.get(timeout)  # the greeting
        self.call("qmp_capabilities")

    def _next(self, timeout):
        line = self.lines.get(timeout)
        if line is None:
            raise RuntimeError("QMP did not answer")
        return json.loads(line)

    def call(self, command, **arguments):
        self.sock.sendall(json.dumps({"execute": command, "arguments": arguments}).encode() + b"\n")
        while True:
            msg = self._next(STEP_TIMEOUT)
            if "event" in msg:
                self.events.append(msg)
            elif "error" in msg:
                raise RuntimeError("%s: %s" % (command, msg["error"].get("desc")))
            else:
                return msg.get("return")

    def wait_event(self, name, device, timeout):
        deadline = time.monotonic() + timeout
        while True:
            for e in self.events:
                if e["event"] == name and e.get("data", {}).get("device") == device:
                    self.events.remove(e)
                    return True
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            self.events.append(self._next(left))


class Sim:
    """kt904r-sim serving one pseudo-terminal, driven through its stdin."""

    def __init__(self, binary, device):
        self.proc = subprocess.Popen([binary, "--device", device] + SIM_ARGS, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE)
        self.lines = Lines(self.proc.stdout.fileno())
        first = self.lines.get(5)
        if first != device:
            raise RuntimeError("kt904r-sim on %s printed %r" % (device, first))

    def command(self, line):
        self.proc.stdin.write(line.encode() + b"\n")
        self.proc.stdin.flush()
        out = []
        while True:
            reply = self.lines.get(5)
            if reply is None:
                return out, "the simulator did not answer '%s'" % line
            if reply == "ok":
                return out, None
            if reply.startswith("error: "):
                return out, reply[7:]
            if not reply.startswith("* "):
                out.append(reply)

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(3)
        except subprocess.TimeoutExpired:
            self.proc.kill()


class Guest:
    def __init__(self, kdir, initrd, workdir):
        self.qmp_path = os.path.join(workdir, "qmp.sock")
        cmd = [
            "qemu-system-x86_64", "-accel", "tcg", "-M", "pc", "-m", "256", "-smp", "1",
            "-nodefaults", "-no-user-config", "-display", "none", "-no-reboot",
            "-kernel", os.path.join(kdir, "vmlinuz"), "-initrd", initrd,
            "-append", "console=ttyS0 loglevel=3 panic=-1 rdinit=/init",
            "-chardev", "stdio,id=con,signal=off", "-serial", "chardev:con",
            "-chardev", "pty,id=s1", "-serial", "chardev:s1",
            "-device", "qemu-xhci,id=xhci",
            "-chardev", "pty,id=u1", "-device", "usb-serial,chardev=u1,id=us1",
            "-qmp", "unix:%s,server=on,wait=off" % self.qmp_path,
        ]
        self.started = time.monotonic()
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=open(os.path.join(workdir, "qemu.err"), "wb"))
        self.console = Lines(self.proc.stdout.fileno())
        self.qmp = Qmp(self.qmp_path)

    def ptys(self):
        return {c["label"]: c["filename"].split(":", 1)[1] for c in self.qmp.call("query-chardev")
                if c["filename"].startswith("pty:")}

    def send(self, line):
        self.proc.stdin.write(line.encode() + b"\n")
        self.proc.stdin.flush()

    def line(self, timeout=STEP_TIMEOUT):
        line = self.console.get(timeout)
        if line is None:
            raise RuntimeError("the guest went quiet")
        return line

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


class Rig:
    def __init__(self, guest, sims):
        self.guest = guest
        self.sims = sims
        self.results = []
        self.figures = []

    @staticmethod
    def request_arrives(sim, seen, timeout=5):
        """Waits until the reader has had more than `seen` requests: a command is under way."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            out, error = sim.command("stats")
            counts = dict(w.split("=", 1) for w in out[0].split()[1:]) if out and not error else {}
            if int(counts.get("requests", "0")) > seen:
                return True
            time.sleep(0.002)
        return False

    def drive(self, device, sim, usb):
        """Runs the guest's checks on one device and answers its requests until it ends."""
        self.guest.send("kt904r-vm-guest checks %s%s" % (device, " usb" if usb else ""))
        while True:
            line = self.guest.line()
            if line.startswith("@@rc "):
                return int(line[5:])
            if line.startswith("check "):
                words = line.split(" ", 4)
                self.results.append((words[1], words[2], words[3] == "PASS"))
                log("%-12s %-10s %s %s" % (words[1], words[2], words[3], words[4] if len(words) > 4 else ""))
            elif line.startswith("figure "):
                self.figures.append(line[7:])
            elif line.startswith("@@sim "):
                out, error = sim.command(line[6:])
                for o in out:
                    self.guest.send("= " + o)
                self.guest.send("error: " + error if error else "ok")
            elif line.startswith("@@unplug "):
                if not self.request_arrives(sim, int(line.split()[1])):
                    self.guest.send("error: no request reached the reader")
                    continue
                self.guest.qmp.call("device_del", id="us1")
                gone = self.guest.qmp.wait_event("DEVICE_DELETED", "us1", 20)
                self.guest.send("ok" if gone else "error: no DEVICE_DELETED")
            elif line == "@@plug":
                try:
                    self.guest.qmp.call("device_add", driver="usb-serial", chardev="u1", id="us1")
                    self.guest.send("ok")
                except RuntimeError as e:
                    self.guest.send("error: %s" % e)
            else:
                print("    guest: " + line, flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", help="the build directory (bin/kt904r-sim, bin/kt904r-vm-guest)")
    parser.add_argument("--cache", default="/var/cache/kt904r/vm")
    args = parser.parse_args()
    rig_start = time.monotonic()
    build = os.path.abspath(args.build)
    os.makedirs(args.cache, exist_ok=True)

    kdir = prepare_kernel(args.cache)
    base = initramfs_base(args.cache, kdir)
    program = initramfs_program(build)
    prepared = time.monotonic() - rig_start

    with tempfile.TemporaryDirectory(prefix="kt904r-vm-") as work:
        initrd = os.path.join(work, "initrd.cpio")
        with open(initrd, "wb") as f:
            f.write(base + program)
        guest = Guest(kdir, initrd, work)
        sims = []
        try:
            ptys = guest.ptys()
            uart = Sim(os.path.join(build, "bin", "kt904r-sim"), ptys["s1"])
            sims.append(uart)
            usb = Sim(os.path.join(build, "bin", "kt904r-sim"), ptys["u1"])
            sims.append(usb)
            while True:
                line = guest.line()
                if line.startswith("@@ready"):
                    break
                print("    %s: %s" % ("qemu" if line.startswith("char device") else "guest", line), flush=True)
            boot = time.monotonic() - guest.started
            log("booted in %.1f s (guest uptime %s s)" % (boot, line.split()[1]))
            rig = Rig(guest, sims)
            rig.drive("/dev/ttyS1", uart, usb=False)
            rig.drive("/dev/ttyUSB0", usb, usb=True)
            if any(not r[2] for r in rig.results):
                guest.send("dmesg | tail -40")  # what the kernel said, for the failure
                while not (line := guest.line()).startswith("@@rc"):
                    print("    guest: " + line, flush=True)
            guest.send("poweroff -f")
            try:
                guest.proc.wait(10)
            except subprocess.TimeoutExpired:
                pass
            checked = time.monotonic() - guest.started
        except Exception:
            sys.stderr.write(open(os.path.join(work, "qemu.err")).read())
            raise
        finally:
            for s in sims:
                s.stop()
            guest.stop()

    for f in rig.figures:
        log("figure " + f)
    failed = [r for r in rig.results if not r[2]]
    total = time.monotonic() - rig_start
    log("figure boot_s=%.1f guest_s=%.1f prepare_s=%.1f rig_s=%.1f" % (boot, checked, prepared, total))
    expected = 2 * 8 + 2  # latency and unplug are the adapter's only
    if len(rig.results) != expected:
        log("FAIL: %d of %d checks reported" % (len(rig.results), expected))
        return 1
    log("%d checks, %d failed" % (len(rig.results), len(failed)))
    return 1 if failed else 0


def on_alarm(signum, frame):
    raise RuntimeError("the rig took over %d s" % RIG_TIMEOUT)


if __name__ == "__main__":
    signal.signal(signal.SIGALRM, on_alarm)
    signal.alarm(RIG_TIMEOUT)
    try:
        sys.exit(main())
    except (RuntimeError, OSError, subprocess.CalledProcessError) as e:
        log("FAIL: %s" % e)
        sys.exit(1)
