#!/usr/bin/env bash
# Makes the Debian packages of a build with CPack, checks them with lintian (no errors allowed;
# warnings and notes are printed) and the console's metainfo with appstreamcli, then installs them
# into a clean Debian 12 root made with debootstrap and shows that they work there: the simulator
# runs, the console starts offscreen and shows its window on a virtual X server, a host program
# built with pkg-config against the installed library talks to the installed simulator, and so does
# kt904r where it is packaged, and the README's pytest example runs on the installed Python package,
# then on the wheel in a fresh venv.
#
#   scripts/check-packages.sh [BUILD_DIR]        as root; BUILD_DIR defaults to build
#
# The clean root needs root and Debian's archive; without them that part is skipped, saying so.
set -euo pipefail
cd "$(dirname "$0")/.."

build="${1:-build}"
mirror="${KT904R_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
scripts/install-deps.sh dpkg-dev file lintian debootstrap appstream

started=$SECONDS
step() { printf '== %s (%ds)\n' "$1" $((SECONDS - started)); }

step "cpack -G DEB in $build"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/*.deb)
ls -1 "${debs[@]}"

step "lintian"
lintian --fail-on error -I --pedantic "${debs[@]}" 2>&1 | grep -v '^running with root privileges' || true
lintian --fail-on error "${debs[@]}" >/dev/null 2>&1 || { echo "lintian reports errors" >&2; exit 1; }

step "appstreamcli validate"
appstreamcli validate --no-net invalid.kt904r.demo.metainfo.xml

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIPPED: not root: the packages were not installed into a clean Debian 12 root"
  exit 0
fi
host="${mirror#*://}"
host="${host%%/*}"
if ! timeout 10 bash -c "exec 3<>/dev/tcp/$host/80" 2>/dev/null; then
  echo "SKIPPED: no access to $mirror: the packages were not installed into a clean Debian 12 root"
  exit 0
fi

root="$(mktemp -d /tmp/kt904r-root.XXXXXX)"
cleanup() {
  # A simulator left running would hold this script's output open, and whoever reads it would
  # wait for ever.
  if [ -s "$root/tmp/sim.pid" ]; then kill -TERM "$(cat "$root/tmp/sim.pid")" 2>/dev/null || true; fi
  for m in dev/pts proc; do
    mountpoint -q "$root/$m" && umount -l "$root/$m"
  done
  rm -rf "$root"
}
trap cleanup EXIT

step "debootstrap --variant=minbase bookworm"
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.log" 2>&1 || { tail -20 "$root.log" >&2; exit 1; }
rm -f "$root.log"
mount -t proc proc "$root/proc"
mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts"
ln -sf pts/ptmx "$root/dev/ptmx"
mkdir -p "$root/tmp/debs" && mkdir -p -m 700 "$root/run/user/0"
cp "${debs[@]}" "$root/tmp/debs/"
cp tests/install/host.c "$root/tmp/"

in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 XDG_RUNTIME_DIR=/run/user/0 "$@" 2> >(grep -v "^debconf: delaying" >&2); }

step "apt-get install ./*.deb"
in_root sh -c 'cd /tmp/debs && DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o APT::Sandbox::User=root --no-install-recommends ./*.deb' \
  | grep -E '^[0-9]+ upgraded'

step "the simulator"
in_root sh -c 'kt904r-sim --link /tmp/reader </dev/null >/tmp/sim.log 2>&1 & echo $! >/tmp/sim.pid'
# -L, not -e: the link names the root's own /dev/pts, which the host's may not have.
for _ in $(seq 50); do [ -L "$root/tmp/reader" ] && break; sleep 0.1; done
[ -L "$root/tmp/reader" ] || { echo "the simulator did not start" >&2; cat "$root/tmp/sim.log" >&2; exit 1; }
head -1 "$root/tmp/sim.log"

step "the console, offscreen"
# It runs until a TERM closes its window, which then ends the run with status 0.
in_root sh -c 'QT_QPA_PLATFORM=offscreen kt904r-demo & pid=$!; sleep 3; kill -TERM $pid; wait $pid'
echo "kt904r-demo ran offscreen and closed with status 0"

step "the console's window on a virtual X server"
in_root sh -c 'DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o APT::Sandbox::User=root --no-install-recommends xvfb x11-utils >/dev/null'
in_root sh -c '
  Xvfb :7 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 & xpid=$!
  sleep 1
  DISPLAY=:7 kt904r-demo & pid=$!
  for i in $(seq 50); do
    DISPLAY=:7 xwininfo -name "KT-904R Demo V3.01 2008/12/23" >/tmp/window 2>/dev/null && break
    sleep 0.2
  done
  kill -TERM $pid; wait $pid; status=$?
  kill $xpid
  grep -E "xwininfo|Map State|Width|Height" /tmp/window
  grep -q "IsViewable" /tmp/window && [ $status -eq 0 ]'

step "a host program built with pkg-config against the installed library"
in_root sh -c 'DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o APT::Sandbox::User=root --no-install-recommends gcc libc6-dev pkg-config >/dev/null'
in_root sh -c 'cd /tmp && echo "pkg-config: $(pkg-config --cflags --libs orvelink)" &&
  cc -Wall -Werror -o host host.c $(pkg-config --cflags --libs orvelink) && ORVELINK_COM1=/tmp/reader ./host'

if [ -x "$root/usr/bin/kt904r" ]; then
  step "the command-line program"
  in_root kt904r --device /tmp/reader uid
fi

if [ -d "$root/usr/lib/python3/dist-packages/orvelink" ]; then
  step "the Python package: the README's pytest example on its own simulator, then on /tmp/reader"
  in_root sh -c 'DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o APT::Sandbox::User=root --no-install-recommends python3-pytest >/dev/null'
  mkdir -p "$root/tmp/python"
  awk '/^## From Python/ { on = 1 } on && /^```python/ { copy = 1; next } copy && /^```/ { exit } copy' README.md \
    >"$root/tmp/python/test_station.py"
  in_root sh -c 'cd /tmp/python && pytest -q -p no:cacheprovider test_station.py &&
    pytest -q -p no:cacheprovider test_station.py --kt904r-device /tmp/reader'

  step "the wheel in a fresh venv, python3-orvelink removed: the same example on the installed library"
  cp "$build"/orvelink-*-py3-none-any.whl "$root/tmp/python/"
  in_root sh -c 'DEBIAN_FRONTEND=noninteractive apt-get remove -y -q python3-orvelink >/dev/null &&
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o APT::Sandbox::User=root --no-install-recommends python3-venv >/dev/null'
  # The system's site packages for pytest only; the library through the system's loader.
  in_root sh -c 'cd /tmp/python && python3 -m venv --system-site-packages venv &&
    venv/bin/python -m pip install -q --no-index --no-deps --disable-pip-version-check orvelink-*-py3-none-any.whl &&
    venv/bin/python -c "import orvelink, orvelink._library as l; r = orvelink.Reader(\"/tmp/reader\"); r.close()
print(\"orvelink from\", orvelink.__file__, \"on\", l.loaded_from())" &&
    venv/bin/python -m pytest -q -p no:cacheprovider test_station.py &&
    venv/bin/python -m pytest -q -p no:cacheprovider test_station.py --kt904r-device /tmp/reader'
fi

in_root sh -c 'kill -TERM $(cat /tmp/sim.pid) && rm /tmp/sim.pid'
step "done"
