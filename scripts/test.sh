#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the unit
# and integration tests, the real window under Xvfb, the page in Chromium,
# the core again under AddressSanitizer/UBSan, and a short fuzz run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

echo "== build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"

echo "== page tests (Chromium)"
npm ci --no-audit --no-fund --loglevel=error
npm run --silent test:page

echo "== sanitizer build (core and unit tests)"
cmake -S . -B build-asan -DKESTROW_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-asan -j"$jobs"
(cd build-asan && ctest --output-on-failure -j"$jobs" --timeout 300)

if [ -x fuzz/run-settings-fuzz.sh ]; then
  echo "== fuzz (short run)"
  fuzz/run-settings-fuzz.sh 20
fi

echo "== unit, integration and window tests"
(cd build && ctest --output-on-failure -j"$jobs" --timeout 300)
