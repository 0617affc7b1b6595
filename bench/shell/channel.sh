#!/usr/bin/env bash
# Byte channel frames per second and main-thread cost, 1 KB frames, in the real shell.
set -euo pipefail
BUILD_DIR=${BUILD_DIR:-build/dev}
exec xvfb-run -a -s "-screen 0 1280x800x24" "$BUILD_DIR/zl_channel_bench" 2>/dev/null
