#!/usr/bin/env bash
# Runs Windows test programs against a provider that speaks only the chain:
#   chain_only_suite.sh WINE_RUN PREFIX BIN_DIR PROGRAM...
# BIN_DIR's files are linked into BIN_DIR-chain-only, where vemora.dll and vemora_proxy.dll are
# replaced by their builds without the keyed entry, and each program runs there, all its cases in
# one process, but those named *Keyed* (about the keyed entry itself). A program's output goes to
# PROGRAM.log beside it; the output of those that fail is shown.
set -euo pipefail
wine_run=$1 prefix=$2 bin=$3
shift 3
copy=$bin-chain-only
rm -rf "$copy"
mkdir "$copy"
# The build's files only, not the folders the tests write while this runs: klvinfo-json is
# removed and filled by other tests at the same time (wine_tools_tests.ForgetJson), and a
# copy of the whole folder then fails on a file that went between listing and linking.
find "$bin" -mindepth 1 -maxdepth 1 -type f -exec cp -l -t "$copy" {} +
# New files, not writes through the links into the build's own.
rm "$copy/vemora.dll" "$copy/vemora_proxy.dll"
cp "$bin/vemora_chain_only.dll" "$copy/vemora.dll"
cp "$bin/vemora_proxy_chain_only.dll" "$copy/vemora_proxy.dll"

failed=0
for program in "$@"; do
    log=$copy/$program.log
    # Output to a file: Wine's helper processes may hold a pipe open after the program ends.
    # Each program is bounded well inside the suite's 600 s, so a hang names its program.
    if timeout 240 "$wine_run" "$prefix" "$copy/$program.exe" --gtest_filter='-*Keyed*' \
        --gtest_color=no >"$log" 2>&1 </dev/null; then
        echo "$program: $(grep -a -m1 -E '^\[  PASSED  \]' "$log" | tr -d '\r')"
    else
        status=$?
        failed=1
        if [[ $status -eq 124 ]]; then
            echo "$program failed: it was still running after 240 s"
        else
            echo "$program failed:"
        fi
        # No line found (a log cut short) and no line left unread end no pipe here: under
        # pipefail either would end the script before the failure is reported.
        grep -a -m 60 -E '^\[  FAILED  \]|Failure|Expected|Which is|  Actual' "$log" |
            tr -d '\r' || true
        # A full disk loses the programs' output (and this log's end) without another sign.
        echo "(free on the disk of $copy: $(df -h --output=avail "$copy" | tail -n 1 | tr -d ' '))"
    fi
done
exit $failed
