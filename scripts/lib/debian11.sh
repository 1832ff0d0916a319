# Sourced by scripts/release.sh and tests/check_release.sh. The release's modules are for glibc
# 2.31 and newer (Debian 11, Ubuntu 20.04 and later): they are built against a Debian 11 root
# (cmake/debian11-runtime.cmake), and checked in it.
#
#   debian11_root DIR        makes DIR a Debian 11 root once, with debootstrap (as root, or
#                            through sudo); does nothing when DIR holds one with these packages
#   glibc_beyond FILE        prints each symbol FILE imports from glibc at a version newer than
#                            oldest_glibc (or at GLIBC_PRIVATE), as "VERSION SYMBOL"
#   runtime_needs FILE       prints each symbol FILE imports from a shared C++ runtime
#                            (libstdc++, libgcc_s), as "VERSION SYMBOL": the static one leaves none
#   newest_glibc FILE        prints the newest glibc version FILE imports a symbol at ("2.27")
oldest_glibc=2.31

# What the root holds: the C library and GCC 10's C++ runtime to build against, for x86-64 and
# AArch64; lilv and libsndfile, which halvory-render links and the check loads the bundle with;
# and Debian 11's own compilers, which build the check's hosts.
debian11_packages=(libstdc++-10-dev libstdc++-10-dev-arm64-cross liblilv-dev libsndfile1-dev
    lilv-utils g++ g++-aarch64-linux-gnu pkg-config)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

debian11_root() { # DIR
    local dir=$1 stamp="$1/.halvory-debian11"
    local mirror=${HALVORY_DEBIAN_MIRROR:-http://deb.debian.org/debian}
    [ "$(cat "$stamp" 2> /dev/null)" = "${debian11_packages[*]}" ] && return 0
    ensure_packages debootstrap
    echo "Making a Debian 11 root in $dir (debootstrap, about a minute)"
    as_root rm -rf "$dir" "$dir.new"
    mkdir -p "$(dirname "$dir")"
    local packages="${debian11_packages[*]}"
    as_root debootstrap --variant=minbase --include="${packages// /,}" bullseye "$dir.new" \
        "$mirror" > "$dir.log" 2>&1 || {
        tail -n 20 "$dir.log"
        echo "debootstrap failed: $dir.log"
        return 1
    }
    # The linker reads the root from outside, as a sysroot: a link to /lib/... would lead into the
    # build machine's C library.
    as_root find "$dir.new/usr/lib" "$dir.new/usr/lib64" -type l -lname '/*' -print0 |
        while IFS= read -r -d '' link; do
            as_root ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" \
                "$dir.new$(readlink "$link")")" "$link"
        done
    as_root rm -f "$dir.new"/var/cache/apt/archives/*.deb
    echo "${debian11_packages[*]}" | as_root tee "$dir.new/.halvory-debian11" > /dev/null
    as_root mv "$dir.new" "$dir"
}

# The symbols of FILE's dynamic table that it takes from elsewhere, as "VERSION SYMBOL"; an
# unversioned one (a weak reference that the C++ runtime tests for) as "- SYMBOL".
imports_of() { # FILE
    readelf --dyn-syms -W "$1" | awk '$7 == "UND" && $8 != "" {
        n = index($8, "@")
        if (n) print substr($8, n + 1), substr($8, 1, n - 1); else print "-", $8 }'
}

glibc_beyond() { # FILE
    local version symbol
    while read -r version symbol; do
        case $version in
        GLIBC_PRIVATE) echo "$version $symbol" ;;
        GLIBC_[0-9]*)
            [ "$(printf '%s\n' "${version#GLIBC_}" "$oldest_glibc" | sort -V | tail -n 1)" = \
                "$oldest_glibc" ] || echo "$version $symbol"
            ;;
        esac
    done < <(imports_of "$1")
}

runtime_needs() { # FILE
    imports_of "$1" | awk '$1 ~ /^(GLIBCXX|CXXABI|GCC)_/'
}

newest_glibc() { # FILE
    imports_of "$1" | sed -n 's/^GLIBC_\([0-9][0-9.]*\) .*/\1/p' | sort -V | tail -n 1
}
