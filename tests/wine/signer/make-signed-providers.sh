#!/usr/bin/env bash
# Copies of a provider for the signature tests: make-signed-providers.sh PROVIDER FOLDER writes,
# beside each other in FOLDER,
#   NAME-unsigned.dll   the provider as built
#   NAME-first.dll      signed by the first signing certificate
#   NAME-second.dll     signed by the second
#   NAME-unlisted.dll   signed by a third, which the tests never list
#   NAME-changed.dll    NAME-first.dll with one byte of its headers' padding changed
# each with COPY.content-sha256 (the SHA-256 of the copy's bytes), and first.sha256, second.sha256, unlisted.sha256: each signing certificate's SHA-256 (of its
# DER encoding) in hexadecimal, as an administrator would record it, and first.subject, ...: its
# subject's common name, as openssl reads it from the certificate. Each certificate comes
# from its own throwaway authority (tests/signing/make-test-certificate.sh); nothing leaves
# FOLDER, and the keys are deleted once the copies are signed.
set -euo pipefail
provider=$1
folder=$2
here=$(cd "$(dirname "$0")" && pwd)
make_certificate=$here/../../signing/make-test-certificate.sh
name=$(basename "$provider" .dll)
mkdir -p "$folder"
cp "$provider" "$folder/$name-unsigned.dll"
for signer in first second unlisted; do
    certificates=$folder/certificates-$signer
    "$make_certificate" "$certificates"
    openssl x509 -in "$certificates/codesign.pem" -outform DER | sha256sum | cut -c1-64 \
        >"$folder/$signer.sha256"
    openssl x509 -in "$certificates/codesign.pem" -noout -subject -nameopt multiline |
        sed -n 's/^ *commonName *= //p' >"$folder/$signer.subject"
    rm -f "$folder/$name-$signer.dll"
    osslsigncode sign -pkcs12 "$certificates/codesign.p12" -readpass "$certificates/password.txt" \
        -h sha256 -in "$provider" -out "$folder/$name-$signer.dll" >/dev/null
    rm -f "$certificates/codesign.p12" "$certificates/password.txt"
done
# One byte the signature covers, in the zero padding after the section headers, so that the
# changed copy would still run if it were loaded: only its digest tells it from the signed one.
cp "$folder/$name-first.dll" "$folder/$name-changed.dll"
offset=1016
test "$(od -An -tu1 -j$offset -N1 "$folder/$name-changed.dll" | tr -d ' ')" = 0
printf '\001' | dd of="$folder/$name-changed.dll" bs=1 seek=$offset conv=notrunc status=none
for copy in "$folder/$name"-*.dll; do
    sha256sum "$copy" | cut -c1-64 >"$copy.content-sha256"
done
