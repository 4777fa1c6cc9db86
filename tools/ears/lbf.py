"""Packed regression-tree cascade files (".lbf"): the model, the writer, the
reader and a reference evaluator that computes leaves and displacements the
way the library's runtime does (integer offsets with arithmetic shifts,
clamped pixel reads, mirrored column offsets, the quantised first layer as
the runtime dequantises it, float32 arithmetic in the same order).

Layout written (little-endian, no padding):
  uint8 bits, int32 landmarkCount, int32 stageCount, int32 numLayers (1)
  per landmark: int32 group, int32 index, int32 hasTrees, float32 meanX, meanY,
    then when it has trees: int32 stageCount and per stage an ensemble:
    int32 reserved (0), int32 numOfTrees, float32 scale, and per tree
    int32 leafValueCount (0), int32 depth, int32 x 2^depth packed splits
    (no thresholds: every threshold is 0)
  per stage one predictor of one layer: int32 inputs, int32 outputs, then
    with bits >= 1 per output row a float32 codebook of 2^bits entries and
    ceil(bits x inputs / 8) bytes of codes (first code in the lowest bits),
    with bits == 0 the float32 weights, input k's weight for output i at
    k x outputs + i.
"""

import os
import struct
import sys

import numpy as np

# The feature-point table (group sizes, the library's mirror table) is the
# data pack's.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "datapack"))
import feature_points  # noqa: E402
from feature_points import GROUP_SIZES, mirror_index  # noqa: E402


def parse_name(name):
    group, index = feature_points.parse_name(name)
    if not (0 <= group < len(GROUP_SIZES) and 1 <= index <= GROUP_SIZES[group]):
        raise ValueError("not a feature point: %s" % name)
    return group, index


def mirror_permutation(names):
    """perm[k] = position in `names` of the mirror point of names[k]; every
    entry needs its mirror point in the list."""
    position = {parse_name(n): k for k, n in enumerate(names)}
    perm = []
    for n in names:
        g, i = parse_name(n)
        m = mirror_index(g, i)
        if m < 0 or (g, m) not in position:
            raise ValueError("landmark %s has no mirror point in the list" % n)
        perm.append(position[(g, m)])
    return perm


def pack_split(r1, c1, r2, c2):
    """Four offsets in 1/256 of the landmark's size, least significant first."""
    value = (r1 & 0xFF) | (c1 & 0xFF) << 8 | (r2 & 0xFF) << 16 | (c2 & 0xFF) << 24
    return value - (1 << 32) if value >= 1 << 31 else value


class Cascade:
    """A trained cascade.

    names: landmark names ("10.1"); means: (L, 2) meanX, meanY;
    has_trees: (L,) bool; scales: (S,) stage size multipliers;
    depth: tree depth; offsets: per stage an int8 array (L, T, 2^depth, 4) of
    (row1, col1, row2, col2) per node (the last node unused; rows of
    landmarks without trees ignored);
    bits: width of the first layer's codes (0: float weights);
    predictors: per stage a dict with "weights" (inputs, 2L) float32 when
    bits == 0, else "codebooks" (2L, 2^bits) float32 and "codes"
    (2L, inputs) int.
    """

    def __init__(self, names, means, has_trees, scales, depth, offsets, bits, predictors):
        self.names = list(names)
        self.means = np.asarray(means, dtype=np.float32)
        self.has_trees = np.asarray(has_trees, dtype=bool)
        self.scales = np.asarray(scales, dtype=np.float32)
        self.depth = int(depth)
        self.offsets = [np.asarray(o, dtype=np.int8) for o in offsets]
        self.bits = int(bits)
        self.predictors = predictors

    @property
    def landmark_count(self):
        return len(self.names)

    @property
    def stage_count(self):
        return len(self.scales)

    @property
    def trees_per_landmark(self):
        return self.offsets[0].shape[1]

    def feature_count(self):
        return int(self.has_trees.sum()) * self.trees_per_landmark * (1 << self.depth)


# --- quantisation of the first layer --------------------------------------

def _f32(x):
    return np.float32(x)


def row_scale(codebook):
    """The runtime's per-row scale: trunc(127 / largest |codebook value|) in
    float32, 1 for an all-zero row."""
    largest = _f32(np.max(np.abs(np.asarray(codebook, dtype=np.float32))))
    if largest == 0:
        return _f32(1.0)
    return _f32(np.trunc(_f32(127.0) / largest))


