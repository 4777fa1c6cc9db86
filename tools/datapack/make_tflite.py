#!/usr/bin/python3
"""Converts an adapted ONNX network of the pack into the TF_CPU backend's
operator list ("program"), the payload of a ".tflite" model file.

    convert(model) -> bytes
    make_tflite.py IN.onnx OUT.program

The format is described in docs/tflite-model-format.md. In short: a list of
tensors (shape, where they live, optional constant data) and a list of
operators in three consecutive sections:

  pre   host operators on the network's input (plain C++ in the plug-in),
  body  XNNPACK operators on channel-last (NHWC) tensors,
  tail  host operators on the body's results.

Host tensors keep ONNX's element order; body tensors are channel-last. The
converter inserts the layout changes at the section boundaries (a transpose
to channel-last that an output would undo vanishes), folds a 1x1 convolution
that spreads one grey channel over three into the convolution after it, and
fuses a Relu into the convolution or addition before it.
"""

import os
import struct
import sys

import numpy as np
import onnx
from onnx import numpy_helper, shape_inference

MAGIC = b"ORVXXNNP"
VERSION = 1
ALIGN = 64
NONE = 0xFFFFFFFF
MAX_RANK = 4

HOST, BODY = 0, 1

# Operator kinds (docs/tflite-model-format.md).
CONV, DWCONV, ADD2, MUL2, MAXPOOL, PRELU, SIGMOID, CLAMP, PAD, RESIZE = range(1, 11)
(TO_NHWC, TO_HOST, MATMUL, TRANSPOSE, RESHAPE, SLICE, CONCAT, ADD, SUB, MUL, DIV, MAX, MIN,
 LOG, SQRT, HSIGMOID, RELU, EXP, GEMM) = range(20, 39)

BODY_OPS = {"Conv", "Relu", "PRelu", "Add", "Mul", "MaxPool", "Pad", "Resize", "Sigmoid"}
HOST_BINARY = {"Add": ADD, "Sub": SUB, "Mul": MUL, "Div": DIV, "Max": MAX, "Min": MIN}
HOST_UNARY = {"Log": LOG, "Sqrt": SQRT, "Sigmoid": HSIGMOID, "Relu": RELU, "Exp": EXP}
INF = float("inf")


class ConversionError(Exception):
    pass


def attributes(node):
    return {a.name: onnx.helper.get_attribute_value(a) for a in node.attribute}


