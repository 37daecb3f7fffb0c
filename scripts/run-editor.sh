#!/usr/bin/env bash
# Sets up, builds and launches the editor.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  cat >&2 <<'MSG'
No display found: the editor is a desktop program and needs a graphical session.
- On a desktop: run this command from a terminal inside your desktop session.
- Over SSH: connect with "ssh -X" (or -Y) so that the window opens on your screen.
- Without any screen (servers, CI): "xvfb-run -a build/vellora-editor" runs it on a
  virtual display that nobody sees (install it with "apt-get install -y xvfb xauth").
The editor is built at build/vellora-editor.
MSG
  exit 1
fi
exec build/vellora-editor
