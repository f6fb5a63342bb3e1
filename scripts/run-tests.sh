#!/usr/bin/env bash
# Builds everything (release preset) and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# Every C and C++ source in the layout .clang-format gives (scripts/format.sh applies it).
scripts/format.sh --check
cmake --preset release
cmake --build --preset release
ctest --preset release
# The installed package with no build tree: a moved prefix, the examples
# against it, the Debian package unpacked into a temporary root.
scripts/test-install.sh build/release
# Every shell and TOML block of README.md, in order, in a copy of the tree:
# the install command, the first atlas, the project, the examples.
scripts/test-readme.sh
# The in-engine suite: every format loaded and drawn by its engines in headless
# Chromium (and Godot), compared pixel for pixel with the source sprites.
scripts/engine-tests.sh
# The same tests again with ASan and UBSan on the host side and on a hosted,
# instrumented build of the library's sources linked into the test binary.
cmake --preset sanitize
cmake --build --preset sanitize
ctest --preset sanitize
# The host runtime and the library's sources under ThreadSanitizer (the stress
# and fault tests among the rest).
cmake --preset tsan
cmake --build --preset tsan
ctest --preset tsan
# Each fuzz target for a short fixed time from its seed corpus (clang and
# libFuzzer); scripts/fuzz.sh 3600 runs them for an hour each.
scripts/fuzz.sh 20
