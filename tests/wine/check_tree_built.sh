#!/bin/sh
# check_tree_built.sh MAKE BUILD_DIR...
# Succeeds when each build tree's preinstall target has nothing left to compile or link; fails
# otherwise, naming the first steps still to do. It only asks the build tool (-n), so it may
# run beside tests that start the trees' programs.
make=$1
shift
status=0
for dir in "$@"; do
    plan=$("$make" -C "$dir" -n preinstall 2>&1) || {
        printf 'check_tree_built: %s -n preinstall failed in %s:\n%s\n' "$make" "$dir" "$plan" >&2
        status=1
        continue
    }
    # Unix Makefiles print the compiler's " -c " lines and "Linking ..."; Ninja "[N/M] ...".
    pending=$(printf '%s\n' "$plan" | grep -E ' -c |Linking |^\[[0-9]+/[0-9]+\] ' | head -n 5)
    if [ -n "$pending" ]; then
        printf 'check_tree_built: %s is not built (run cmake --build first); still to do:\n%s\n' \
            "$dir" "$pending" >&2
        status=1
    fi
done
exit $status