def quantize_row(weights, bits):
    """Codebook and codes of one output row, chosen so that the runtime's
    bytes (int)(value x scale) reproduce the weights as closely as the row's
    scale allows.  Returns (codebook, codes)."""
    w = np.asarray(weights, dtype=np.float32)
    size = 1 << bits
    largest = _f32(np.max(np.abs(w))) if w.size else _f32(0.0)
    # The runtime refuses a row whose scale 127 / largest is not finite:
    # weights that small are stored as 0.
    if largest < 1e-30:
        return np.zeros(size, np.float32), np.zeros(w.size, np.int64)
    scale = _f32(np.trunc(_f32(127.0) / largest))
    if scale < 1:
        raise ValueError("a weight beyond 127 cannot be quantised")
    top = int(_f32(largest * scale))
    # Byte levels the row can use; with fewer codes than levels, an even
    # selection of them.
    if 2 * top + 1 <= size:
        levels = np.arange(-top, top + 1)
    else:
        levels = np.unique(np.round(np.linspace(-top, top, size)).astype(np.int64))
    # A level l is stored as (l + 1/2 sign l) / scale, whose truncated
    # product with the scale is l; the two outer levels are stored as
    # +-largest so that the row's scale comes out as computed here.
    values = ((levels + 0.5 * np.sign(levels)) / np.float64(scale)).astype(np.float32)
    values[levels == top] = largest
    values[levels == -top] = -largest
    codebook = np.zeros(size, np.float32)
    codebook[:len(values)] = values
    target = w.astype(np.float64) * np.float64(scale)
    codes = np.abs(target[:, None] - levels[None, :]).argmin(axis=1)
    return codebook, codes


def dequantized_bytes(codebook, codes):
    """The runtime's (bytes, scale) of one quantised row."""
    scale = row_scale(codebook)
    values = np.asarray(codebook, dtype=np.float32)[np.asarray(codes)]
    products = (values * scale).astype(np.float32)
    return np.trunc(products).astype(np.int32), scale


def quantize_layer(weights, bits):
    """weights (inputs, outputs) -> predictor dict for the writer."""
    inputs, outputs = weights.shape
    codebooks = np.zeros((outputs, 1 << bits), np.float32)
    codes = np.zeros((outputs, inputs), np.int64)
    for i in range(outputs):
        codebooks[i], codes[i] = quantize_row(weights[:, i], bits)
    return {"codebooks": codebooks, "codes": codes}


def layer_as_runtime(predictor, bits):
    """(bytes (inputs, outputs) int32, scales (outputs,) float32) for a
    quantised layer, or (weights float32, None) for a float layer."""
    if bits == 0:
        return np.asarray(predictor["weights"], np.float32), None
    codebooks, codes = predictor["codebooks"], predictor["codes"]
    outputs, inputs = codes.shape
    table = np.zeros((inputs, outputs), np.int32)
    scales = np.zeros(outputs, np.float32)
    for i in range(outputs):
        table[:, i], scales[i] = dequantized_bytes(codebooks[i], codes[i])
    return table, scales


def apply_layer(layer, active):
    """Displacements of the runtime's first (and only) layer for active
    features (N, F) int indices -> (N, outputs) float32."""
    table, scales = layer
    if scales is None:
        out = np.zeros((active.shape[0], table.shape[1]), np.float32)
        for f in range(active.shape[1]):
            out = (out + table[active[:, f]]).astype(np.float32)
        return out
    acc = table[active].sum(axis=1, dtype=np.int64).astype(np.float32)
    # out = acc / scale + bias, the bias of a single layer being 0.
    return (acc / scales[None, :] + np.float32(0.0)).astype(np.float32)


# --- writer and reader ----------------------------------------------------

def _pack_codes(codes, bits):
    codes = np.asarray(codes, dtype=np.uint64)
    bitmat = ((codes[:, None] >> np.arange(bits, dtype=np.uint64)) & np.uint64(1)).astype(np.uint8)
    return np.packbits(bitmat.ravel(), bitorder="little").tobytes()


def write(path, cascade):
    c = cascade
    L, S = c.landmark_count, c.stage_count
    out = bytearray()
    out += struct.pack("<Biii", c.bits, L, S, 1)
    nodes = 1 << c.depth
    for j, name in enumerate(c.names):
        g, i = parse_name(name)
        out += struct.pack("<iiiff", g, i, int(c.has_trees[j]), float(c.means[j, 0]), float(c.means[j, 1]))
        if not c.has_trees[j]:
            continue
        out += struct.pack("<i", S)
        for s in range(S):
            trees = c.offsets[s][j]
            out += struct.pack("<iif", 0, trees.shape[0], float(c.scales[s]))
            for t in range(trees.shape[0]):
                out += struct.pack("<ii", 0, c.depth)
                for n in range(nodes):
                    out += struct.pack("<i", pack_split(*[int(v) for v in trees[t, n]]))
    inputs = c.feature_count()
    for s in range(S):
        p = c.predictors[s]
        out += struct.pack("<ii", inputs, 2 * L)
        if c.bits == 0:
            out += np.asarray(p["weights"], "<f4").tobytes()
            continue
        for i in range(2 * L):
            out += np.asarray(p["codebooks"][i], "<f4").tobytes()
            out += _pack_codes(p["codes"][i], c.bits)
    with open(path, "wb") as f:
        f.write(bytes(out))