class Converter:
    def __init__(self, model):
        model = shape_inference.infer_shapes(model)
        graph = model.graph
        if len(graph.input) != 1 or len(graph.output) != 1:
            raise ConversionError("the network must have one input and one output")
        self.constants = {i.name: numpy_helper.to_array(i).astype(np.float32)
                          if i.data_type == onnx.TensorProto.FLOAT else numpy_helper.to_array(i)
                          for i in graph.initializer}
        for node in graph.node:
            if node.op_type == "Constant":
                self.constants[node.output[0]] = numpy_helper.to_array(attributes(node)["value"])
        self.shapes = {}
        for value in list(graph.value_info) + list(graph.input) + list(graph.output):
            self.shapes[value.name] = [d.dim_value for d in value.type.tensor_type.shape.dim]
        for name, array in self.constants.items():
            self.shapes[name] = list(array.shape)
        self.nodes = [n for n in graph.node if n.op_type != "Constant"]
        self.input_name = graph.input[0].name
        self.output_name = graph.output[0].name
        self.consumers = {}
        for node in self.nodes:
            for name in node.input:
                self.consumers.setdefault(name, []).append(node)

        self.tensors = []        # [place, dims, data or None]
        self.ops = []            # (section, kind, inputs, outputs, ints, floats)
        self.ids = {}            # (onnx name, place) -> tensor id
        self.place = {}          # onnx name -> place of the value a node produced
        self.limits = {}         # onnx name -> output clamp fused into its producer
        self.aliases = {}        # onnx name of a fused Relu's output -> its input
        self.weights = {}        # (initializer names, use) -> body constant id

    # -- tensors -------------------------------------------------------------

    def weight(self, key, dims, data):
        """A body constant; nodes that share an initializer (the same weights
        run on two inputs) share its tensor."""
        if key not in self.weights:
            self.weights[key] = self.add_tensor(BODY, dims, data)
        return self.weights[key]

    def add_tensor(self, place, dims, data=None):
        dims = [int(d) for d in dims]
        if len(dims) > MAX_RANK or any(d < 1 for d in dims):
            raise ConversionError("unsupported tensor shape %s" % dims)
        self.tensors.append([place, dims, None if data is None else np.ascontiguousarray(data, np.float32)])
        return len(self.tensors) - 1

    def shape(self, name):
        name = self.aliases.get(name, name)
        if name not in self.shapes or any(d <= 0 for d in self.shapes[name]):
            raise ConversionError("no static shape for %s" % name)
        return self.shapes[name]

    def constant(self, name):
        return self.constants.get(name)

    def host(self, name, section):
        """Id of the value as a host tensor (a layout change appended when
        the value lives in the body)."""
        name = self.aliases.get(name, name)
        if (name, HOST) in self.ids:
            return self.ids[(name, HOST)]
        if name in self.constants:
            tid = self.add_tensor(HOST, self.constants[name].shape or [1], self.constants[name])
        elif self.place.get(name) == BODY:
            body = self.ids[(name, BODY)]
            tid = self.add_tensor(HOST, self.shape(name))
            self.ops.append((section, TO_HOST, [body], [tid], [0], []))
        else:
            raise ConversionError("%s is used before it is made" % name)
        self.ids[(name, HOST)] = tid
        return tid

    def body(self, name):
        """Id of a 4-D value as a body tensor (channel-last)."""
        name = self.aliases.get(name, name)
        if (name, BODY) in self.ids:
            return self.ids[(name, BODY)]
        dims = self.shape(name)
        if len(dims) != 4:
            raise ConversionError("%s is not 4-D" % name)
        host = self.host(name, "pre")
        tid = self.add_tensor(BODY, nhwc(dims))
        self.ops.append(("pre", TO_NHWC, [host], [tid], [], []))
        self.ids[(name, BODY)] = tid
        return tid

    def new_body(self, name):
        tid = self.add_tensor(BODY, nhwc(self.shape(name)))
        self.ids[(name, BODY)] = tid
        self.place[name] = BODY
        return tid

    def new_host(self, name, dims=None):
        tid = self.add_tensor(HOST, dims if dims is not None else self.shape(name))
        self.ids[(name, HOST)] = tid
        self.place[name] = HOST
        return tid

    # -- classification ------------------------------------------------------

    def is_body(self, node):
        if node.op_type not in BODY_OPS:
            return False
        data = [i for i in node.input[:1 if node.op_type in ("Conv", "PRelu", "Pad", "Resize") else 2]]
        for name in data:
            name = self.aliases.get(name, name)
            if name in self.constants or len(self.shapes.get(name, [])) != 4:
                return False
            if self.place.get(name) == HOST and name != self.input_name and self.section_of.get(name) == "tail":
                return False
        if node.op_type == "Pad":
            a = attributes(node)
            if a.get("mode", b"constant") not in (b"constant", "constant") or self.constant(node.input[1]) is None:
                return False
        if node.op_type == "Resize":
            a = attributes(node)
            if (a.get("mode") not in (b"linear", "linear")
                    or a.get("coordinate_transformation_mode") not in (b"half_pixel", "half_pixel")):
                return False
        if node.op_type == "Conv":
            if self.constant(node.input[1]) is None or (len(node.input) > 2 and self.constant(node.input[2]) is None):
                return False
        if node.op_type == "PRelu" and self.constant(node.input[1]) is None:
            return False
        return True

    # -- conversion ----------------------------------------------------------

    def convert(self):
        self.section_of = {self.input_name: "pre"}
        shape = self.shape(self.input_name)
        if len(shape) != 4 or shape[0] != 1:
            raise ConversionError("the input must be [1, C, H, W]")
        self.input_id = self.new_host(self.input_name)
        self.fold_grey_spread()
        self.fuse_relus()
        for node in self.nodes:
            if node.output[0] in self.aliases:
                continue
            if self.is_body(node):
                self.convert_body(node)
                for out in node.output:
                    self.section_of[out] = "body"
            else:
                section = self.host_section(node)
                self.convert_host(node, section)
                for out in node.output:
                    self.section_of[out] = section
        self.output_id = self.host(self.output_name, "tail")
        order = {"pre": 0, "body": 1, "tail": 2}
        self.ops.sort(key=lambda op: order[op[0]])   # stable: keeps each section's order
        return self.serialise()

    def host_section(self, node):
        for name in node.input:
            name = self.aliases.get(name, name)
            if name in self.constants or name == "":
                continue
            if self.section_of.get(name) in ("body", "tail"):
                return "tail"
        return "pre"

    def fold_grey_spread(self):
        """A 1x1 convolution that makes three channels out of one grey channel
        (scale s, offset t, the same for every channel) folds into the next
        convolution: that convolution then reads the grey channel directly,
        with its weights summed over the three channels. Its zero padding of
        the three channels is grey value -t/s, so that value is padded
        explicitly when t is not 0."""
        self.folds = {}
        skipped = set()
        for node in self.nodes:
            if node.op_type != "Conv":
                continue
            w = self.constant(node.input[1])
            b = self.constant(node.input[2]) if len(node.input) > 2 else np.zeros(w.shape[0], np.float32)
            a = attributes(node)
            if (w is None or b is None or w.shape[1:] != (1, 1, 1) or a.get("group", 1) != 1
                    or any(a.get("pads", [0, 0, 0, 0])) or a.get("strides", [1, 1]) != [1, 1]):
                continue
            users = self.consumers.get(node.output[0], [])
            if len(users) != 1 or users[0].op_type != "Conv" or attributes(users[0]).get("group", 1) != 1:
                continue
            s, t = w.reshape(-1), b.reshape(-1)
            if not (np.all(s == s[0]) and np.all(t == t[0])) or s[0] == 0:
                continue
            self.folds[users[0].output[0]] = (node.input[0], float(s[0]), float(t[0]))
            skipped.add(node.output[0])
        # The spreading convolution goes; its consumer reads the grey input.
        self.nodes = [n for n in self.nodes if n.output[0] not in skipped]

    def fuse_relus(self):
        producers = {}
        for node in self.nodes:
            for out in node.output:
                producers[out] = node
        for node in self.nodes:
            if node.op_type != "Relu":
                continue
            source = producers.get(node.input[0])
            if (source is None or source.op_type not in ("Conv", "Add") or len(self.consumers[node.input[0]]) != 1
                    or node.input[0] == self.output_name):
                continue
            self.limits[source.output[0]] = (0.0, INF)
            self.aliases[node.output[0]] = node.input[0]

    def convert_body(self, node):
        op = node.op_type
        out_name = node.output[0]
        low, high = self.limits.get(out_name, (-INF, INF))
        if op == "Conv":
            self.convert_conv(node, low, high)
        elif op == "Relu":
            self.ops.append(("body", CLAMP, [self.body(node.input[0])], [self.new_body(out_name)], [], [0.0, INF]))
        elif op == "PRelu":
            slope = self.constant(node.input[1]).reshape(-1)
            channels = self.shape(node.input[0])[1]
            if slope.size == 1:
                slope = np.full(channels, slope[0], np.float32)
            if slope.size != channels:
                raise ConversionError("PRelu slope of %d values for %d channels" % (slope.size, channels))
            x = self.body(node.input[0])
            sid = self.weight((node.input[1], "slope"), [channels], slope)
            self.ops.append(("body", PRELU, [x, sid], [self.new_body(out_name)], [], []))
        elif op in ("Add", "Mul"):
            if self.shape(node.input[0]) != self.shape(node.input[1]):
                raise ConversionError("%s of differently shaped tensors" % op)
            a, b = self.body(node.input[0]), self.body(node.input[1])
            self.ops.append(("body", ADD2 if op == "Add" else MUL2, [a, b], [self.new_body(out_name)], [],
                             [low, high]))
        elif op == "MaxPool":
            a = attributes(node)
            kh, kw = a["kernel_shape"]
            sh, sw = a.get("strides", [1, 1])
            top, left, bottom, right = a.get("pads", [0, 0, 0, 0])
            if a.get("ceil_mode", 0) or a.get("dilations", [1, 1]) != [1, 1]:
                raise ConversionError("unsupported MaxPool attributes %s" % a)
            self.ops.append(("body", MAXPOOL, [self.body(node.input[0])], [self.new_body(out_name)],
                             [top, right, bottom, left, kh, kw, sh, sw], [-INF, INF]))
        elif op == "Pad":
            pads = [int(p) for p in self.constant(node.input[1])]
            value = 0.0
            if len(node.input) > 2 and node.input[2]:
                value = float(self.constant(node.input[2]).reshape(-1)[0])
            n0, c0, h0, w0, n1, c1, h1, w1 = pads
            if min(pads) < 0:
                raise ConversionError("negative Pad")
            self.ops.append(("body", PAD, [self.body(node.input[0])], [self.new_body(out_name)],
                             [n0, h0, w0, c0, n1, h1, w1, c1], [value]))
        elif op == "Resize":
            out = self.shape(out_name)
            self.ops.append(("body", RESIZE, [self.body(node.input[0])], [self.new_body(out_name)],
                             [out[2], out[3]], []))
        elif op == "Sigmoid":
            self.ops.append(("body", SIGMOID, [self.body(node.input[0])], [self.new_body(out_name)], [], []))

    def convert_conv(self, node, low, high):
        a = attributes(node)
        w = self.constant(node.input[1]).astype(np.float32)
        b = (self.constant(node.input[2]).astype(np.float32) if len(node.input) > 2 and node.input[2]
             else np.zeros(w.shape[0], np.float32))
        groups = a.get("group", 1)
        kh, kw = w.shape[2], w.shape[3]
        sh, sw = a.get("strides", [1, 1])
        dh, dw = a.get("dilations", [1, 1])
        top, left, bottom, right = a.get("pads", [0, 0, 0, 0])
        if a.get("auto_pad", b"NOTSET") not in (b"NOTSET", "NOTSET"):
            raise ConversionError("Conv with auto_pad")
        key = tuple(node.input[1:])
        source = node.input[0]
        fold = self.folds.get(node.output[0])
        if fold is not None:
            source, s, t = fold
            key = key + ("folded", s, t)
            b = b + t * w.sum(axis=(1, 2, 3))
            w = s * w.sum(axis=1, keepdims=True)
            if t != 0.0:
                grey = self.body(source)
                dims = self.tensors[grey][1]
                padded = self.add_tensor(BODY, [dims[0], dims[1] + top + bottom, dims[2] + left + right, dims[3]])
                self.ops.append(("body", PAD, [grey], [padded], [0, top, left, 0, 0, bottom, right, 0], [-t / s]))
                x = padded
                top = left = bottom = right = 0
            else:
                x = self.body(source)
        else:
            x = self.body(source)
        out = self.new_body(node.output[0])
        channels_in = self.tensors[x][1][3]
        ints = [top, right, bottom, left, kh, kw, sh, sw, dh, dw]
        if groups > 1 and groups == channels_in and w.shape[1] == 1:
            filt = self.weight(key + ("filter",), [1, kh, kw, w.shape[0]], w.transpose(1, 2, 3, 0))
            bias = self.weight(key + ("bias",), [w.shape[0]], b)
            self.ops.append(("body", DWCONV, [x, filt, bias], [out], ints + [w.shape[0] // groups], [low, high]))
        else:
            filt = self.weight(key + ("filter",), [w.shape[0], kh, kw, w.shape[1]], w.transpose(0, 2, 3, 1))
            bias = self.weight(key + ("bias",), [w.shape[0]], b)
            self.ops.append(("body", CONV, [x, filt, bias], [out], ints + [groups], [low, high]))

    def convert_host(self, node, section):
        op = node.op_type
        out_name = node.output[0]
        if op == "Transpose":
            perm = list(attributes(node)["perm"])
            source = self.aliases.get(node.input[0], node.input[0])
            if (perm == [0, 2, 3, 1] and self.place.get(source) == BODY and (source, HOST) not in self.ids):
                # Channel-last already: the body's result is taken as it is.
                tid = self.new_host(out_name)
                self.ops.append((section, TO_HOST, [self.ids[(source, BODY)]], [tid], [1], []))
                return
            self.ops.append((section, TRANSPOSE, [self.host(node.input[0], section)], [self.new_host(out_name)],
                             perm, []))
        elif op == "Reshape":
            self.ops.append((section, RESHAPE, [self.host(node.input[0], section)], [self.new_host(out_name)], [], []))
        elif op == "MatMul":
            if self.constant(node.input[1]) is None or self.constant(node.input[1]).ndim != 2:
                raise ConversionError("MatMul needs a constant 2-D right operand")
            self.ops.append((section, MATMUL, [self.host(node.input[0], section), self.host(node.input[1], section)],
                             [self.new_host(out_name)], [], []))
        elif op == "Slice":
            starts, ends = self.constant(node.input[1]), self.constant(node.input[2])
            axes = self.constant(node.input[3]) if len(node.input) > 3 and node.input[3] else np.array([0])
            steps = self.constant(node.input[4]) if len(node.input) > 4 and node.input[4] else np.array([1])
            if starts is None or ends is None or axes is None or steps is None or starts.size != 1:
                raise ConversionError("Slice needs constant bounds on one axis")
            dims = self.shape(node.input[0])
            axis = int(axes[0]) % len(dims)
            start, end, step = int(starts[0]), int(ends[0]), int(steps[0])
            start = max(0, min(dims[axis], start + dims[axis] if start < 0 else start))
            end = max(0, min(dims[axis], end + dims[axis] if end < 0 else end))
            if step != 1:
                raise ConversionError("Slice with a step")
            self.ops.append((section, SLICE, [self.host(node.input[0], section)], [self.new_host(out_name)],
                             [axis, start, end], []))
        elif op == "Concat":
            rank = len(self.shape(out_name))
            axis = attributes(node)["axis"] % rank
            inputs = [self.host(i, section) for i in node.input]
            self.ops.append((section, CONCAT, inputs, [self.new_host(out_name)], [axis], []))
        elif op in HOST_BINARY:
            a, b = self.host(node.input[0], section), self.host(node.input[1], section)
            if out_name in self.limits:
                # A Relu fused into an addition that runs on the host.
                raw = self.add_tensor(HOST, self.shape(out_name))
                self.ops.append((section, HOST_BINARY[op], [a, b], [raw], [], []))
                self.ops.append((section, RELU, [raw], [self.new_host(out_name)], [], []))
            else:
                self.ops.append((section, HOST_BINARY[op], [a, b], [self.new_host(out_name)], [], []))
        elif op in HOST_UNARY:
            self.ops.append((section, HOST_UNARY[op], [self.host(node.input[0], section)], [self.new_host(out_name)],
                             [], []))
        elif op == "Gemm":
            a = attributes(node)
            inputs = [self.host(i, section) for i in node.input if i]
            self.ops.append((section, GEMM, inputs, [self.new_host(out_name)], [a.get("transA", 0), a.get("transB", 0)],
                             [a.get("alpha", 1.0), a.get("beta", 1.0)]))
        else:
            raise ConversionError("unsupported operator %s" % op)

    # -- output --------------------------------------------------------------

    def serialise(self):
        sections = {"pre": 0, "body": 1, "tail": 2}
        ops = bytearray()
        for section, kind, inputs, outputs, ints, floats in self.ops:
            ops += struct.pack("<8I", kind, sections[section], len(inputs), len(outputs), len(ints), len(floats), 0, 0)
            ops += struct.pack("<%dI" % len(inputs), *inputs)
            ops += struct.pack("<%dI" % len(outputs), *outputs)
            ops += struct.pack("<%di" % len(ints), *[int(i) for i in ints])
            ops += struct.pack("<%df" % len(floats), *[float(f) for f in floats])
        header_size = 48
        table_size = 32 * len(self.tensors)
        weights_start = align(header_size + table_size + len(ops))
        table = bytearray()
        weights = bytearray()
        for place, dims, data in self.tensors:
            offset = NONE
            if data is not None:
                if data.size != int(np.prod(dims)):
                    raise ConversionError("constant of %d values for shape %s" % (data.size, dims))
                weights += b"\0" * (align(len(weights)) - len(weights))
                offset = len(weights)
                weights += data.astype("<f4").tobytes()
            padded = list(dims) + [1] * (MAX_RANK - len(dims))
            table += struct.pack("<BBH4I3I", place, len(dims), 0, *padded, offset, 0, 0)
        header = MAGIC + struct.pack("<10I", VERSION, len(self.tensors), len(self.ops), self.input_id, self.output_id,
                                     header_size + table_size, len(ops), weights_start, len(weights), 0)
        assert len(header) == header_size and len(table) == table_size
        body = header + table + ops
        return bytes(body + b"\0" * (weights_start - len(body)) + weights)


def align(n):
    return (n + ALIGN - 1) // ALIGN * ALIGN


def nhwc(dims):
    n, c, h, w = dims
    return [n, h, w, c]


def convert(model):
    """The program bytes of an ONNX network ([1, C, H, W] float input, one output)."""
    return Converter(model).convert()


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: make_tflite.py IN.onnx OUT.program\n")
        return 2
    try:
        program = convert(onnx.load(argv[1]))
    except ConversionError as e:
        sys.stderr.write("make_tflite: %s: %s\n" % (argv[1], e))
        return 1
    tmp = argv[2] + ".tmp"
    with open(tmp, "wb") as f:
        f.write(program)
    os.replace(tmp, argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
