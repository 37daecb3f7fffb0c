#!/bin/sh
# Runs the browser tests a few files at a time: every file starts its own
# Chromium and test server, and a machine's worth of them at once (beside
# the other tests of the run) makes the checks that follow real time, such
# as audio ducking and the playback clock, fail for want of CPU.
node=${NODE_EXECUTABLE:-node}
if "$node" --test-concurrency=1 -e 0 >/dev/null 2>&1; then
  exec "$node" --test --test-concurrency="${VEL_BROWSER_CONCURRENCY:-4}" tests/browser/*.test.mjs
fi
exec "$node" --test tests/browser/*.test.mjs
