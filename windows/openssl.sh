#!/usr/bin/env bash
# Cross-builds OpenSSL's static libraries for i686 mingw-w64 from the distribution's
# source package, once per version, into a cache outside the source tree. Prints the
# install prefix (include/ and lib/) on its last line.
set -euo pipefail
cache=${TORVANE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/torvane}
jobs=${TORVANE_JOBS:-$(nproc)}
sudo=""; [[ $(id -u) == 0 ]] || sudo=sudo

# The source package needs deb-src entries: the same archives and suites as the
# binary entries already configured.
if ! apt-cache showsrc openssl 2>/dev/null | grep -q '^Version:'; then
  srclist=/etc/apt/sources.list.d/torvane-deb-src.sources
  : | $sudo tee "$srclist" >/dev/null
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -e $f && $f != "$srclist" ]] || continue
    # deb822 stanzas: every "Types: deb" becomes "Types: deb-src", the rest is kept.
    sed -E 's/^Types:[[:space:]]*deb[[:space:]]*$/Types: deb-src/' "$f" | $sudo tee -a "$srclist" >/dev/null
    echo | $sudo tee -a "$srclist" >/dev/null
  done
  if [[ -f /etc/apt/sources.list ]]; then
    grep -E '^deb[[:space:]]' /etc/apt/sources.list | sed 's/^deb/deb-src/' |
      $sudo tee /etc/apt/sources.list.d/torvane-deb-src.list >/dev/null
  fi
  $sudo apt-get update -qq
fi

# Newest first. A version whose source the archive does not carry (a security
# update's source may be missing from a mirror) gives way to the next one.
versions=$(apt-cache showsrc openssl | sed -n 's/^Version: //p' | sort -rV | uniq)
for version in $versions; do
  prefix="$cache/openssl-$version-mingw-i686"
  [[ -f $prefix/.complete ]] && { echo "$prefix"; exit 0; }
done
for version in $versions; do
  prefix="$cache/openssl-$version-mingw-i686"
  work="$cache/openssl-$version-src"
  rm -rf "$work" "$prefix"
  mkdir -p "$work"
  if ! (cd "$work" && apt-get source -qq "openssl=$version" >&2); then
    rm -rf "$work"
    continue
  fi
  src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'openssl-*' | head -1)
  (
    cd "$src"
    # Static libraries only: nothing else of OpenSSL is shipped beside the DLL. No
    # assembler: its 32-bit x86 modules come out with ELF relocations under mingw.
    ./Configure mingw no-shared no-asm no-tests --cross-compile-prefix=i686-w64-mingw32- \
      --prefix="$prefix" >&2
    make -s -j"$jobs" build_libs >&2
    mkdir -p "$prefix/include" "$prefix/lib"
    cp -r include/openssl "$prefix/include/"
    cp libssl.a libcrypto.a "$prefix/lib/"
  )
  rm -rf "$work"
  touch "$prefix/.complete"
  echo "$prefix"
  exit 0
done
echo "no source package of openssl could be fetched" >&2
exit 1
