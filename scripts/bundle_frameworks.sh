#!/usr/bin/env bash
# Makes an application bundle self-contained, as a bundle carries its frameworks:
#   BUNDLE/Contents/Frameworks/   every shared library it needs that a desktop's base lacks,
#                                 each under the name it is asked for by (its soname)
#   BUNDLE/Contents/PlugIns/      the Qt plugins, when the bundle uses Qt
#   BUNDLE/Contents/MacOS/qt.conf points Qt at PlugIns (Qt reads it beside the executable)
#   BUNDLE/Contents/Resources/Licenses/
#                                 the Debian copyright file of every package whose files the
#                                 bundle carries (PACKAGE.copyright), the project's LICENSE, and
#                                 INDEX: one line "FILE PACKAGE" for each file it copied
# Every ELF file gets a run path to Frameworks relative to where it lies ($ORIGIN/../Frameworks
# from MacOS and Helpers, $ORIGIN inside Frameworks, $ORIGIN/../../Frameworks from a plugin
# folder), so no environment variable is needed and the bundle can be copied anywhere; then
# everything is stripped.
#
# The base is read from scripts/desktop-base-packages.txt: the libraries those packages ship,
# those of their direct dependencies, and glibc, libstdc++ and libgcc_s come from the system.
#
#   bundle_frameworks.sh BUNDLE       (run again at will: Frameworks and PlugIns are made anew)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
base_list=$root/scripts/desktop-base-packages.txt

# The Qt plugins a window of ours needs: the platforms of X11, Wayland and headless runs, GL
# integration for xcb, input methods (compose keys, IBus), the Wayland shell, decoration and
# EGL buffer integration, and the image formats a carousel page may use beside the built-in PNG.
qt_plugins=(
    platforms/libqxcb.so
    platforms/libqoffscreen.so
    platforms/libqwayland-generic.so
    platforms/libqwayland-egl.so
    xcbglintegrations/libqxcb-glx-integration.so
    xcbglintegrations/libqxcb-egl-integration.so
    platforminputcontexts/libcomposeplatforminputcontextplugin.so
    platforminputcontexts/libibusplatforminputcontextplugin.so
    wayland-shell-integration/libxdg-shell.so
    wayland-decoration-client/libbradient.so
    wayland-graphics-integration-client/libqt-plugin-wayland-egl.so
    imageformats/libqjpeg.so
    imageformats/libqgif.so
)

die() {
    echo "bundle_frameworks: $*" >&2
    exit 1
}

is_elf() {
    [ -f "$1" ] && [ ! -L "$1" ] && [ "$(head -c 4 "$1" | od -An -c | tr -d ' ')" = '177ELF' ]
}

# The packages of the base list, their installed direct dependencies, and the C and C++
# runtimes.
base_packages() {
    local pkg deps dep
    {
        echo libc6
        echo libstdc++6
        echo libgcc-s1
        for pkg in $(sed -e 's/#.*//' "$base_list" | awk 'NF {print $1}'); do
            dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
                die "$pkg (a base package) is not installed here, so its libraries cannot be named"
            echo "$pkg"
            deps=$(dpkg-query -W -f='${Depends},${Pre-Depends}' "$pkg")
            for dep in $(echo "$deps" | tr ',|' '\n\n' | sed -e 's/(.*)//' -e 's/:any//' | awk 'NF {print $1}'); do
                dpkg-query -W -f='${Status}' "$dep" 2>/dev/null | grep -q 'install ok installed' && echo "$dep"
            done
        done
    } | sort -u
}

# File names of the shared libraries the base packages ship (sonames and real names), and of
# every library those load: a library the system's own libraries need is the system's, or two
# copies of it could meet in one process.
base_library_names() {
    local files
    files=$(base_packages | xargs dpkg-query -L 2>/dev/null | grep -E '/lib[^/]*\.so(\.[0-9.]+)?$' |
        while read -r file; do [ -f "$file" ] && echo "$file"; done)
    {
        echo "$files" | xargs -n1 basename
        echo "$files" | xargs -n1 ldd 2>/dev/null | awk '$2 == "=>" {print $1}'
    } | sort -u
}

qt_plugin_folder() {
    local qtpaths
    for qtpaths in "$(command -v qtpaths6 2>/dev/null || true)" /usr/lib/qt6/bin/qtpaths6; do
        if [ -n "$qtpaths" ] && [ -x "$qtpaths" ]; then
            "$qtpaths" --query QT_INSTALL_PLUGINS
            return
        fi
    done
    die "qtpaths6 not found (qt6-base-dev-tools; run scripts/bootstrap.sh)"
}

uses_qt() {
    local file
    for file in "$@"; do
        readelf -d "$file" | grep -q 'NEEDED.*\[libQt6Core\.so' && return 0
    done
    return 1
}

copy_qt_plugins() {
    local from plugin
    from=$(qt_plugin_folder)
    for plugin in "${qt_plugins[@]}"; do
        [ -f "$from/$plugin" ] || die "Qt plugin $from/$plugin is missing (run scripts/bootstrap.sh)"
        mkdir -p "$contents/PlugIns/$(dirname "$plugin")"
        cp "$from/$plugin" "$contents/PlugIns/$plugin"
        record_licence "PlugIns/$plugin" "$from/$plugin"
    done
    cat >"$contents/MacOS/qt.conf" <<'EOF'
[Paths]
Prefix = ..
Plugins = PlugIns
Libraries = Frameworks
EOF
}

