#!/usr/bin/env bash
# Builds the MSIs of several versions of this source for the upgrade tests, in the build that
# make-newer-package.sh keeps (only the version resources change from one version to the next),
# copies them into FOLDER/versions, and leaves that build at the version it found.
#   make-version-packages.sh SOURCE TOOLCHAIN FOLDER KEPT_VERSION VERSION...
set -euo pipefail
source=$1 toolchain=$2 folder=$(realpath -m "$3") kept=$4
shift 4
mkdir -p "$folder/versions"
for version in "$@" "$kept"; do
    "$source/tests/wine/upgrade/make-newer-package.sh" "$source" "$toolchain" "$folder" \
        "$version" >/dev/null
    [[ $version == "$kept" ]] || cp "$folder/build/package/KLVDMI-$version-"*.msi "$folder/versions/"
done
ls "$folder/versions"
