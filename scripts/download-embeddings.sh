#!/usr/bin/env bash
# Fetches the sentence-embedding model (model.onnx and its tokenizer.json)
# into models/embeddings of the tavik program's folder: library questions,
# search by meaning and the MCP meeting search need it.
# Options and exit status: scripts/lib/fetch-model-folder.sh (--help).
exec "$(dirname "$0")/lib/fetch-model-folder.sh" embeddings "$@"
