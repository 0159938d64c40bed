#!/usr/bin/env bash
# Installs what is missing, builds and runs every test twice: a plain build and one under
# AddressSanitizer and UndefinedBehaviorSanitizer; then builds the fuzz targets with clang and
# runs each briefly.
set -euo pipefail
cd "$(dirname "$0")"
top=$PWD

./scripts/install-packages.sh

jobs=$(nproc)
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
chmod 700 "$XDG_RUNTIME_DIR"

run_suite() { # build-folder, extra cmake arguments...
    local dir=$1
    shift
    cmake -S "$top" -B "$top/$dir" -G Ninja "$@"
    cmake --build "$top/$dir" -j "$jobs"
    ctest --test-dir "$top/$dir" --output-on-failure -j "$jobs" --timeout 300
}

echo "== plain build =="
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== sanitizer build =="
run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DTARVEX_SANITIZE=ON
echo "== fuzz targets =="
cmake -S "$top" -B "$top/build-fuzz" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVEX_FUZZ=ON \
    -DCMAKE_CXX_COMPILER=clang++
cmake --build "$top/build-fuzz" -j "$jobs" --target fuzz_targets
ctest --test-dir "$top/build-fuzz" -L fuzz --output-on-failure -j "$jobs"
echo "all test suites passed"
