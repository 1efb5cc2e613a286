#!/usr/bin/env python3
"""A stand-in for the tavik-llm worker program: one reply line per request
line, same id. The last message's content picks a misbehaviour, so a test
can show how the client copes with each one. The default reply's text is the
request line exactly as received."""
import json
import os
import sys
import time

args_file = os.environ.get("FAKE_LLM_ARGS")
if args_file:
    with open(args_file, "w") as f:
        json.dump(sys.argv[1:], f)

sys.stderr.write("tavik-llm: loading model\n")
sys.stderr.write("llama: a line of the model library\n")
sys.stderr.flush()


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


for raw in sys.stdin:
    raw = raw.rstrip("\n")
    request = json.loads(raw)
    rid = request["id"]
    content = request["messages"][-1]["content"] if request["messages"] else ""
    if content == "exit":
        sys.exit(0)
    if content == "hang":
        continue
    if content == "drip":
        # Lines for other requests keep coming; the answer never does.
        while True:
            say(json.dumps({"id": "q0", "text": "stray"}))
            time.sleep(0.02)
    if content == "not json":
        say("not json")
        continue
    if content == "duplicate key":
        say('{"id":"%s","text":"a","text":"b"}' % rid)
        continue
    if content == "count overflow":
        say('{"id":"%s","text":"a","completion_tokens":4294967296}' % rid)
        continue
    if content == "trailing text":
        say('{"id":"%s","text":"a"} x' % rid)
        continue
    if content == "stray first":
        say(json.dumps({"id": "q999", "text": "stray"}))
    if content == "long log":
        sys.stderr.write("tavik-llm: " + "\u00e9" * 600 + "\n")
        sys.stderr.flush()
    if content == "error and text":
        say(json.dumps({"id": rid, "text": "x", "error": "out of memory"}))
        continue
    if content == "nothing":
        say(json.dumps({"id": rid, "completion_tokens": 3}))
        continue
    if content == "answer json":
        say(json.dumps({"id": rid, "text": ' {"a": [1, 2]} ', "completion_tokens": request["max_tokens"]}))
        continue
    say(json.dumps({"id": rid, "text": raw, "prompt_tokens": 3, "completion_tokens": 1, "seconds": 0.25,
                    "extra": True}))
