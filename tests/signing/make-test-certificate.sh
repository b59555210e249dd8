#!/usr/bin/env bash
# Makes a throwaway certificate authority and a code-signing certificate it issued, for signing
# a package in the tests: make-test-certificate.sh FOLDER writes FOLDER/ca.pem (the authority,
# for osslsigncode verify -CAfile), FOLDER/codesign.p12 (the signing certificate, its chain and
# key) and FOLDER/password.txt (the PKCS#12 file's password, random). Nothing leaves FOLDER.
set -euo pipefail
folder=$1
rm -rf "$folder"
mkdir -p "$folder"
cd "$folder"
openssl rand -hex 16 >password.txt
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 -sha256 \
    -subj "/CN=KLVDMI throwaway test CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout codesign.key -out codesign.csr -sha256 \
    -subj "/CN=KLVDMI throwaway code signing" 2>/dev/null
printf '%s\n' "basicConstraints=critical,CA:FALSE" "keyUsage=critical,digitalSignature" \
    "extendedKeyUsage=codeSigning" >codesign.ext
openssl x509 -req -in codesign.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 -sha256 \
    -extfile codesign.ext -out codesign.pem 2>/dev/null
openssl pkcs12 -export -inkey codesign.key -in codesign.pem -certfile ca.pem -out codesign.p12 \
    -passout file:password.txt
rm -f ca.key codesign.key codesign.csr
