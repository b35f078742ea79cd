#!/usr/bin/env bash
# What the install tree ships: every DLL and EXE with a version resource of the project's
# version, stripped, its debug link naming the debug file the build keeps; orvelink.def and
# both import libraries; and no path of the source or build tree in any file, nor one of the
# directory the Qt linked in was built in (QT_PREFIX's parent) outside the documents.
# Usage: shipped.sh BUILD_DIR SOURCE_DIR VERSION OBJDUMP [QT_PREFIX]
set -euo pipefail
build=$(cd "$1" && pwd) source=$(cd "$2" && pwd) version=$3 objdump=$4 qt=${5:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/tree" >/dev/null
fail() { echo "$*" >&2; exit 1; }

binaries=$(find "$work/tree" -name '*.exe' -o -name '*.dll')
[ -n "$binaries" ] || fail "nothing installed"
for f in $binaries; do
  name=${f#"$work/tree/"}
  # The resource's strings are UTF-16.
  strings -el "$f" | grep -qx "$version" || fail "$name: no version $version in its resource"
  strings -el "$f" | grep -qx FileDescription || fail "$name: no FileDescription"
  ! "$objdump" -h "$f" | grep -q '\.debug_' || fail "$name: debug sections shipped"
  "${objdump%objdump}objcopy" --dump-section .gnu_debuglink="$work/link" "$f" "$work/copy" 2>/dev/null || true
  link=$(tr '\0' '\n' <"$work/link" 2>/dev/null | head -n 1)
  rm -f "$work/link" "$work/copy"
  [ "$link" = "$(basename "$f").debug" ] || fail "$name: its debug link is '$link'"
  # The i686 library under x86/ comes from another build, which keeps its debug file.
  case $name in
    x86/*) echo "$name: version $version, stripped, its debug link $link" ;;
    *) [ -f "$build/bin/$link" ] || fail "$name: its debug link '$link' names no file in $build/bin"
      echo "$name: version $version, stripped, debug in bin/$link" ;;
  esac
done
for f in lib/orvelink.def lib/orvelink.lib lib/orvelink.dll.a include/reader.h include/orvelink.h; do
  [ -f "$work/tree/$f" ] || fail "no $f"
done
if grep -rlaF -e "$build" -e "$source" "$work/tree"; then
  fail "the files above hold a path of the build or the source"
fi
# Where the Qt linked in was built (scripts/windows.sh's cache: its install prefix, sources and
# build); the documents name the cache, so they are left out.
qt_home=$(dirname "${qt:-/}")
if [ "$qt_home" != / ] && grep -rlaF --exclude-dir=doc -e "$qt_home" "$work/tree"; then
  fail "the files above hold a path of $qt_home, where the Qt linked in was built"
fi
echo "no path of the build or the source in $(find "$work/tree" -type f | wc -l) files${qt:+, none of $qt_home}"
