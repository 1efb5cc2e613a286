#!/usr/bin/env python3
"""Writes the benchmarks' own Whisper model: whisper.cpp's file format, the
shape of ggml-base.en.bin (6 + 6 layers of width 512, 150 MB), random
weights.

The benchmarks do not take the tests' generated model: the tests change
theirs to show what they check, and every such change moves the
benchmarks' figures. This one changes only on purpose, and a change to it
(or to its seed) makes every figure measured on it incomparable with those
before (bench/README.md). It is the tests' generator as it stood before
their voices read words of their own, copied rather than shared on
purpose: nothing the tests change reaches it.

It has the real vocabulary size and special-token layout of an
English-only model (51864 entries: end of text at 50256, start of
transcript at 50257, the timestamps <|0.00|> to <|30.00|> from 50363),
made-up token texts (every single byte, then invented word pieces with and
without a leading space) and random weights with the real tensor names and
shapes, so loading, the encoder and every decoder step cost what they cost
for a real model of that size.

A model of purely random weights makes whisper.cpp fall back through every
temperature and creep through the audio 20 ms at a time, which takes
minutes. So the decoder's own layers write nothing into its residual stream
and the positional embedding steers each decoder position towards one token
of a fixed script: <|0.00|>, a few words, a timestamp pair, a few words ...,
<|30.00|>, end of text. Every decode thus ends properly and yields timed
segments of nonsense words, among them words spread over several tokens and
one character split across two tokens, whatever the audio says.

Usage: whisper_model.py OUTPUT --seed N

Only the Python standard library is used.
"""

import argparse
import math
import random
import struct
import sys

GGML_FILE_MAGIC = 0x67676D6C  # "ggml"
FTYPE_MOSTLY_F16 = 1
TYPE_F32 = 0
TYPE_F16 = 1

N_VOCAB = 51864  # English-only models
N_TEXT_TOKENS = 50256  # ids below end of text; the loader names the rest
TOKEN_EOT = 50256
TOKEN_BEG = 50363  # <|0.00|>; timestamp k (k × 20 ms) is TOKEN_BEG + k

SIZES = {
    # n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer,
    # n_text_ctx, n_text_state, n_text_head, n_text_layer, n_mels
    "base": (1500, 512, 8, 6, 448, 512, 8, 6, 80),
}

SAMPLE_RATE = 16000
N_FFT = 400

# Segment boundaries of the script in timestamp steps of 20 ms: 0.8 s
# segments up to 4 s, then 2 s segments up to 30 s.
BOUNDARIES = [40 * k for k in range(6)] + [200 + 100 * k for k in range(1, 14)]
SHORT_WORDS = 4
LONG_WORDS = 7
# How strongly a position's embedding points at its script token, relative
# to the token embedding of the previous token.
SCRIPT_GAIN = 4.0
TOKEN_EMBEDDING_STD = 0.5


def mel_filters(n_mels):
    """Triangular filters on the Slaney mel scale, as Whisper's front end uses."""
    n_bins = N_FFT // 2 + 1

    def hz_to_mel(f):
        f_sp = 200.0 / 3
        if f >= 1000.0:
            return 1000.0 / f_sp + math.log(f / 1000.0) / (math.log(6.4) / 27.0)
        return f / f_sp

    def mel_to_hz(m):
        f_sp = 200.0 / 3
        if m >= 1000.0 / f_sp:
            return 1000.0 * math.exp((math.log(6.4) / 27.0) * (m - 1000.0 / f_sp))
        return f_sp * m

    top = hz_to_mel(SAMPLE_RATE / 2)
    points = [mel_to_hz(top * i / (n_mels + 1)) for i in range(n_mels + 2)]
    bins = [SAMPLE_RATE * k / N_FFT for k in range(n_bins)]
    out = []
    for m in range(n_mels):
        lo, mid, hi = points[m], points[m + 1], points[m + 2]
        norm = 2.0 / (hi - lo)
        for f in bins:
            rise = (f - lo) / (mid - lo)
            fall = (hi - f) / (hi - mid)
            out.append(max(0.0, min(rise, fall)) * norm)
    return n_mels, n_bins, out


