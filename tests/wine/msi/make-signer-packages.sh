#!/usr/bin/env bash
# The packages of the signer tests, from the build that make-newer-package.sh keeps: its package
# of the kept version as it stands (signed by the certificate in FOLDER/certificate), and a
# later version signed by a certificate of its own; each copied into OUT with its signing
# certificate's SHA-256 (of the DER encoding, as `openssl x509 -fingerprint -sha256` prints
# it), then that build is left at the kept version again.
#   make-signer-packages.sh SOURCE TOOLCHAIN FOLDER KEPT_VERSION LATER_VERSION OUT
# OUT/first.msi and OUT/first.sha256: the kept version; OUT/second.msi and OUT/second.sha256:
# the later one.
set -euo pipefail
source=$1 toolchain=$2 folder=$(realpath -m "$3") kept=$4 later=$5 out=$(realpath -m "$6")
rm -rf "$out"
mkdir -p "$out"
keep() { # NAME VERSION: the package of VERSION as built now, and its certificate's hash
    cp "$folder"/build/package/KLVDMI-"$2"-*.msi "$out/$1.msi"
    openssl x509 -in "$folder/certificate/codesign.pem" -noout -fingerprint -sha256 |
        sed 's/.*=//; s/://g' | tr A-F a-f >"$out/$1.sha256"
}
make_package() {
    "$source/tests/wine/upgrade/make-newer-package.sh" "$source" "$toolchain" "$folder" "$1" \
        >/dev/null
}
if ! compgen -G "$folder/build/package/KLVDMI-$kept-*.msi" >/dev/null; then make_package "$kept"; fi
keep first "$kept"
make_package "$later"
keep second "$later"
make_package "$kept"
cmp -s "$out/first.sha256" "$out/second.sha256" && { echo "both packages have one signer" >&2; exit 1; }
ls "$out"
