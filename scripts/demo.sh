#!/usr/bin/env bash
# The main job: build the plugin, the platform stand-in and the simulated host, then run the demo,
# which loads the plugin into the host and drives it as a script would. Arguments go to the demo
# (`bash scripts/demo.sh help` lists its commands). The build is quiet unless it fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/quiet_build.sh" release demo
"$root/build/release/bin/demo" "$@"
