#!/usr/bin/env bash
# Fetches the two speaker models (the speaker-embedding model.onnx and
# segmentation-3.0.onnx) into models/voiceprints of the tavik program's
# folder: speaker groups, voice names and live speaker names need them.
# Options and exit status: scripts/lib/fetch-model-folder.sh (--help).
exec "$(dirname "$0")/lib/fetch-model-folder.sh" voiceprints "$@"
