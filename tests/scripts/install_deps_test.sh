#!/usr/bin/env bash
# scripts/install-deps on a machine that lacks a package, run by a user who is not root, with
# and without sudo: it must say what it installs, and without sudo print the exact commands to
# run as root instead of failing on a missing sudo. Commands it would run are stubs here.
set -euo pipefail
script=$(cd "$(dirname "$0")/../.." && pwd)/scripts/install-deps
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "install_deps_test: $*" >&2
    exit 1
}

# A PATH of stubs: everything is installed but wine32:i386 and locales, i386 is not yet added,
# the user is uid 1000; apt-get and dpkg record their arguments.
stubs=$work/bin
mkdir -p "$stubs"
for tool in bash grep sed cat env; do ln -s "$(command -v "$tool")" "$stubs/$tool"; done
cat >"$stubs/dpkg-query" <<'STUB'
#!/bin/bash
case $3 in wine32:i386 | locales) exit 1 ;; esac
printf 'install ok installed'
STUB
cat >"$stubs/id" <<'STUB'
#!/bin/bash
echo 1000
STUB
cat >"$stubs/dpkg" <<'STUB'
#!/bin/bash
[[ $1 == --print-foreign-architectures ]] && exit 0
echo "dpkg $*" >>"$RECORD"
STUB
cat >"$stubs/apt-get" <<'STUB'
#!/bin/bash
echo "apt-get $*" >>"$RECORD"
STUB
chmod +x "$stubs"/*
export RECORD=$work/record

# Without sudo: the commands for root, and nothing run.
status=0
env -i PATH="$stubs" RECORD="$RECORD" bash "$script" >"$work/out" 2>"$work/err" || status=$?
[[ $status -ne 0 ]] || fail "succeeded without root and without sudo"
grep -q "sudo: command not found" "$work/err" && fail "it tried sudo"
for expected in "    dpkg --add-architecture i386" "    apt-get update" \
    "    apt-get install -y --no-install-recommends wine32:i386 locales"; do
    grep -qxF -- "$expected" "$work/err" || fail "no line \"$expected\" in:"$'\n'"$(cat "$work/err")"
done
grep -q "installing 2 packages from Debian: wine32:i386 locales" "$work/out" ||
    fail "it does not say what it installs:"$'\n'"$(cat "$work/out")"
[[ ! -e $RECORD ]] || fail "it ran commands without root: $(cat "$RECORD")"

# With sudo: each command through sudo, with its step shown.
cat >"$stubs/sudo" <<'STUB'
#!/bin/bash
echo "sudo $*" >>"$RECORD"
"$@"
STUB
chmod +x "$stubs/sudo"
env -i PATH="$stubs" RECORD="$RECORD" bash "$script" >"$work/out" 2>"$work/err" ||
    fail "failed with sudo:"$'\n'"$(cat "$work/err")"
grep -qF "[3/3] apt-get install -y --no-install-recommends wine32:i386 locales" "$work/out" ||
    fail "no progress shown:"$'\n'"$(cat "$work/out")"
grep -qxF "apt-get install -y --no-install-recommends wine32:i386 locales" "$RECORD" ||
    fail "apt-get was not run: $(cat "$RECORD")"
grep -qF "sudo env DEBIAN_FRONTEND=noninteractive apt-get update" "$RECORD" ||
    fail "apt-get update did not go through sudo: $(cat "$RECORD")"
echo "install_deps_test: passed"