# The Debian package that installed `path` (under its own name or the one the merged /usr
# gives it), or nothing.
package_of() {
    local path=$1 real candidate owner
    real=$(readlink -f "$path")
    for candidate in "$path" "$real" "${real#/usr}" "/usr$real"; do
        owner=$(dpkg-query -S "$candidate" 2>/dev/null | head -1 | cut -d: -f1) || true
        [ -n "$owner" ] && { echo "$owner"; return; }
    done
}

# Records that the bundle carries `copy` (relative to Contents), taken from `source`, and
# brings the copyright file of its package along; a file of no package or of a package
# without one stops the packaging, as shipping it would break its licence.
record_licence() {
    local copy=$1 source=$2 package
    package=$(package_of "$source")
    [ -n "$package" ] || die "$source (bundled as $copy) belongs to no Debian package: no licence to ship"
    [ -f "/usr/share/doc/$package/copyright" ] || die "$package (for $copy) has no /usr/share/doc/$package/copyright"
    cp "/usr/share/doc/$package/copyright" "$licences/$package.copyright"
    echo "$copy $package" >>"$licences/INDEX"
}

# Copies into Frameworks every library that `ldd` resolves for the given files and that is
# neither the base's nor one the bundle already carries beside its executable.
copy_libraries() {
    local base=$1
    shift
    local file line name path missing=""
    for file in "$@"; do
        while read -r line; do
            case $line in
                *"=> not found"*)
                    missing+=" ${line%% *} (for ${file#"$bundle"/})"
                    continue
                    ;;
                *" => /"*) ;;
                *) continue ;;  # the vDSO and the dynamic loader
            esac
            name=${line%% *}
            path=${line#* => }
            path=${path% (*}
            grep -qxF "$name" "$base" && continue
            [ -e "$contents/MacOS/$name" ] && continue
            [ -e "$contents/Frameworks/$name" ] && continue
            cp -L "$path" "$contents/Frameworks/$name"
            chmod 0644 "$contents/Frameworks/$name"
            record_licence "Frameworks/$name" "$path"
        done < <(ldd "$file")
    done
    [ -z "$missing" ] || die "libraries not found on this machine:$missing"
}

run_path_for() {
    case ${1#"$contents"/} in
        MacOS/*) echo '$ORIGIN/../Frameworks:$ORIGIN' ;;
        Helpers/*) echo '$ORIGIN/../Frameworks' ;;
        Frameworks/*) echo '$ORIGIN' ;;
        PlugIns/*/*) echo '$ORIGIN/../../Frameworks' ;;
        *) die "no run path rule for $1" ;;
    esac
}

main() {
    [ $# -eq 1 ] || die "usage: $0 BUNDLE"
    bundle=$(cd "$1" 2>/dev/null && pwd) || die "bundle $1 does not exist"
    contents=$bundle/Contents
    [ -d "$contents/MacOS" ] || die "$bundle has no Contents/MacOS"
    command -v patchelf >/dev/null || die "patchelf is not installed (run scripts/bootstrap.sh)"

    rm -rf "$contents/Frameworks" "$contents/PlugIns" "$contents/MacOS/qt.conf"
    mkdir -p "$contents/Frameworks"
    licences=$contents/Resources/Licenses
    rm -rf "$licences"
    mkdir -p "$licences"
    cp "$root/LICENSE" "$licences/hoist.LICENSE"

    local own=() file
    for file in "$contents"/MacOS/* "$contents"/Helpers/*; do
        is_elf "$file" && own+=("$file")
    done
    [ ${#own[@]} -gt 0 ] || die "no executable or library in $contents/MacOS"
    if uses_qt "${own[@]}"; then
        copy_qt_plugins
    fi

    local base
    base=$(mktemp)
    base_library_names >"$base"
    local plugins=()
    while IFS= read -r -d '' file; do plugins+=("$file"); done < <(find "$contents/PlugIns" -type f -print0 2>/dev/null)
    copy_libraries "$base" "${own[@]}" "${plugins[@]}"
    rm -f "$base"

    local run_path
    while IFS= read -r -d '' file; do
        is_elf "$file" || continue
        strip --strip-unneeded "$file"
        # Only when it differs: patchelf grows a file each time it rewrites one, and the
        # bundle's own files stay from one packaging to the next.
        run_path=$(run_path_for "$file")
        [ "$(patchelf --print-rpath "$file")" = "$run_path" ] || patchelf --set-rpath "$run_path" "$file"
    done < <(find "$contents/MacOS" "$contents/Helpers" "$contents/Frameworks" "$contents/PlugIns" \
        -type f -print0 2>/dev/null)

    echo "bundle_frameworks: $bundle: $(find "$contents/Frameworks" -type f | wc -l) libraries in Frameworks," \
        "$(find "$contents/PlugIns" -type f 2>/dev/null | wc -l) plugins in PlugIns"
}

main "$@"
