#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Builds the Debian packages from the build tree and checks what a user gets: each package's
# files and dependencies, and, unpacked into a scratch root without Qt's package, a command line
# that inspects and joins, says clearly that the preview is not there, and a man page; then
# the dialog package's preview, and an outside program built against the development package.
# usage: debian_packages.sh BUILD_DIR MEDIA_DIR
set -euo pipefail
build=$1 media=$2
work=$build/package-debs
rm -rf "$work"
mkdir -p "$work"
fail() { echo "FAILED: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
deb() { ls "$work"/"$1"_*.deb; }

# What each package holds: a file that must be there, or "!" and one that must not.
while read -r package path; do
  listing=$(dpkg-deb -c "$(deb "$package")" | awk '{print $6}')
  if [[ $path == !* ]]; then
    ! grep -q -- "${path#!}" <<<"$listing" || fail "$package holds ${path#!}"
  else
    grep -q -- "$path" <<<"$listing" || fail "$package lacks $path"
  fi
done <<'TABLE'
libclipweave0 /usr/lib/libClipweave.so.0.1.0
libclipweave0 /usr/lib/libclipweave-platform.so.0
libclipweave0 /usr/share/doc/libclipweave0/copyright
libclipweave0 !/usr/lib/libClipweave.so$
libclipweave0 !qt
libclipweave-dev /usr/lib/libClipweave.so$
libclipweave-dev /usr/lib/libclipweave-qt.so$
libclipweave-dev /usr/include/Clipweave/Clipweave.h
libclipweave-dev /usr/include/Clipweave/platform/qt/window_widget.h
libclipweave-dev /usr/lib/cmake/Clipweave/ClipweaveConfig.cmake
libclipweave-dev /usr/lib/pkgconfig/clipweave.pc
libclipweave-dev /usr/lib/pkgconfig/clipweave-qt.pc
libclipweave-dev !\.so\.0
clipweave /usr/bin/clipweave
clipweave /usr/share/man/man1/clipweave.1.gz
clipweave /usr/share/doc/clipweave/copyright
clipweave !preview
clipweave-test /usr/bin/ClipweaveTest
clipweave-test /usr/share/applications/clipweave-test.desktop
clipweave-test /usr/share/icons/hicolor/scalable/apps/clipweave-test.svg
clipweave-test /usr/lib/libclipweave-qt.so.0
clipweave-test /usr/lib/clipweave/clipweave-preview.so
TABLE

# Dependencies as computed from the binaries: Qt only for the dialog package.
depends() { dpkg-deb -f "$(deb "$1")" Depends; }
for package in libclipweave0 clipweave libclipweave-dev; do
  ! depends $package | grep -qi qt || fail "$package depends on Qt: $(depends $package)"
done
depends libclipweave0 | grep -q libavformat || fail "libclipweave0 misses FFmpeg: $(depends libclipweave0)"
depends clipweave | grep -q "libclipweave0 (= 0.1.0)" || fail "clipweave: $(depends clipweave)"
depends clipweave-test | grep -q libqt6widgets6 || fail "clipweave-test misses Qt: $(depends clipweave-test)"

if command -v lintian >/dev/null; then
  lintian "$work"/*.deb >"$work/lintian.txt" 2>&1 || true
  ! grep -q "^E:" "$work/lintian.txt" || { cat "$work/lintian.txt"; fail "lintian errors"; }
fi

# The lean install: the library and the command line alone.
root=$work/root
dpkg -x "$(deb libclipweave0)" "$root"
dpkg -x "$(deb clipweave)" "$root"
cli=$root/usr/bin/clipweave
"$cli" --version | grep -q "^FFmpeg " || fail "--version names no FFmpeg"
"$cli" --inspect "$media/h264_aac.mp4" | grep -q "video 160x120" || fail "--inspect"
(cd "$work" && "$cli" -q -o "$work/joined.avi" -e 1 "$media/h264_aac.mp4" -e 0:01 "$media/mjpeg_pcm.avi") ||
  fail "a join"
[ "$(ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0 \
     "$work/joined.avi")" = 50 ] || fail "the join has not 50 frames"
status=0
message=$("$cli" --preview "$media/h264_aac.mp4" 2>&1) || status=$?
[ $status = 1 ] && grep -q "not installed; it comes with the package clipweave-test" <<<"$message" ||
  fail "--preview without its package: $status $message"
MANWIDTH=80 man -l "$root/usr/share/man/man1/clipweave.1.gz" 2>/dev/null | grep -q "TIME SYNTAX" || fail "man page"

# With the dialog package the preview loads (and wants a display).
dpkg -x "$(deb clipweave-test)" "$root"
status=0
message=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$cli" --preview "$media/h264_aac.mp4" 2>&1) ||
  status=$?
[ $status = 1 ] && grep -q "needs a display" <<<"$message" || fail "--preview with its package: $status $message"

# An outside program against the development package, through pkg-config.
dpkg -x "$(deb libclipweave-dev)" "$root"
flags=$(PKG_CONFIG_SYSROOT_DIR=$root PKG_CONFIG_LIBDIR=$root/usr/lib/pkgconfig pkg-config --cflags --libs clipweave)
c++ -std=c++20 "$(dirname "$0")/inspect.cpp" -o "$work/inspect" $flags -Wl,-rpath,"$root/usr/lib"
"$work/inspect" "$media/h264_aac.mp4" | grep -q '"width": 160' || fail "the outside program"
echo "the four packages: contents, dependencies and a scratch install checked"
