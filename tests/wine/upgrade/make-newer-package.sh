#!/usr/bin/env bash
# Builds the package of a second version of this source, for the upgrade tests: only what the
# package holds (the library, the tools, the stand-ins), then the ZIP and the installers,
# signed with the throwaway certificate that tests/signing/make-test-certificate.sh makes.
#   make-newer-package.sh SOURCE TOOLCHAIN FOLDER VERSION
# FOLDER/build is the build, FOLDER/certificate the certificate, FOLDER/build/package the
# package. A later run reuses the build and rebuilds only what changed; CPack builds nothing
# more than the targets below (the tests of that build are never built).
set -euo pipefail
source=$1 toolchain=$2 folder=$(realpath -m "$3") version=$4
"$source/tests/signing/make-test-certificate.sh" "$folder/certificate"
cmake -S "$source" -B "$folder/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DKLV_VERSION="$version" -DKLV_BENCHMARKS=OFF \
    -DKLV_WIN64_BUILD= -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
    -DKLV_SIGN_PKCS12="$folder/certificate/codesign.p12" \
    -DKLV_SIGN_PASSWORD_FILE="$folder/certificate/password.txt" >/dev/null
targets=(KLVDMI Tolka klvinfo klvsetup KLVGeneral KLVConverters vemora KLVDMISetupChecks)
if grep -q KLVDMI_msvc_import_library "$folder/build/Makefile"; then
    targets+=(KLVDMI_msvc_import_library)
fi
cmake --build "$folder/build" -j"${KLV_JOBS:-2}" --target "${targets[@]}" >/dev/null
cd "$folder/build"
rm -rf package
cpack -G "ZIP;External" --config CPackConfig.cmake >cpack.log 2>&1 || { cat cpack.log; exit 1; }
ls package/KLVDMI-"$version"-*
