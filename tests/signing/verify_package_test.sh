#!/usr/bin/env bash
# Checks a signed package file by file: every program and DLL in the ZIP and in each MSI (its
# custom-action DLL included), and each installer itself, verifies against the certificate authority that issued the signing
# certificate; the same file changed by one byte after signing, and a file never signed, do not.
#   verify_package_test.sh PACKAGE_FOLDER CA_FILE UNSIGNED_FILE
set -uo pipefail
package=$(realpath "$1") ca=$(realpath "$2") unsigned=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
verified=0

verify() { osslsigncode verify -CAfile "$ca" -in "$1" >"$work/verify.log" 2>&1; }
must_verify() {
    if verify "$1"; then
        verified=$((verified + 1))
    else
        echo "FAILED: $1 does not verify:" >&2
        tail -n 5 "$work/verify.log" >&2
        failed=1
    fi
}
must_not_verify() {
    if verify "$1"; then
        echo "FAILED: $1 verifies, but $2" >&2
        failed=1
    fi
}

shopt -s nullglob
installers=("$package"/*.msi "$package"/*-setup.exe)
zips=("$package"/*.zip)
if [[ ${#installers[@]} -eq 0 || ${#zips[@]} -eq 0 ]]; then
    echo "FAILED: no installers or no ZIP in $package" >&2
    exit 1
fi
for installer in "${installers[@]}"; do must_verify "$installer"; done
for zip in "${zips[@]}"; do
    mkdir -p "$work/zip" && unzip -q -o "$zip" -d "$work/zip"
done
for msi in "$package"/*.msi; do
    mkdir -p "$work/msi/${msi##*/}" && (cd "$work/msi/${msi##*/}" && msiextract "$msi" >/dev/null)
    # The custom-action DLLs of the Binary table, which run inside the installation.
    for stream in $(msiinfo streams "$msi" | grep '^Binary\.'); do
        msiinfo extract "$msi" "$stream" >"$work/msi/${msi##*/}/$stream.dll"
    done
done
programs=()
while IFS= read -r -d '' file; do programs+=("$file"); done < \
    <(find "$work/zip" "$work/msi" -type f \( -iname '*.dll' -o -iname '*.exe' \) -print0)
# Per ZIP: the library, two sibling DLLs, the provider and three tools; per MSI the same and
# its custom-action DLL.
msis=("$package"/*.msi)
expected=$((${#zips[@]} * 7 + ${#msis[@]} * 8))
if [[ ${#programs[@]} -lt $expected ]]; then
    echo "FAILED: ${#programs[@]} programs and DLLs in the package, $expected expected" >&2
    failed=1
fi
for file in "${programs[@]}"; do must_verify "$file"; done

# One byte changed after signing, in the middle of the code; and a file never signed.
for file in "${programs[0]}" "${installers[0]}"; do
    changed="$work/changed-${file##*/}"
    cp "$file" "$changed"
    size=$(stat -c %s "$changed")
    offset=$((size / 3))
    byte=$(od -An -tu1 -j "$offset" -N1 "$changed" | tr -d ' ')
    printf "$(printf '\\%03o' $(((byte + 1) % 256)))" |
        dd of="$changed" bs=1 seek="$offset" conv=notrunc status=none
    must_not_verify "$changed" "it was changed after signing"
done
must_not_verify "$unsigned" "it was never signed"

echo "$verified signatures verified (${#installers[@]} installers, ${#programs[@]} programs and DLLs)"
exit $failed
