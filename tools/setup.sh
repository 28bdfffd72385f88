#!/usr/bin/env bash
# Installs everything the build needs on a Debian 12 machine and builds the third-party
# libraries for i686 mingw into a cache outside the checkout. Safe to run again: packages
# that are present and libraries already in the cache are left alone.
#
# Prints the cache prefix list on its last line of output to the file named by $1, if given.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/.." && pwd)
cache=${MARIVELO_DEPS_CACHE:-/var/cache/marivelo-deps}
jobs=$(nproc)

log() { printf '[setup] %s\n' "$*" >&2; }

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

packages=(
    g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix mingw-w64-i686-dev binutils-mingw-w64-i686
    cmake ninja-build make gcc gcc-multilib dpkg-dev
    protobuf-compiler libboost-dev nlohmann-json3-dev googletest
    wine wine64 wine32:i386
    xvfb xauth
    g++ pkg-config libfreetype-dev fonts-dejavu-core libvorbis-dev libogg-dev
    libprotobuf-dev libjpeg62-turbo-dev glslang-tools
    python3 python3-aiosmtpd python3-trustme
    libgl1:i386 libglx-mesa0:i386 libgl1-mesa-dri:i386
    gstreamer1.0-plugins-base:i386 gstreamer1.0-plugins-good:i386
)

# ---------------------------------------------------------------------------------------------
# Packages
# ---------------------------------------------------------------------------------------------
missing_packages() {
    local p status
    for p in "${packages[@]}"; do
        status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
        [ "$status" = installed ] || printf '%s\n' "$p"
    done
}

# deb-src entries are copies of the machine's own apt sources for its release, with the type
# changed, so no archive address is ever spelled out by this project.
src_list=/etc/apt/sources.list.d/marivelo-deb-src.sources
legacy_src_list=/etc/apt/sources.list.d/marivelo-deb-src.list

write_deb_src() {
    local codename tmp
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    tmp=$(mktemp)
    # deb822 files: keep the stanzas of this release whose type is deb.
    local f
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -e "$f" ] || continue
        [ "$f" = "$src_list" ] && continue
        awk -v rel="$codename" '
            function flush() {
                if (stanza != "" && isdeb && hasrel) print stanza "\n"
                stanza = ""; isdeb = 0; hasrel = 0
            }
            /^[[:space:]]*$/ { flush(); next }
            /^#/ { next }
            /^Types:/ { if ($0 ~ /(^|[[:space:]])deb([[:space:]]|$)/) isdeb = 1; $0 = "Types: deb-src" }
            /^Suites:/ { if ($0 ~ ("[[:space:]]" rel "([[:space:]-]|$)")) hasrel = 1 }
            { stanza = stanza $0 "\n" }
            END { flush() }
        ' "$f" >>"$tmp"
    done
    if [ -s "$tmp" ]; then
        as_root install -m 644 "$tmp" "$src_list"
    fi
    # One-line format.
    : >"$tmp"
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -e "$f" ] || continue
        [ "$f" = "$legacy_src_list" ] && continue
        grep -E "^[[:space:]]*deb[[:space:]].*[[:space:]]$codename([[:space:]-]|$)" "$f" \
            | sed -E 's/^[[:space:]]*deb[[:space:]]/deb-src /' >>"$tmp" || true
    done
    if [ -s "$tmp" ]; then
        as_root install -m 644 "$tmp" "$legacy_src_list"
    fi
    rm -f "$tmp"
}

have_deb_src() {
    [ -s "$src_list" ] || [ -s "$legacy_src_list" ]
}

install_packages() {
    local updated=0
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        log "adding the i386 architecture"
        as_root dpkg --add-architecture i386
    fi
    if ! have_deb_src; then
        write_deb_src
    fi
    local missing
    missing=$(missing_packages)
    if [ -n "$missing" ]; then
        log "installing: $(echo $missing)"
        as_root apt-get update -q
        updated=1
        # shellcheck disable=SC2086
        DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -q --no-install-recommends $missing
    fi
    # Source package lists are needed only to fetch sources; refresh them when they are absent.
    if ! apt-cache showsrc protobuf >/dev/null 2>&1 || [ -z "$(apt-cache showsrc protobuf 2>/dev/null)" ]; then
        [ "$updated" -eq 1 ] || as_root apt-get update -q
    fi
}

install_packages
log "packages are in place"

# ---------------------------------------------------------------------------------------------
# Third-party libraries for i686 mingw, from Debian's source packages
# ---------------------------------------------------------------------------------------------
toolchain="$top/cmake/mingw-i686.cmake"
cross=i686-w64-mingw32
compiler_id=$($cross-g++-posix -dumpfullversion 2>/dev/null || echo none)

src_version() {
    # The version apt would fetch: the newest one in the local source lists.
    apt-cache showsrc --only-source "$1" 2>/dev/null | awk '/^Version:/ { print $2 }' \
        | sort -V | tail -n 1
}

# A library's cache folder is keyed by its source version, by the text of the function that
# builds it, by the toolchain file and by the compiler version, so a change to any of them
# rebuilds that library alone.
lib_key() {
    local name=$1 version=$2
    { declare -f "build_$name"; declare -f cmake_cross; cat "$toolchain"; echo "$compiler_id"; } \
        | sha256sum | cut -c1-12 | sed "s/^/$name-${version//[^A-Za-z0-9.+-]/_}-/"
}

