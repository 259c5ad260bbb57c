#!/usr/bin/env bash
# The core compiled to WebAssembly, its JavaScript package and its page: installs what they need
# from Debian and npm, builds them, and runs their tests under Node and in headless Chromium.
set -euo pipefail
cd "$(dirname "$0")/.."

PUPPETEER_CORE=24.43.1
TYPESCRIPT=5.9.3
TYPES_NODE=20.19.43
build=build-wasm
tools=$build/node-tools

need=()
command -v clang-14 >/dev/null || need+=(clang-14)
command -v wasm-ld-14 >/dev/null || need+=(lld-14)
[ -f /usr/lib/wasm32-wasi/libc.a ] || need+=(wasi-libc)
[ -f /usr/lib/wasm32-wasi/libc++.a ] || need+=(libc++-14-dev-wasm32)
compgen -G '/usr/lib/llvm-14/lib/clang/*/lib/wasi/libclang_rt.builtins-wasm32.a' >/dev/null ||
  need+=(libclang-rt-14-dev-wasm32)
command -v node >/dev/null || need+=(nodejs)
command -v npm >/dev/null || need+=(npm)
command -v chromium >/dev/null || need+=(chromium)
[ -d /usr/share/fonts/truetype/dejavu ] || need+=(fonts-dejavu-core)
if [ ${#need[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

# The browser driver, the TypeScript checker and Node's types for it, pinned, beside the build
# rather than in it.
installed_version() {
  node -p "require('./$tools/node_modules/$1/package.json').version" 2>/dev/null || true
}
if [ "$(installed_version puppeteer-core)" != "$PUPPETEER_CORE" ] ||
   [ "$(installed_version typescript)" != "$TYPESCRIPT" ] ||
   [ "$(installed_version @types/node)" != "$TYPES_NODE" ]; then
  mkdir -p "$tools"
  [ -f "$tools/package.json" ] || echo '{ "private": true }' > "$tools/package.json"
  (cd "$tools" && npm install --no-audit --no-fund --no-save --no-package-lock \
    "puppeteer-core@$PUPPETEER_CORE" "typescript@$TYPESCRIPT" "@types/node@$TYPES_NODE")
fi

# The parity tests compare with the native binary of the normal build.
[ -x build/k4z-verify ] || { cmake -S . -B build && cmake --build build --parallel "${K4Z_JOBS:-4}" --target k4z-verify; }

cmake -S wasm -B "$build" -DK4Z_NATIVE_VERIFIER="$PWD/build/k4z-verify" -DK4Z_NODE_TOOLS="$PWD/$tools"
cmake --build "$build" --parallel "${K4Z_JOBS:-4}"
ctest --test-dir "$build" --output-on-failure --parallel "${K4Z_JOBS:-4}"