class _Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, fmt):
        values = struct.unpack_from("<" + fmt, self.data, self.pos)
        self.pos += struct.calcsize("<" + fmt)
        return values


def read(path):
    """Reads what `write` writes (one layer per predictor, no thresholds)."""
    with open(path, "rb") as f:
        r = _Reader(f.read())
    bits, L, S, layers = r.take("Biii")
    if layers != 1:
        raise ValueError("only single-layer predictors are read here")
    names, means, has_trees = [], np.zeros((L, 2), np.float32), np.zeros(L, bool)
    offsets, scales, depth, trees_per = None, np.zeros(S, np.float32), None, None
    per_landmark = {}
    for j in range(L):
        g, i, has, mx, my = r.take("iiiff")
        names.append("%d.%d" % (g, i))
        means[j] = (mx, my)
        has_trees[j] = has != 0
        if not has:
            continue
        (stages,) = r.take("i")
        if stages != S:
            raise ValueError("cascade stage count differs from the header")
        stage_offsets = []
        for s in range(S):
            _, count, scale = r.take("iif")
            scales[s] = scale
            tree_offsets = []
            for _t in range(count):
                _, d = r.take("ii")
                depth = d
                splits = r.take("%di" % (1 << d))
                tree_offsets.append([[(v >> (8 * b) & 0xFF) - (256 if (v >> (8 * b) & 0xFF) >= 128 else 0)
                                      for b in range(4)] for v in [x & 0xFFFFFFFF for x in splits]])
            stage_offsets.append(tree_offsets)
            trees_per = count
        per_landmark[j] = stage_offsets
    nodes = 1 << depth
    offsets = [np.zeros((L, trees_per, nodes, 4), np.int8) for _ in range(S)]
    for j, stage_offsets in per_landmark.items():
        for s in range(S):
            offsets[s][j] = np.asarray(stage_offsets[s], np.int8)
    predictors = []
    for s in range(S):
        inputs, outputs = r.take("ii")
        if bits == 0:
            w = np.asarray(r.take("%df" % (inputs * outputs)), np.float32).reshape(inputs, outputs)
            predictors.append({"weights": w})
            continue
        codebooks = np.zeros((outputs, 1 << bits), np.float32)
        codes = np.zeros((outputs, inputs), np.int64)
        nbytes = (bits * inputs + 7) // 8
        for i in range(outputs):
            codebooks[i] = r.take("%df" % (1 << bits))
            raw = np.frombuffer(r.data, np.uint8, nbytes, r.pos)
            r.pos += nbytes
            bitvec = np.unpackbits(raw, bitorder="little")[:bits * inputs].reshape(inputs, bits)
            codes[i] = (bitvec.astype(np.int64) << np.arange(bits)).sum(axis=1)
        predictors.append({"codebooks": codebooks, "codes": codes})
    if r.pos != len(r.data):
        raise ValueError("trailing bytes after the last predictor")
    return Cascade(names, means, has_trees, scales, depth, offsets, bits, predictors)


# --- reference evaluation -------------------------------------------------

_COORD_LIMIT = np.float32(16777216.0)
_SIZE_LIMIT = np.float32(1048576.0)


def _to_int(values, limit):
    v = np.asarray(values, dtype=np.float32)
    v = np.where(np.isnan(v), np.float32(0), np.clip(v, -limit, limit))
    return np.trunc(v).astype(np.int64)


def _shift(offset, size):
    """(offset x size) >> 8, rounding towards minus infinity."""
    return np.floor_divide(offset.astype(np.int64) * size, 256)


def pixel_differences(stack, k, r, c, s, direction, offsets):
    """The runtime's split feature: pixel (r + o0 s >> 8, c + d o1 s >> 8)
    minus pixel (r + o2 s >> 8, c + d o3 s >> 8) of image k of the (N, H, W)
    stack, reads clamped to the image.  k, r, c, s (integer sizes), direction
    (+-1) and offsets (..., 4) broadcast against each other."""
    h, w = stack.shape[1:]
    o = np.asarray(offsets).astype(np.int64)
    r1 = np.clip(r + _shift(o[..., 0], s), 0, h - 1)
    c1 = np.clip(c + _shift(o[..., 1] * direction, s), 0, w - 1)
    r2 = np.clip(r + _shift(o[..., 2], s), 0, h - 1)
    c2 = np.clip(c + _shift(o[..., 3] * direction, s), 0, w - 1)
    return stack[k, r1, c1].astype(np.int16) - stack[k, r2, c2].astype(np.int16)