def vocabulary(rng):
    """Every byte, then unique invented word pieces up to end of text."""
    tokens = [bytes([b]) for b in range(256)]
    seen = set(tokens)
    consonants = "bcdfghjklmnprstvwz"
    vowels = "aeiou"
    while len(tokens) < N_TEXT_TOKENS:
        word = "".join(rng.choice(consonants) + rng.choice(vowels) for _ in range(rng.randint(1, 3)))
        if rng.random() < 0.3:
            word += rng.choice(consonants)
        if rng.random() < 0.6:
            word = " " + word
        token = word.encode()
        if token not in seen:
            seen.add(token)
            tokens.append(token)
    return tokens


def script(tokens, rng):
    """The token each decoder position should emit next, position 0 first."""
    spaced = [i for i, t in enumerate(tokens) if t.startswith(b" ") and i >= 256]
    joined = [i for i, t in enumerate(tokens) if not t.startswith(b" ") and i >= 256]
    rng.shuffle(spaced)
    rng.shuffle(joined)
    out = [TOKEN_BEG]
    for n, (start, end) in enumerate(zip(BOUNDARIES, BOUNDARIES[1:])):
        count = SHORT_WORDS if start < BOUNDARIES[5] else LONG_WORDS
        words = []
        for k in range(count):
            # Every third word continues the one before it without a space.
            words.append(joined.pop() if k % 3 == 2 else spaced.pop())
        if n == 1:
            # A character split across two tokens: " caf", 0xC3, 0xA9 ("é").
            words[1:1] = [tokens.index(b" caf") if b" caf" in tokens else spaced.pop(), 0xC3, 0xA9]
        out.extend(words)
        out.append(TOKEN_BEG + end)
        if end != BOUNDARIES[-1]:
            out.append(TOKEN_BEG + end)
    out.append(TOKEN_EOT)
    return out


class Weights:
    """Random values read in turn from one periodic sequence per scale.

    Drawing 150 MB of normals one by one is too slow, so every tensor is the
    next stretch of a sequence of POOL values that repeats. POOL is prime,
    so rows of any width up to POOL rows apart never coincide: each token
    embedding differs from every other.
    """

    POOL = 65537

    def __init__(self, rng):
        self.normals = [rng.gauss(0.0, 1.0) for _ in range(self.POOL)]
        self.pools = {}
        self.cursor = 0

    def pool(self, kind, scale):
        key = (kind, scale)
        if key not in self.pools:
            code = "e" if kind == TYPE_F16 else "f"
            self.pools[key] = struct.pack("<%d%s" % (self.POOL, code), *(v * scale for v in self.normals))
        return self.pools[key]

    def random(self, count, kind, scale):
        pool = self.pool(kind, scale)
        width = 2 if kind == TYPE_F16 else 4
        parts = []
        while count > 0:
            take = min(count, self.POOL - self.cursor)
            parts.append(pool[self.cursor * width:(self.cursor + take) * width])
            self.cursor = (self.cursor + take) % self.POOL
            count -= take
        return b"".join(parts)


def constant(count, kind, value):
    return struct.pack("<%s" % ("e" if kind == TYPE_F16 else "f"), value) * count


