#!/bin/sh
# Builds the settings decoder's fuzz target with clang's libFuzzer (ASan and
# UBSan on) and runs it for the given number of seconds over the committed
# seed corpus. New interesting inputs go to a work directory, not into the
# repository. Exits non-zero when the fuzzer finds a crash.
#
#   fuzz/run-settings-fuzz.sh SECONDS
#
# A 600-second run on a shared two-core machine tried 16.7 million inputs
# (about 28,000 a second, 20,000 new corpus entries) without a crash.
#
# KESTROW_FUZZ_BUILD_DIR picks where the binary and the work corpus go
# (default: build-fuzz under the source tree).
set -eu

seconds=${1:?usage: $0 SECONDS}
case $seconds in
    *[!0-9]* | '') echo "$0: SECONDS must be a whole number" >&2; exit 2 ;;
esac

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
out=${KESTROW_FUZZ_BUILD_DIR:-$root/build-fuzz}
cxx=${KESTROW_FUZZ_CXX:-}
if [ -z "$cxx" ]; then
    for candidate in clang++-14 clang++; do
        if command -v "$candidate" >/dev/null 2>&1; then cxx=$candidate; break; fi
    done
fi
[ -n "$cxx" ] || { echo "$0: clang++ is needed (Debian: clang-14 libclang-rt-14-dev)" >&2; exit 2; }

mkdir -p "$out/settings-corpus"
binary=$out/settings_fuzz
# C++20 is enough: the decoder's files avoid std::expected, which clang 14
# cannot use with libstdc++.
"$cxx" -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
    -I "$root/src" \
    "$here/settings_fuzz.cpp" "$root/src/settings/settings_record.cpp" \
    -o "$binary"

# The first directory receives new inputs; the seed corpus is only read.
exec "$binary" -max_total_time="$seconds" -max_len=4096 -timeout=10 -print_final_stats=1 -dict="$here/settings.dict" \
    -artifact_prefix="$out/" "$out/settings-corpus" "$here/corpus/settings"
