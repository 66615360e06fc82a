#!/usr/bin/env bash
# The README's C# example against an installation only: installs the build into a temporary
# prefix, compiles the example with the flags of tsencoder-sharp.pc, runs it with the installed
# folder as its only assembly and library path, and has ffprobe check the file.
# Usage: readme_example_test.sh BUILD_DIR README
set -euo pipefail
build=$1
readme=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
# The first C# block of the README.
sed -n '/^```csharp$/,/^```$/{/^```/d;p}' "$readme" >"$work/Record.cs"
[ -s "$work/Record.cs" ] || { echo "no csharp block in $readme" >&2; exit 1; }
libdir=$(dirname "$(find "$work/prefix" -name TsEncoder.dll)")
export PKG_CONFIG_PATH="$libdir/pkgconfig"
# shellcheck disable=SC2046
mcs -nologo -warnaserror+ $(pkg-config --libs tsencoder-sharp) -out:"$work/Record.exe" "$work/Record.cs"

# Run from elsewhere, with nothing of the build on any path.
(cd "$work" && env -u LD_LIBRARY_PATH MONO_PATH="$libdir" mono Record.exe "$work/out.mp4")
summary=$(ffprobe -v error -select_streams v:0 -count_frames \
  -show_entries stream=codec_name,width,height,nb_read_frames -of csv=p=0 "file:$work/out.mp4")
echo "README example: $summary"
[ "$summary" = "h264,320,240,50" ] || { echo "not a 320x240 H.264 video of 50 frames" >&2; exit 1; }