def tensors(dims):
    """(name, ne, type, init) in whisper.cpp's order; ne is innermost first."""
    n_audio_ctx, a_state, _, a_layers, n_text_ctx, t_state, _, t_layers, n_mels = dims
    out = []

    def linear(prefix, n_in, n_out, bias=True, silent=False):
        init = ("const", 0.0) if silent else ("normal", 1.0 / math.sqrt(n_in))
        out.append((prefix + ".weight", [n_in, n_out], TYPE_F16, init))
        if bias:
            out.append((prefix + ".bias", [n_out], TYPE_F32, ("const", 0.0) if silent else ("normal", 0.02)))

    def norm(prefix, width):
        out.append((prefix + ".weight", [width], TYPE_F32, ("const", 1.0)))
        out.append((prefix + ".bias", [width], TYPE_F32, ("const", 0.0)))

    def block(prefix, width, decoder):
        # The decoder's blocks compute as usual but add nothing to the
        # residual stream, so the script decides every token.
        norm(prefix + ".mlp_ln", width)
        linear(prefix + ".mlp.0", width, 4 * width)
        linear(prefix + ".mlp.2", 4 * width, width, silent=decoder)
        norm(prefix + ".attn_ln", width)
        linear(prefix + ".attn.query", width, width)
        linear(prefix + ".attn.key", width, width, bias=False)
        linear(prefix + ".attn.value", width, width)
        linear(prefix + ".attn.out", width, width, silent=decoder)
        if decoder:
            norm(prefix + ".cross_attn_ln", width)
            linear(prefix + ".cross_attn.query", width, width)
            linear(prefix + ".cross_attn.key", width, width, bias=False)
            linear(prefix + ".cross_attn.value", width, width)
            linear(prefix + ".cross_attn.out", width, width, silent=True)

    out.append(("encoder.positional_embedding", [a_state, n_audio_ctx], TYPE_F32, ("normal", 0.1)))
    out.append(("encoder.conv1.weight", [3, n_mels, a_state], TYPE_F16, ("normal", 1.0 / math.sqrt(3 * n_mels))))
    out.append(("encoder.conv1.bias", [1, a_state], TYPE_F32, ("normal", 0.02)))
    out.append(("encoder.conv2.weight", [3, a_state, a_state], TYPE_F16, ("normal", 1.0 / math.sqrt(3 * a_state))))
    out.append(("encoder.conv2.bias", [1, a_state], TYPE_F32, ("normal", 0.02)))
    norm("encoder.ln_post", a_state)
    for i in range(a_layers):
        block("encoder.blocks.%d" % i, a_state, decoder=False)

    out.append(("decoder.positional_embedding", [t_state, n_text_ctx], TYPE_F32, ("script", SCRIPT_GAIN)))
    out.append(("decoder.token_embedding.weight", [t_state, N_VOCAB], TYPE_F16, ("normal", TOKEN_EMBEDDING_STD)))
    norm("decoder.ln", t_state)
    for i in range(t_layers):
        block("decoder.blocks.%d" % i, t_state, decoder=True)
    return out


def write_model(path, size, seed):
    rng = random.Random(seed)
    dims = SIZES[size]
    n_text_ctx, t_state = dims[4], dims[5]
    weights = Weights(rng)
    tokens = vocabulary(rng)
    steps = script(tokens, rng)

    data = {}
    for name, ne, kind, (init, value) in tensors(dims):
        count = 1
        for n in ne:
            count *= n
        if init == "const":
            data[name] = constant(count, kind, value)
        elif init == "normal":
            data[name] = weights.random(count, kind, value)

    # Each decoder position points at the embedding of its script token;
    # positions past the script point at end of text.
    embedding = data["decoder.token_embedding.weight"]
    rows = []
    for position in range(n_text_ctx):
        token = steps[position] if position < len(steps) else TOKEN_EOT
        row = struct.unpack_from("<%de" % t_state, embedding, token * t_state * 2)
        rows.append(struct.pack("<%df" % t_state, *(SCRIPT_GAIN * v for v in row)))
    data["decoder.positional_embedding"] = b"".join(rows)

    with open(path, "wb") as out:
        out.write(struct.pack("<I", GGML_FILE_MAGIC))
        out.write(struct.pack("<11i", N_VOCAB, *dims, FTYPE_MOSTLY_F16))
        n_mel, n_fft, filters = mel_filters(dims[-1])
        out.write(struct.pack("<ii", n_mel, n_fft))
        out.write(struct.pack("<%df" % len(filters), *filters))
        out.write(struct.pack("<i", len(tokens)))
        for token in tokens:
            out.write(struct.pack("<I", len(token)))
            out.write(token)
        for name, ne, kind, _ in tensors(dims):
            encoded = name.encode()
            out.write(struct.pack("<iii", len(ne), len(encoded), kind))
            out.write(struct.pack("<%di" % len(ne), *ne))
            out.write(encoded)
            out.write(data[name])


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("output")
    parser.add_argument("--seed", type=int, required=True)
    args = parser.parse_args(argv)
    write_model(args.output, "base", args.seed)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