fetch_source() {
    # Fetches the source package into $2 and unpacks it there with Debian's patches applied.
    local name=$1 dir=$2
    mkdir -p "$dir/dl"
    chmod 755 "$dir/dl"
    (cd "$dir/dl" && apt-get source --download-only -q "$name" >/dev/null)
    local dsc
    dsc=$(ls "$dir"/dl/*.dsc | head -n 1)
    (cd "$dir" && dpkg-source --no-check -x "$dsc" src >/dev/null)
}

prefix_path() {
    # The libraries built so far, as a CMake list.
    local d out=""
    for d in "$cache"/prefixes/*; do
        [ -e "$d" ] && out="$out;$(readlink -f "$d")"
    done
    printf '%s' "${out#;}"
}

cmake_cross() {
    # cmake_cross SOURCE BUILD PREFIX [options...]
    local src=$1 build=$2 prefix=$3
    shift 3
    cmake -S "$src" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
        -DCMAKE_PREFIX_PATH="$(prefix_path)" "$@" >/dev/null
    cmake --build "$build" -j "$jobs" >/dev/null
    cmake --install "$build" >/dev/null
}

build_protobuf() {
    cmake_cross "$1/src" "$1/build" "$2" -Dprotobuf_BUILD_TESTS=OFF \
        -Dprotobuf_BUILD_PROTOC_BINARIES=OFF -Dprotobuf_WITH_ZLIB=OFF -Dprotobuf_BUILD_SHARED_LIBS=OFF
}

build_luajit() {
    make -C "$1/src" -j "$jobs" HOST_CC="gcc -m32" CROSS=$cross- CC=gcc-posix TARGET_SYS=Windows \
        BUILDMODE=static amalg >/dev/null
    mkdir -p "$2/lib" "$2/include/luajit-2.1"
    cp "$1/src/src/libluajit.a" "$2/lib/"
    (cd "$1/src/src" && cp lua.h lualib.h lauxlib.h luaconf.h lua.hpp luajit.h "$2/include/luajit-2.1/")
}

build_libogg() {
    cmake_cross "$1/src" "$1/build" "$2" -DINSTALL_DOCS=OFF -DBUILD_TESTING=OFF
}

build_libvorbis() {
    cmake_cross "$1/src" "$1/build" "$2" -DBUILD_TESTING=OFF
}

build_curl() {
    # Schannel gives the crash-report mail its STARTTLS; curl checks the peer itself against a
    # CA file when one is set.
    cmake_cross "$1/src" "$1/build" "$2" -DBUILD_CURL_EXE=OFF -DCURL_USE_SCHANNEL=ON \
        -DCURL_USE_OPENSSL=OFF -DCURL_ZLIB=OFF -DUSE_LIBIDN2=OFF -DCURL_USE_LIBSSH2=OFF \
        -DBUILD_TESTING=OFF -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DENABLE_MANUAL=OFF \
        -DCURL_USE_LIBPSL=OFF -DUSE_NGHTTP2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF
}

build_tinyxml() {
    # Plain sources without a build system; built the way Debian builds it, with STL strings.
    local o=$1/obj f
    mkdir -p "$o" "$2/lib" "$2/include"
    for f in tinyxml tinyxmlparser tinyxmlerror tinystr; do
        $cross-g++-posix -O2 -DTIXML_USE_STL -c "$1/src/$f.cpp" -o "$o/$f.o" &
    done
    wait
    $cross-ar rcs "$2/lib/libtinyxml.a" "$o"/*.o
    cp "$1/src/tinyxml.h" "$1/src/tinystr.h" "$2/include/"
}

build_pugixml() {
    cmake_cross "$1/src" "$1/build" "$2" -DPUGIXML_BUILD_TESTS=OFF
}

build_meshoptimizer() {
    cmake_cross "$1/src" "$1/build" "$2" -DMESHOPT_BUILD_SHARED_LIBS=OFF -DMESHOPT_BUILD_DEMO=OFF \
        -DMESHOPT_BUILD_GLTFPACK=OFF
}

# Builds one library unless its keyed folder is complete; prints the folder.
ensure_lib() {
    local name=$1 source=${2:-$1} version key dest work
    version=$(src_version "$source")
    [ -n "$version" ] || { log "no source package $source"; return 1; }
    key=$(lib_key "$name" "$version")
    dest="$cache/$key"
    if [ ! -f "$dest/.complete" ]; then
        log "building $name $version"
        work=$(mktemp -d "$cache/work-$name.XXXXXX")
        chmod 755 "$work"   # apt's download user writes into it
        rm -rf "$dest"
        if ! { fetch_source "$source" "$work" && "build_$name" "$work" "$dest"; } >"$work/build.log" 2>&1; then
            tail -n 40 "$work/build.log" >&2
            log "FAILED to build $name; its work folder is $work"
            return 1
        fi
        touch "$dest/.complete"
        rm -rf "$work"
        log "built $name"
    fi
    # The stable link lets later builds find one library through the others' prefix path.
    ln -sfn "$dest" "$cache/prefixes/$name"
    printf '%s\n' "$dest"
}

mkdir -p "$cache/prefixes"
as_root chown "$(id -u)" "$cache" 2>/dev/null || true

# Independent libraries build at once; libvorbis needs libogg.
pids=()
for lib in protobuf luajit curl tinyxml pugixml meshoptimizer; do
    ensure_lib "$lib" >/dev/null & pids+=($!)
done
(ensure_lib libogg >/dev/null && ensure_lib libvorbis >/dev/null) & pids+=($!)
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
[ "$status" -eq 0 ] || { log "a library failed to build"; exit 1; }

# The build reads this file to find the libraries.
prefix_list=""
for lib in protobuf luajit curl tinyxml pugixml meshoptimizer libogg libvorbis; do
    prefix_list="$prefix_list;$(readlink -f "$cache/prefixes/$lib")"
done
printf '%s\n' "${prefix_list#;}" >"$cache/prefix-path.txt"
log "libraries are in $cache"