def tree_leaves(image, offsets, rows, cols, size, direction=1):
    """Leaves of trees at landmarks.

    image: (H, W) uint8; offsets: (N, T, 2^depth, 4) int8 per sample
    (broadcastable); rows, cols: (N,) float32; size: (N,) float32 (the
    stage's scaled size); direction: -1 (mirrored) or 1, or one per sample.
    Returns (N, T) leaves.  `image` may also be a
    list of N images of different sizes, or an (N, H, W) array of N
    images of one size.
    """
    rows = np.asarray(rows, np.float32)
    n = rows.shape[0]
    r = _to_int(rows, _COORD_LIMIT)
    c = _to_int(cols, _COORD_LIMIT)
    s = np.maximum(0, _to_int(size, _SIZE_LIMIT))
    offsets = np.broadcast_to(offsets, (n,) + offsets.shape[-3:])
    trees, nodes = offsets.shape[1], offsets.shape[2]
    depth = nodes.bit_length() - 1
    node = np.zeros((n, trees), np.int64)
    stack = image if isinstance(image, np.ndarray) and image.ndim == 3 else None
    images = image if isinstance(image, list) else [image] * n
    idx = np.arange(n)[:, None]
    for _level in range(depth):
        o = offsets[idx, np.arange(trees)[None, :], node]  # (n, T, 4)
        rr, cc, ss = r[:, None], c[:, None], s[:, None]
        dd = np.reshape(np.asarray(direction, np.int64), (-1, 1)) if np.ndim(direction) else direction
        r1 = rr + _shift(o[..., 0], ss)
        c1 = cc + _shift(o[..., 1].astype(np.int64) * dd, ss)
        r2 = rr + _shift(o[..., 2], ss)
        c2 = cc + _shift(o[..., 3].astype(np.int64) * dd, ss)
        if stack is not None:
            feature = pixel_differences(stack, idx, rr, cc, ss, dd, o)
            node = np.where(feature > 0, 2 * node + 2, 2 * node + 1)
            continue
        feature = np.zeros((n, trees), np.int64)
        for k in range(n):
            img = images[k]
            h, w = img.shape
            a = img[np.clip(r1[k], 0, h - 1), np.clip(c1[k], 0, w - 1)].astype(np.int64)
            b = img[np.clip(r2[k], 0, h - 1), np.clip(c2[k], 0, w - 1)].astype(np.int64)
            feature[k] = a - b
        node = np.where(feature > 0, 2 * node + 2, 2 * node + 1)
    return node - (nodes - 1)


def stage_features(cascade, stage, image, rows, cols, size, mirrored=False):
    """The runtime's sparse feature indices of one stage for one image:
    (leaves (T_total,), features (T_total,), scaled size)."""
    c = cascade
    z = np.float32(np.float32(size) * c.scales[stage])
    direction = -1 if mirrored else 1
    leaves_per_tree = 1 << c.depth
    leaves, features = [], []
    g = 0
    for j in range(c.landmark_count):
        if not c.has_trees[j]:
            continue
        o = c.offsets[stage][j][None]
        leaf = tree_leaves(image, o, np.float32([rows[j]]), np.float32([cols[j]]), np.float32([z]), direction)[0]
        t = np.arange(leaf.shape[0])
        leaves.append(leaf)
        features.append(g + t * leaves_per_tree + leaf)
        g += leaf.shape[0] * leaves_per_tree
    return np.concatenate(leaves), np.concatenate(features), z


def evaluate(cascade, image, rows, cols, size, mirrored=False):
    """Runs the stage loop as the runtime does.  Returns (rows, cols) after
    the last stage and per stage (leaves, displacements d of 2L values)."""
    rows = np.array(rows, np.float32)
    cols = np.array(cols, np.float32)
    direction = np.float32(-1.0 if mirrored else 1.0)
    trace = []
    layers = [layer_as_runtime(p, cascade.bits) for p in cascade.predictors]
    for s in range(cascade.stage_count):
        leaves, features, z = stage_features(cascade, s, image, rows, cols, size, mirrored)
        d = apply_layer(layers[s], features[None, :])[0]
        for j in range(cascade.landmark_count):
            rows[j] = np.float32(rows[j] + np.float32(d[2 * j] * z))
            cols[j] = np.float32(cols[j] + np.float32(np.float32(d[2 * j + 1] * direction) * z))
        trace.append((leaves, d))
    return rows, cols, trace
