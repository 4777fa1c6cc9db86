/*
 * Parses and validates a little-endian operator list held in one byte buffer. A fixed header gives
 * counts and the offsets of three regions: a tensor table directly after the header, the operator
 * records, and a 4-aligned weights region ending at the buffer's end. Read checks the layout and
 * each tensor, then the input and output against the declared input. Each operator must sit in a
 * non-decreasing section, read only constants or values already written, and write exactly one new
 * value tensor. Check then enforces the shape rules of each kind. Constant tensors point into
 * `bytes`, so the buffer must stay unchanged while the Program lives. The destructor wipes it.
 */
#include "TFProgram.h"

#include <cmath>
#include <cstring>
#include <exception>

namespace TFPlugin
{

namespace
{

// Fixed record sizes: the 48-byte header, one 32-byte entry per tensor, and a 32-byte header
// before each operator's operand words.
const size_t HEADER_SIZE = 48;
const size_t TENSOR_ENTRY_SIZE = 32;
const size_t OP_HEADER_SIZE = 32;
// Counts far above any real network are refused before anything is allocated.
const uint32_t MAX_TENSORS = 1u << 16;
const uint32_t MAX_OPERATIONS = 1u << 16;
// With at most 64 words in each of an operator's four operand lists, one record needs at most 1024
// bytes after its header.
const uint32_t MAX_OPERANDS = 64;

uint32_t ReadU32(const unsigned char* p)
{
    // Assembles the value byte by byte, so it reads little-endian on any host and needs no
    // alignment; bytes 01 00 00 00 give 1.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16
           | static_cast<uint32_t>(p[3]) << 24;
}

bool IsBodyKind(uint32_t kind)
{
    // Relies on the enumeration placing every body kind between OP_CONV and OP_RESIZE.
    return kind >= OP_CONV && kind <= OP_RESIZE;
}

bool IsHostKind(uint32_t kind)
{
    // Host kinds likewise span OP_TO_NHWC to OP_GEMM.
    return kind >= OP_TO_NHWC && kind <= OP_GEMM;
}

bool SameShape(const Tensor& a, const Tensor& b)
{
    if (a.rank != b.rank)
        return false;
    for (int i = 0; i < a.rank; ++i)
        if (a.dims[i] != b.dims[i])
            return false;
    return true;
}

// Numpy broadcasting of a and b, right-aligned, against out.
bool Broadcasts(const Tensor& a, const Tensor& b, const Tensor& out)
{
    if (a.rank > out.rank || b.rank > out.rank)
        return false;
    for (int i = 0; i < out.rank; ++i)
    {
        // Missing leading axes count as 1. For a [3,1], b [4] and out [3,4]: at axis 0 b is
        // absent, so 3 is expected; at axis 1 a has 1, so 4 is expected. Both match.
        const int ia = i - (out.rank - a.rank);
        const int ib = i - (out.rank - b.rank);
        const int da = ia >= 0 ? a.dims[ia] : 1;
        const int db = ib >= 0 ? b.dims[ib] : 1;
        const int expected = da == 1 ? db : da;
        if ((da != 1 && db != 1 && da != db) || out.dims[i] != expected)
            return false;
    }
    return true;
}

// Output extent of a window of size kernel (dilated) over an input padded by
// before and after, or -1 when the window does not fit.
long WindowOutput(long in, long before, long after, long kernel, long stride, long dilation)
{
    if (kernel < 1 || stride < 1 || dilation < 1 || before < 0 || after < 0)
        return -1;
    // Example: in 7, padding 1 and 1, kernel 3, stride 2, dilation 1 give span 3 and padded 9, so
    // (9−3)/2+1 = 4 outputs.
    const long span = dilation * (kernel - 1) + 1;
    const long padded = in + before + after;
    if (padded < span)
        return -1;
    return (padded - span) / stride + 1;
}

} // namespace

// Gives the names used in Read's error messages.
const char* OpKindName(uint32_t kind)
{
    switch (kind)
    {
    case OP_CONV: return "convolution";
    case OP_DWCONV: return "depthwise convolution";
    case OP_ADD2: return "addition";
    case OP_MUL2: return "multiplication";
    case OP_MAXPOOL: return "max pooling";
    case OP_PRELU: return "PReLU";
    case OP_SIGMOID: return "sigmoid";
    case OP_CLAMP: return "clamp";
    case OP_PAD: return "constant pad";
    case OP_RESIZE: return "bilinear resize";
    case OP_TO_NHWC: return "to channel-last";
    case OP_TO_HOST: return "to host order";
    case OP_MATMUL: return "matrix product";
    case OP_TRANSPOSE: return "transpose";
    case OP_RESHAPE: return "reshape";
    case OP_SLICE: return "slice";
    case OP_CONCAT: return "concatenation";
    case OP_ADD: return "host addition";
    case OP_SUB: return "subtraction";
    case OP_MUL: return "host multiplication";
    case OP_DIV: return "division";
    case OP_MAX: return "maximum";
    case OP_MIN: return "minimum";
    case OP_LOG: return "logarithm";
    case OP_SQRT: return "square root";
    case OP_SIGMOID_HOST: return "host sigmoid";
    case OP_RELU: return "ReLU";
    case OP_EXP: return "exponential";
    case OP_GEMM: return "general matrix product";
    default: return "unknown operator";
    }
}

Program::~Program()
{
    // The buffer holds the decrypted program and its weights. It is wiped when the last shared
    // owner lets go.
    OVPlugin::WipeBuffer(bytes);
}

// Takes the bytes by value so callers can move them in. A program that fails Read is destroyed
// (and wiped) before null is returned. Exceptions such as allocation failures become the error
// text.
std::shared_ptr<const Program> Program::Parse(std::vector<unsigned char> bytes_,
                                              const OVPlugin::InputDeclaration& input, std::string& error)
{
    try
    {
        std::shared_ptr<Program> program(new Program());
        program->bytes = std::move(bytes_);
        if (!program->Read(input, error))
            return nullptr;
        return program;
    }
    catch (const std::exception& e)
    {
        error = e.what();
    }
    return nullptr;
}

bool Program::Read(const OVPlugin::InputDeclaration& input, std::string& error)
{
    const unsigned char* base = bytes.data();
    const size_t size = bytes.size();
    // The magic occupies the first bytes; the version word follows at byte 8.
    if (size < HEADER_SIZE || std::memcmp(base, PROGRAM_MAGIC, sizeof(PROGRAM_MAGIC)) != 0)
    {
        error = "not an operator list";
        return false;
    }
    if (ReadU32(base + 8) != PROGRAM_VERSION)
    {
        error = "operator list of another format version";
        return false;
    }
    const uint32_t tensorCount = ReadU32(base + 12);
    const uint32_t opCount = ReadU32(base + 16);
    inputId = ReadU32(base + 20);
    outputId = ReadU32(base + 24);
    const uint32_t opsOffset = ReadU32(base + 28);
    const uint32_t opsSize = ReadU32(base + 32);
    const uint32_t weightsOffset = ReadU32(base + 36);
    const uint32_t weightsSize = ReadU32(base + 40);
    // The tensor table must begin right after the header. The operators must end at or before the
    // weights, and the weights must end exactly at the buffer's end. The 64-bit sums cannot wrap.
    // Example: 10 tensors require `opsOffset` 48 + 10×32 = 368.
    if (tensorCount == 0 || tensorCount > MAX_TENSORS || opCount > MAX_OPERATIONS
        || opsOffset != HEADER_SIZE + static_cast<uint64_t>(tensorCount) * TENSOR_ENTRY_SIZE
        || static_cast<uint64_t>(opsOffset) + opsSize > weightsOffset || weightsOffset % 4 != 0
        || static_cast<uint64_t>(weightsOffset) + weightsSize != size)
    {
        error = "inconsistent operator-list header";
        return false;
    }

    tensors.resize(tensorCount);
    for (uint32_t i = 0; i < tensorCount; ++i)
    {
        const unsigned char* entry = base + HEADER_SIZE + static_cast<size_t>(i) * TENSOR_ENTRY_SIZE;
        Tensor& t = tensors[i];
        // Byte 0 is the place (only 0 or 1), byte 1 the rank. The dimension words start at byte 4
        // and the constant's offset sits at byte 20.
        if (entry[0] > 1 || entry[1] < 1 || entry[1] > PROGRAM_MAX_RANK)
        {
            error = "bad tensor entry " + std::to_string(i);
            return false;
        }
        t.place = static_cast<Place>(entry[0]);
        t.rank = entry[1];
        t.count = 1;
        for (int d = 0; d < PROGRAM_MAX_RANK; ++d)
        {
            const uint32_t dim = ReadU32(entry + 4 + 4 * d);
            // Every dimension lies in 1..65535. Axes past the rank must be 1, so `count` is the
            // product of the real axes.
            if (dim < 1 || dim > 65535 || (d >= t.rank && dim != 1))
            {
                error = "bad shape of tensor " + std::to_string(i);
                return false;
            }
            t.dims[d] = static_cast<int>(dim);
            t.count *= dim;
            // Checking after each multiplication means the product is refused as soon as it passes
            // the limit.
            if (t.count > PROGRAM_MAX_ELEMENTS)
            {
                error = "tensor " + std::to_string(i) + " too large";
                return false;
            }
        }
        const uint32_t offset = ReadU32(entry + 20);
        if (offset != PROGRAM_NO_DATA)
        {
            // The offset is relative to the weights region and must be 4-aligned with all 4×count
            // bytes inside it.
            if (offset % 4 != 0 || static_cast<uint64_t>(offset) + 4ull * t.count > weightsSize)
            {
                error = "constant of tensor " + std::to_string(i) + " outside the weights";
                return false;
            }
            // A non-null `data` marks a constant; value tensors keep null and are produced by
            // operators.
            t.data = reinterpret_cast<const float*>(base + weightsOffset + offset);
        }
    }

    const Tensor* in = inputId < tensorCount ? &tensors[inputId] : nullptr;
    // The input must be a host value tensor of shape 1×C×H×W, matching the declaration axis by
    // axis.
    if (in == nullptr || in->place != Place::HOST || in->data != nullptr || in->rank != 4 || in->dims[0] != 1
        || in->dims[1] != input.channels || in->dims[2] != input.height || in->dims[3] != input.width)
    {
        error = "the program's input does not match the declared input";
        return false;
    }
    // The output must be a host value tensor, never a constant, so an operator has to produce it.
    if (outputId >= tensorCount || tensors[outputId].place != Place::HOST || tensors[outputId].data != nullptr)
    {
        error = "bad output tensor";
        return false;
    }

    // Every value tensor is written by exactly one operator (the input by
    // none) before it is read.
    std::vector<char> written(tensorCount, 0);
    // Marking the input as written lets operators read it, and refuses any operator that tries to
    // write it.
    written[inputId] = 1;
    const unsigned char* p = base + opsOffset;
    const unsigned char* end = p + opsSize;
    operations.reserve(opCount);
    Section section = Section::PRE;
    for (uint32_t i = 0; i < opCount; ++i)
    {
        // Pointer differences are signed, so a short tail compares as too small rather than
        // wrapping.
        if (end - p < static_cast<long>(OP_HEADER_SIZE))
        {
            error = "operator list truncated";
            return false;
        }
        Operation op;
        op.kind = ReadU32(p);
        const uint32_t sectionValue = ReadU32(p + 4);
        const uint32_t counts[4] = {ReadU32(p + 8), ReadU32(p + 12), ReadU32(p + 16), ReadU32(p + 20)};
        p += OP_HEADER_SIZE;
        for (uint32_t count : counts)
            if (count > MAX_OPERANDS)
            {
                error = "operator " + std::to_string(i) + " has too many operands";
                return false;
            }
        const long need = 4L * (counts[0] + counts[1] + counts[2] + counts[3]);
        // Only sections 0 to 2 exist.
        if (end - p < need || sectionValue > 2)
        {
            error = "operator list truncated";
            return false;
        }
        op.section = static_cast<Section>(sectionValue);
        // Operand words follow the record header in fixed order: inputs, outputs, integer
        // parameters, then raw float bits.
        for (uint32_t k = 0; k < counts[0]; ++k, p += 4)
            op.inputs.push_back(ReadU32(p));
        for (uint32_t k = 0; k < counts[1]; ++k, p += 4)
            op.outputs.push_back(ReadU32(p));
        for (uint32_t k = 0; k < counts[2]; ++k, p += 4)
            op.ints.push_back(static_cast<int32_t>(ReadU32(p)));
        for (uint32_t k = 0; k < counts[3]; ++k, p += 4)
        {
            float value;
            std::memcpy(&value, p, sizeof(value));
            op.floats.push_back(value);
        }

        const bool body = IsBodyKind(op.kind);
        // Body kinds must lie in the body section and host kinds outside it. Sections never step
        // back, so a pre-section operator after a body operator is refused.
        if ((!body && !IsHostKind(op.kind)) || (body != (op.section == Section::BODY)) || op.section < section)
        {
            error = "operator " + std::to_string(i) + " (" + OpKindName(op.kind) + ") out of place";
            return false;
        }
        section = op.section;
        // Values cross into the body before it runs and out of it after.
        if ((op.kind == OP_TO_NHWC && op.section != Section::PRE)
            || (op.kind == OP_TO_HOST && op.section != Section::TAIL))
        {
            error = "operator " + std::to_string(i) + " (" + OpKindName(op.kind) + ") out of place";
            return false;
        }
        // Reads are allowed only of constants or tensors already produced, which rules out forward
        // references and cycles.
        for (uint32_t id : op.inputs)
            if (id >= tensorCount || (!written[id] && tensors[id].data == nullptr))
            {
                error = "operator " + std::to_string(i) + " reads a tensor not made before";
                return false;
            }
        // Each value tensor gets exactly one writer.
        for (uint32_t id : op.outputs)
            if (id >= tensorCount || written[id] || tensors[id].data != nullptr)
            {
                error = "operator " + std::to_string(i) + " writes a tensor twice or a constant";
                return false;
            }
        // Check runs only with exactly one output. An empty error means the output count was
        // wrong; otherwise Check's reason gets the operator's index and name.
        if (op.outputs.size() != 1 || !Check(op, error))
        {
            if (error.empty())
                error = "operator " + std::to_string(i) + " has no single output";
            else
                error = "operator " + std::to_string(i) + " (" + OpKindName(op.kind) + "): " + error;
            return false;
        }
        written[op.outputs[0]] = 1;
        operations.push_back(std::move(op));
    }
    // Every byte of the operator region must be consumed, and the output must have been produced.
    if (p != end || !written[outputId])
    {
        error = "the operator list does not make its output";
        return false;
    }
    return true;
}

bool Program::Check(const Operation& op, std::string& error) const
{
    const size_t ni = op.inputs.size();
    const size_t nint = op.ints.size();
    const size_t nfloat = op.floats.size();
    const Tensor& out = tensors[op.outputs[0]];
    // `input(k)` is only called for k below the operator's input count.
    auto input = [&](size_t k) -> const Tensor& { return tensors[op.inputs[k]]; };
    auto fail = [&](const char* why) {
        error = why;
        return false;
    };
    const Place wanted = IsBodyKind(op.kind) ? Place::BODY : Place::HOST;
    // OP_TO_NHWC is a host kind but yields a body tensor. OP_TO_HOST (below) reads a body tensor
    // and yields a host one.
    if (out.place != (op.kind == OP_TO_NHWC ? Place::BODY : wanted))
        return fail("output in the wrong place");
    for (size_t k = 0; k < ni; ++k)
    {
        const Place expected = op.kind == OP_TO_HOST ? Place::BODY : wanted;
        if (input(k).place != expected)
            return fail("input in the wrong place");
    }
    // Window sizes, strides, paddings and extents of the body operators are
    // small non-negative numbers; bounding them first keeps the arithmetic
    // below free of overflow.
    if (IsBodyKind(op.kind))
        for (int32_t value : op.ints)
            if (value < 0 || value > 65535)
                return fail("parameter out of range");

    switch (op.kind)
    {
    case OP_CONV:
    case OP_DWCONV:
    {
        if (ni != 3 || nint != 11 || nfloat != 2)
            return fail("wrong operand counts");
        const Tensor& x = input(0);
        const Tensor& w = input(1);
        const Tensor& b = input(2);
        if (x.rank != 4 || out.rank != 4 || w.rank != 4 || b.rank != 1 || !w.data || !b.data || x.data)
            return fail("wrong operand shapes");
        // Body tensors are channel-last (N,H,W,C). The ints hold padding top, right, bottom and
        // left, then kernel height and width, stride height and width, dilation height and width,
        // and last the groups or depth multiplier.
        const int* v = op.ints.data();
        const long oh = WindowOutput(x.dims[1], v[0], v[2], v[4], v[6], v[8]);
        const long ow = WindowOutput(x.dims[2], v[3], v[1], v[5], v[7], v[9]);
        if (w.dims[1] != v[4] || w.dims[2] != v[5] || oh != out.dims[1] || ow != out.dims[2]
            || out.dims[0] != x.dims[0] || b.dims[0] != out.dims[3])
            return fail("shapes do not match the window");
        if (op.kind == OP_CONV)
        {
            // Example: 16 input channels in 2 groups need filters of 8 input channels, and the
            // output channel count must be even.
            const int groups = v[10];
            if (groups < 1 || x.dims[3] % groups != 0 || w.dims[3] != x.dims[3] / groups || w.dims[0] != out.dims[3]
                || out.dims[3] % groups != 0)
                return fail("channels do not match the filter");
        }
        else
        {
            // Example: 16 channels with multiplier 2 need weights 1×kh×kw×32 and give 32 output
            // channels.
            const int multiplier = v[10];
            if (multiplier < 1 || w.dims[0] != 1 || w.dims[3] != x.dims[3] * multiplier || out.dims[3] != w.dims[3])
                return fail("channels do not match the filter");
        }
        // The two floats are the output's lower and upper bound; the lower must be strictly
        // smaller.
        if (std::isnan(op.floats[0]) || std::isnan(op.floats[1]) || !(op.floats[0] < op.floats[1]))
            return fail("bad output range");
        return true;
    }
    case OP_ADD2:
    case OP_MUL2:
        // Body addition and multiplication take two value tensors of exactly the output's shape,
        // with no broadcasting, plus an output range.
        if (ni != 2 || nfloat != 2 || !SameShape(input(0), out) || !SameShape(input(1), out) || input(0).data
            || input(1).data || std::isnan(op.floats[0]) || std::isnan(op.floats[1])
            || !(op.floats[0] < op.floats[1]))
            return fail("operands do not match");
        return true;
    case OP_MAXPOOL:
    {
        if (ni != 1 || nint != 8 || nfloat != 2)
            return fail("wrong operand counts");
        const Tensor& x = input(0);
        const int* v = op.ints.data();
        // Same padding, kernel and stride order as convolution, with dilation fixed at 1. A 1×1
        // window is refused because the product of its sides must be at least 2.
        if (x.rank != 4 || out.rank != 4 || x.data || v[4] * v[5] < 2
            || WindowOutput(x.dims[1], v[0], v[2], v[4], v[6], 1) != out.dims[1]
            || WindowOutput(x.dims[2], v[3], v[1], v[5], v[7], 1) != out.dims[2] || out.dims[0] != x.dims[0]
            || out.dims[3] != x.dims[3] || std::isnan(op.floats[0]) || std::isnan(op.floats[1])
            || !(op.floats[0] < op.floats[1]))
            return fail("shapes do not match the window");
        return true;
    }
    case OP_PRELU:
        // The slope is a constant with one value per channel of the last axis.
        if (ni != 2 || input(0).rank != 4 || !SameShape(input(0), out) || input(1).rank != 1 || !input(1).data
            || input(1).dims[0] != out.dims[3] || input(0).data)
            return fail("operands do not match");
        return true;
    case OP_SIGMOID:
        if (ni != 1 || !SameShape(input(0), out) || input(0).data)
            return fail("operands do not match");
        return true;
    case OP_CLAMP:
        // Unlike the output ranges above, the clamp bounds may be equal.
        if (ni != 1 || nfloat != 2 || !SameShape(input(0), out) || input(0).data || std::isnan(op.floats[0])
            || std::isnan(op.floats[1]) || !(op.floats[0] <= op.floats[1]))
            return fail("operands do not match");
        return true;
    case OP_PAD:
    {
        if (ni != 1 || nint != 8 || nfloat != 1 || input(0).rank != 4 || out.rank != 4 || input(0).data
            || !std::isfinite(op.floats[0]))
            return fail("wrong operands");
        // The ints are the before-paddings of the four axes, then the after-paddings. Example:
        // 1×8×8×3 padded {0,1,1,0} and {0,1,1,0} gives 1×10×10×3.
        for (int d = 0; d < 4; ++d)
            if (op.ints[d] < 0 || op.ints[4 + d] < 0
                || static_cast<long>(input(0).dims[d]) + op.ints[d] + op.ints[4 + d] != out.dims[d])
                return fail("padding does not match the shapes");
        return true;
    }
    case OP_RESIZE:
        // The two ints are the output height and width; batch and channels carry over.
        if (ni != 1 || nint != 2 || input(0).rank != 4 || out.rank != 4 || input(0).data
            || out.dims[0] != input(0).dims[0] || out.dims[1] != op.ints[0] || out.dims[2] != op.ints[1]
            || out.dims[3] != input(0).dims[3])
            return fail("shapes do not match");
        return true;
    case OP_TO_NHWC:
    case OP_TO_HOST:
    {
        if (ni != 1 || input(0).rank != 4 || out.rank != 4 || (op.kind == OP_TO_HOST && nint != 1))
            return fail("wrong operands");
        const Tensor& x = input(0);
        // A non-zero flag on OP_TO_HOST copies the data unchanged in the same shape.
        const bool raw = op.kind == OP_TO_HOST && op.ints[0] != 0;
        if (op.kind == OP_TO_NHWC && x.data)
            return fail("a constant cannot be handed to the body");
        // To channel-last maps N,C,H,W to N,H,W,C, so 1×3×4×5 becomes 1×4×5×3. Back to host order
        // maps N,H,W,C to N,C,H,W.
        const bool ok = raw ? SameShape(x, out)
                            : op.kind == OP_TO_NHWC
                                  ? (out.dims[0] == x.dims[0] && out.dims[1] == x.dims[2] && out.dims[2] == x.dims[3]
                                     && out.dims[3] == x.dims[1])
                                  : (out.dims[0] == x.dims[0] && out.dims[1] == x.dims[3] && out.dims[2] == x.dims[1]
                                     && out.dims[3] == x.dims[2]);
        return ok ? true : fail("shapes do not match");
    }
    case OP_MATMUL:
    {
        if (ni != 2)
            return fail("wrong operand counts");
        const Tensor& a = input(0);
        const Tensor& b = input(1);
        // b is one matrix and the leading axes of a are batch axes. Example: a 2×3×4 times b 4×6
        // gives 2×3×6.
        if (b.rank != 2 || a.rank < 2 || out.rank != a.rank || a.dims[a.rank - 1] != b.dims[0]
            || out.dims[out.rank - 1] != b.dims[1] || out.dims[out.rank - 2] != a.dims[a.rank - 2])
            return fail("shapes do not match");
        for (int d = 0; d < a.rank - 2; ++d)
            if (a.dims[d] != out.dims[d])
                return fail("shapes do not match");
        return true;
    }
    case OP_TRANSPOSE:
    {
        const Tensor& x = input(0);
        if (ni != 1 || static_cast<int>(nint) != x.rank || out.rank != x.rank)
            return fail("wrong operands");
        int seen = 0;
        // `ints[d]` names the input axis that becomes output axis d. The `seen` bits refuse an
        // axis used twice.
        for (int d = 0; d < x.rank; ++d)
        {
            const int from = op.ints[d];
            if (from < 0 || from >= x.rank || (seen & (1 << from)) || out.dims[d] != x.dims[from])
                return fail("bad permutation");
            seen |= 1 << from;
        }
        return true;
    }
    case OP_RESHAPE:
        // Only the element counts must agree; any ints are ignored.
        if (ni != 1 || input(0).count != out.count)
            return fail("element counts differ");
        return true;
    case OP_SLICE:
    {
        const Tensor& x = input(0);
        if (ni != 1 || nint != 3 || out.rank != x.rank)
            return fail("wrong operands");
        const int axis = op.ints[0];
        const int start = op.ints[1];
        const int stop = op.ints[2];
        // Cuts [start, stop) along one axis with step 1. Example: axis 1 from 2 to 5 needs an
        // output length of 3 there.
        if (axis < 0 || axis >= x.rank || start < 0 || stop <= start || stop > x.dims[axis]
            || out.dims[axis] != stop - start)
            return fail("bounds outside the tensor");
        for (int d = 0; d < x.rank; ++d)
            if (d != axis && out.dims[d] != x.dims[d])
                return fail("shapes do not match");
        return true;
    }
    case OP_CONCAT:
    {
        if (ni < 1 || nint != 1 || op.ints[0] < 0 || op.ints[0] >= out.rank)
            return fail("wrong operands");
        const int axis = op.ints[0];
        long total = 0;
        for (size_t k = 0; k < ni; ++k)
        {
            const Tensor& x = input(k);
            if (x.rank != out.rank)
                return fail("ranks differ");
            for (int d = 0; d < x.rank; ++d)
                if (d != axis && x.dims[d] != out.dims[d])
                    return fail("shapes do not match");
            // Example: inputs of length 3 and 5 along the axis need an output length of 8.
            total += x.dims[axis];
        }
        return total == out.dims[axis] ? true : fail("lengths do not add up");
    }
    case OP_ADD:
    case OP_SUB:
    case OP_MUL:
    case OP_DIV:
    case OP_MAX:
    case OP_MIN:
        // Host element-wise operators broadcast their two operands numpy-style to the output's
        // shape.
        if (ni != 2 || !Broadcasts(input(0), input(1), out))
            return fail("shapes do not broadcast");
        return true;
    case OP_LOG:
    case OP_SQRT:
    case OP_SIGMOID_HOST:
    case OP_RELU:
    case OP_EXP:
        // Unary host operators keep their operand's shape exactly.
        if (ni != 1 || !SameShape(input(0), out))
            return fail("shapes do not match");
        return true;
    case OP_GEMM:
    {
        if ((ni != 2 && ni != 3) || nint != 2 || nfloat != 2)
            return fail("wrong operand counts");
        const Tensor& a = input(0);
        const Tensor& b = input(1);
        if (a.rank != 2 || b.rank != 2 || out.rank != 2)
            return fail("operands are not matrices");
        // The two ints are transpose flags for a and b. Example: with a's flag set, a 4×3 gives m
        // = 3 and k = 4. The optional third input must broadcast to the output.
        const int m = op.ints[0] ? a.dims[1] : a.dims[0];
        const int k = op.ints[0] ? a.dims[0] : a.dims[1];
        const int kb = op.ints[1] ? b.dims[1] : b.dims[0];
        const int n = op.ints[1] ? b.dims[0] : b.dims[1];
        if (k != kb || out.dims[0] != m || out.dims[1] != n)
            return fail("shapes do not match");
        if (ni == 3 && !Broadcasts(input(2), out, out))
            return fail("the bias does not broadcast");
        return true;
    }
    default:
        // Reached for a kind inside the body or host range that has no case above.
        return fail("unknown operator");
    }
}

} // namespace TFPlugin
