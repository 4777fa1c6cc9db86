/*
 * Runs a parsed program in three phases: the PRE host operators in order, the BODY operators as
 * one XNNPACK runtime, then the TAIL host operators. The constructor sizes one float buffer per
 * host value tensor and per body tensor that crosses the boundary, and it never resizes them
 * afterwards. CreateRuntime can therefore hand XNNPACK raw pointers into those buffers once, on
 * the first Forward that reaches a body. Host operators read constants in place from the program
 * through Constant and write into the runner's buffers through Value.
 */
#include "TFRunner.h"

#include <xnnpack.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>

namespace TFPlugin
{

namespace
{

// XNNPACK may read (never use) up to XNN_EXTRA_BYTES past the end of the
// buffers it is handed.
const size_t SLACK_FLOATS = (XNN_EXTRA_BYTES + sizeof(float) - 1) / sizeof(float);

// Strides of a tensor's dimensions, right-aligned into rank dimensions, with
// 0 for a broadcast dimension of extent 1.
void BroadcastStrides(const Tensor& t, const Tensor& out, long strides[PROGRAM_MAX_RANK])
{
    // Walks from the innermost dimension outwards, accumulating the real stride of t. For example,
    // t of dims (3,1) against out of dims (2,3,4) gives strides (0,1,0): out dimension 0 has no
    // counterpart in t, and extent 1 never advances.
    long stride = 1;
    for (int d = out.rank - 1; d >= 0; --d)
    {
        // Right-aligns t against out, so td is negative for leading output dimensions that t
        // lacks; those count as extent 1.
        const int td = d - (out.rank - t.rank);
        const int extent = td >= 0 ? t.dims[td] : 1;
        strides[d] = extent == 1 ? 0 : stride;
        stride *= extent;
    }
}

// Calls f(offsetA, offsetB, index) for every element of out in order.
template <typename F>
void ForEachBroadcast(const Tensor& a, const Tensor& b, const Tensor& out, F f)
{
    // Strides are computed per operand so that each operand can broadcast independently against
    // the common output shape.
    long sa[PROGRAM_MAX_RANK] = {};
    long sb[PROGRAM_MAX_RANK] = {};
    BroadcastStrides(a, out, sa);
    BroadcastStrides(b, out, sb);
    int extent[PROGRAM_MAX_RANK] = {1, 1, 1, 1};
    long stridesA[PROGRAM_MAX_RANK] = {};
    long stridesB[PROGRAM_MAX_RANK] = {};
    // Shifts the shape right into four slots with leading extents of 1, so one four-deep loop
    // covers every rank from 0 to PROGRAM_MAX_RANK.
    const int shift = PROGRAM_MAX_RANK - out.rank;
    for (int d = 0; d < out.rank; ++d)
    {
        extent[shift + d] = out.dims[d];
        stridesA[shift + d] = sa[d];
        stridesB[shift + d] = sb[d];
    }
    // The output index simply counts up, so out is visited in row-major order and f can write
    // y[index] directly.
    long index = 0;
    for (int i0 = 0; i0 < extent[0]; ++i0)
        for (int i1 = 0; i1 < extent[1]; ++i1)
            for (int i2 = 0; i2 < extent[2]; ++i2)
                for (int i3 = 0; i3 < extent[3]; ++i3)
                    f(i0 * stridesA[0] + i1 * stridesA[1] + i2 * stridesA[2] + i3 * stridesA[3],
                      i0 * stridesB[0] + i1 * stridesB[1] + i2 * stridesB[2] + i3 * stridesB[3], index++);
}

} // namespace

// A runner with a null program stays uninitialised, and Forward then always returns null.
TFRunner::TFRunner(std::shared_ptr<const Program> program_) : program(std::move(program_))
{
    if (!program)
        return;
    try
    {
        const std::vector<Tensor>& tensors = program->Tensors();
        // Tensors with no buffer here keep an empty vector: constants are read from the program,
        // and body-internal tensors live inside XNNPACK's runtime.
        values.resize(tensors.size());
        // Host tensors carrying constant data are skipped, because Constant serves them from the
        // program bytes.
        for (size_t i = 0; i < tensors.size(); ++i)
            if (tensors[i].place == Place::HOST && tensors[i].data == nullptr)
                values[i].assign(static_cast<size_t>(tensors[i].count), 0.0f);
        for (const Operation& op : program->Operations())
        {
            if (op.section == Section::BODY)
                hasBody = true;
            // A TO_NHWC output is where XNNPACK reads the body's input, and a TO_HOST input is
            // where it writes the body's output. Only these body tensors need memory of their own.
            const uint32_t crossing = op.kind == OP_TO_NHWC ? op.outputs[0] : op.kind == OP_TO_HOST ? op.inputs[0]
                                                                                                   : UINT32_MAX;
            // The empty check stops a tensor used by several crossings from being allocated twice.
            // The extra SLACK_FLOATS cover XNNPACK reading past the end.
            if (crossing != UINT32_MAX && values[crossing].empty())
                values[crossing].assign(static_cast<size_t>(tensors[crossing].count) + SLACK_FLOATS, 0.0f);
        }
        // Set only after every allocation succeeds, so a runner left half-allocated by bad_alloc
        // is never run.
        initialized = true;
    }
    catch (const std::bad_alloc&)
    {
        std::printf("TFPlugin: out of memory while creating a runner\n");
        values.clear();
    }
}

TFRunner::~TFRunner()
{
    // The runtime exists only after a successful CreateRuntime.
    if (runtime != nullptr)
        xnn_delete_runtime(runtime);
}

bool TFRunner::IsInitialized() const
{
    return initialized;
}

void* TFRunner::GetInputBuffer()
{
    // There is no input buffer to fill, because FillInput copies from the NNData passed to
    // Forward.
    return nullptr;
}

long TFRunner::GetOutputCount() const
{
    // The count of the output tensor, which is also the length of the array Forward returns.
    return program ? program->Tensors()[program->OutputId()].count : 0;
}

float* TFRunner::Value(uint32_t id)
{
    // Does no bounds check; it relies on Parse having checked every id.
    return values[id].data();
}

const float* TFRunner::Constant(uint32_t id) const
{
    const Tensor& t = program->Tensors()[id];
    // Constant tensors come from the program; any other input reads the buffer an earlier operator
    // wrote.
    return t.data != nullptr ? t.data : values[id].data();
}

bool TFRunner::FillInput(const ONN::NNData& data)
{
    const Tensor& in = program->Tensors()[program->InputId()];
    // The input is a host tensor in ONNX order (n, c, h, w), so dims 1 to 3 give channels, height
    // and width.
    const int channels = in.dims[1];
    const int height = in.dims[2];
    const int width = in.dims[3];
    if (data.data == nullptr || data.channels != channels || data.height != height || data.width != width)
    {
        // Reports the first mismatch only, so a caller retrying with bad frames does not flood the
        // output. Every mismatch still returns false.
        if (!mismatchReported)
        {
            std::printf("TFPlugin: input %dx%dx%d does not match the model's %dx%dx%d (channels x height x width)\n",
                        data.channels, data.height, data.width, channels, height, width);
            mismatchReported = true;
        }
        return false;
    }
    // Whatever the source layout or type, the conversion leaves planar float data, matching the
    // host tensor's order.
    float* dst = Value(program->InputId());
    if (data.dataType == ONN::FP32)
        ONN::ImageUtils::ToPlanarFloat(static_cast<const float*>(data.data), dst, channels, height, width, data.layout);
    else
        ONN::ImageUtils::ToPlanarFloat(static_cast<const unsigned char*>(data.data), dst, channels, height, width, data.layout);
    return true;
}

bool TFRunner::CreateRuntime()
{
    const std::vector<Tensor>& tensors = program->Tensors();
    // Body tensors that cross the boundary are XNNPACK's external values:
    // their ids come first, in tensor order.
    std::vector<uint32_t> externalId(tensors.size(), XNN_INVALID_VALUE_ID);
    // One bit mask per tensor, so a tensor used both by TO_NHWC and TO_HOST carries both flags but
    // gets only one external id.
    std::vector<uint32_t> flags(tensors.size(), 0);
    for (const Operation& op : program->Operations())
    {
        if (op.kind == OP_TO_NHWC)
            flags[op.outputs[0]] |= XNN_VALUE_FLAG_EXTERNAL_INPUT;
        else if (op.kind == OP_TO_HOST)
            flags[op.inputs[0]] |= XNN_VALUE_FLAG_EXTERNAL_OUTPUT;
    }
    std::vector<xnn_external_value> externals;
    // External ids are handed out in increasing tensor order, starting at 0, which matches the
    // count given to xnn_create_subgraph.
    for (size_t i = 0; i < tensors.size(); ++i)
        if (flags[i] != 0)
        {
            externalId[i] = static_cast<uint32_t>(externals.size());
            externals.push_back(xnn_external_value{externalId[i], values[i].data()});
        }

    xnn_subgraph_t subgraph = nullptr;
    if (xnn_create_subgraph(static_cast<uint32_t>(externals.size()), 0, &subgraph) != xnn_status_success)
        return false;
    bool ok = true;
    std::vector<uint32_t> ids(tensors.size(), XNN_INVALID_VALUE_ID);
    // Only body tensors are defined. A non-null t.data makes XNNPACK treat the tensor as a static
    // constant, read from the program in place.
    for (size_t i = 0; i < tensors.size() && ok; ++i)
    {
        const Tensor& t = tensors[i];
        if (t.place != Place::BODY)
            continue;
        size_t dims[PROGRAM_MAX_RANK];
        for (int d = 0; d < t.rank; ++d)
            dims[d] = static_cast<size_t>(t.dims[d]);
        ok = xnn_define_tensor_value(subgraph, xnn_datatype_fp32, static_cast<size_t>(t.rank), dims, t.data,
                                     externalId[i], flags[i], &ids[i])
             == xnn_status_success;
    }
    // Operators are defined in program order, which is the order in which XNNPACK will run them.
    for (const Operation& op : program->Operations())
    {
        if (!ok)
            break;
        if (op.section != Section::BODY)
            continue;
        const int* v = op.ints.data();
        const float* f = op.floats.data();
        // Every body operator reads inputs[0] and writes outputs[0], so x and y are looked up once
        // for all the cases below.
        const uint32_t x = ids[op.inputs[0]];
        const uint32_t y = ids[op.outputs[0]];
        xnn_status status = xnn_status_invalid_parameter;
        switch (op.kind)
        {
        case OP_CONV:
        {
            const Tensor& in = tensors[op.inputs[0]];
            const Tensor& out = tensors[op.outputs[0]];
            // Body tensors are channel-last, so dims[3] is the channel count; groups splits it
            // into per-group input and output channels.
            const uint32_t groups = static_cast<uint32_t>(v[10]);
            status = xnn_define_convolution_2d(subgraph, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9],
                                               groups, in.dims[3] / groups, out.dims[3] / groups, f[0], f[1], x,
                                               ids[op.inputs[1]], ids[op.inputs[2]], y, 0);
            break;
        }
        case OP_DWCONV:
            status = xnn_define_depthwise_convolution_2d(subgraph, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7],
                                                         v[8], v[9], v[10], tensors[op.inputs[0]].dims[3], f[0], f[1],
                                                         x, ids[op.inputs[1]], ids[op.inputs[2]], y, 0);
            break;
        case OP_ADD2:
            status = xnn_define_add2(subgraph, f[0], f[1], x, ids[op.inputs[1]], y, 0);
            break;
        case OP_MUL2:
            status = xnn_define_multiply2(subgraph, f[0], f[1], x, ids[op.inputs[1]], y, 0);
            break;
        case OP_MAXPOOL:
            // The two 1s are the dilation, fixed here; only v[0] to v[7] come from the program.
            status = xnn_define_max_pooling_2d(subgraph, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], 1, 1, f[0],
                                               f[1], x, y, 0);
            break;
        case OP_PRELU:
            status = xnn_define_prelu(subgraph, x, ids[op.inputs[1]], y, 0);
            break;
        case OP_SIGMOID:
            status = xnn_define_sigmoid(subgraph, x, y, 0);
            break;
        case OP_CLAMP:
            status = xnn_define_clamp(subgraph, f[0], f[1], x, y, 0);
            break;
        case OP_PAD:
        {
            // Padding amounts before and after each of the four dimensions, in the same order as
            // the body tensor's dims.
            const size_t before[4] = {size_t(v[0]), size_t(v[1]), size_t(v[2]), size_t(v[3])};
            const size_t after[4] = {size_t(v[4]), size_t(v[5]), size_t(v[6]), size_t(v[7])};
            status = xnn_define_static_constant_pad(subgraph, before, after, f[0], x, y, 0);
            break;
        }
        case OP_RESIZE:
            // Half-pixel centres (no flag), as ONNX's "half_pixel".
            status = xnn_define_static_resize_bilinear_2d(subgraph, v[0], v[1], x, y, 0);
            break;
        // An unknown kind leaves status as invalid_parameter, so it fails like a refusal.
        default:
            break;
        }
        if (status != xnn_status_success)
        {
            std::printf("TFPlugin: XNNPACK refuses the %s operator (status %d)\n", OpKindName(op.kind),
                        static_cast<int>(status));
            ok = false;
        }
    }
    // The subgraph is deleted on every path, whether runtime creation succeeded or not.
    if (ok)
        ok = xnn_create_runtime_v2(subgraph, nullptr, 0, &runtime) == xnn_status_success;
    // The runtime keeps what it needs; constants stay in the program.
    xnn_delete_subgraph(subgraph);
    // Set up once only. This is safe because the external pointers come from values, which is
    // never reallocated after the constructor.
    if (ok)
        ok = xnn_setup_runtime(runtime, externals.size(), externals.data()) == xnn_status_success;
    // Clearing runtime here keeps the destructor from deleting it a second time.
    if (!ok && runtime != nullptr)
    {
        xnn_delete_runtime(runtime);
        runtime = nullptr;
    }
    return ok;
}

float* TFRunner::Forward(const ONN::NNData& data)
{
    // A failed runtime creation is permanent: runtimeFailed stops each later call from retrying
    // and printing again.
    if (!initialized || runtimeFailed || !FillInput(data))
        return nullptr;
    try
    {
        const std::vector<Operation>& operations = program->Operations();
        size_t i = 0;
        // Runs the leading PRE operators and stops at the first one that is not PRE, leaving i at
        // the body or tail.
        for (; i < operations.size() && operations[i].section == Section::PRE; ++i)
            RunHost(operations[i]);
        if (hasBody)
        {
            // Lazy creation on the first Forward that reaches a body; a program with no body never
            // creates a runtime.
            if (runtime == nullptr && !CreateRuntime())
            {
                std::printf("TFPlugin: cannot create the XNNPACK runtime\n");
                runtimeFailed = true;
                return nullptr;
            }
            // An invoke failure, unlike a creation failure, is not sticky, so the next Forward
            // tries again.
            if (xnn_invoke_runtime(runtime) != xnn_status_success)
            {
                std::printf("TFPlugin: inference failed\n");
                return nullptr;
            }
        }
        // BODY operators met here are skipped, because the runtime has already run them.
        for (; i < operations.size(); ++i)
            if (operations[i].section == Section::TAIL)
                RunHost(operations[i]);
        // Points into the runner's own buffer, so the next Forward overwrites it.
        return Value(program->OutputId());
    }
    catch (const std::exception& error)
    {
        std::printf("TFPlugin: inference failed: %s\n", error.what());
    }
    return nullptr;
}

void TFRunner::RunHost(const Operation& op)
{
    const std::vector<Tensor>& tensors = program->Tensors();
    const Tensor& out = tensors[op.outputs[0]];
    float* y = Value(op.outputs[0]);
    const Tensor& in = tensors[op.inputs[0]];
    const float* x = Constant(op.inputs[0]);
    switch (op.kind)
    {
    case OP_TO_NHWC:
    case OP_TO_HOST:
    {
        // A nonzero ints[0] on TO_HOST asks for a plain copy in XNNPACK's order, with no NHWC to
        // NCHW reordering.
        if (op.kind == OP_TO_HOST && op.ints[0] != 0)
        {
            std::copy(x, x + out.count, y);
            break;
        }
        // NCHW <-> NHWC for batch n: host dims (n, c, h, w), body (n, h, w, c).
        const bool toBody = op.kind == OP_TO_NHWC;
        const Tensor& host = toBody ? in : out;
        const long c = host.dims[1];
        const long plane = static_cast<long>(host.dims[2]) * host.dims[3];
        for (long n = 0; n < host.dims[0]; ++n)
            for (long p = 0; p < plane; ++p)
                for (long k = 0; k < c; ++k)
                {
                    // For example, with c = 3 and h = w = 2 (plane 4), element n=0, k=1, p=2 sits
                    // at planar 6 and at interleaved 7.
                    const long planar = (n * c + k) * plane + p;
                    const long interleaved = (n * plane + p) * c + k;
                    if (toBody)
                        y[interleaved] = x[planar];
                    else
                        y[planar] = x[interleaved];
                }
        break;
    }
    case OP_MATMUL:
    {
        const Tensor& b = tensors[op.inputs[1]];
        const float* w = Constant(op.inputs[1]);
        const long k = b.dims[0];
        const long n = b.dims[1];
        // B is k by n, and every leading dimension of the input folds into rows. For example, an
        // input of 2x3x4 with k = 4 gives 6 rows of y, each n long.
        const long rows = in.count / k;
        for (long r = 0; r < rows; ++r)
        {
            float* row = y + r * n;
            std::fill(row, row + n, 0.0f);
            for (long j = 0; j < k; ++j)
            {
                const float a = x[r * k + j];
                const float* wr = w + j * n;
                for (long c = 0; c < n; ++c)
                    row[c] += a * wr[c];
            }
        }
        break;
    }
    case OP_TRANSPOSE:
    {
        // Row-major strides of the input, for example (3,1) for dims (2,3).
        long inStrides[PROGRAM_MAX_RANK];
        long stride = 1;
        for (int d = in.rank - 1; d >= 0; --d)
        {
            inStrides[d] = stride;
            stride *= in.dims[d];
        }
        int extent[PROGRAM_MAX_RANK] = {1, 1, 1, 1};
        long strides[PROGRAM_MAX_RANK] = {0, 0, 0, 0};
        const int shift = PROGRAM_MAX_RANK - out.rank;
        for (int d = 0; d < out.rank; ++d)
        {
            extent[shift + d] = out.dims[d];
            // Output dimension d walks input dimension ints[d]. For input (2,3) and ints (1,0),
            // the output (3,2) gets strides (0,0,1,3) after the shift, which reads the input
            // column by column.
            strides[shift + d] = inStrides[op.ints[d]];
        }
        long index = 0;
        for (int i0 = 0; i0 < extent[0]; ++i0)
            for (int i1 = 0; i1 < extent[1]; ++i1)
                for (int i2 = 0; i2 < extent[2]; ++i2)
                    for (int i3 = 0; i3 < extent[3]; ++i3)
                        y[index++] = x[i0 * strides[0] + i1 * strides[1] + i2 * strides[2] + i3 * strides[3]];
        break;
    }
    case OP_RESHAPE:
        std::copy(x, x + out.count, y);
        break;
    case OP_SLICE:
    {
        const int axis = op.ints[0];
        long outer = 1;
        long inner = 1;
        for (int d = 0; d < axis; ++d)
            outer *= in.dims[d];
        for (int d = axis + 1; d < in.rank; ++d)
            inner *= in.dims[d];
        // ints[1] is the start and ints[2] the exclusive end on the axis. For input (2,5,4), axis
        // 1 and range 1 to 3, outer is 2, inner is 4 and length is 8.
        const long length = static_cast<long>(op.ints[2] - op.ints[1]) * inner;
        for (long o = 0; o < outer; ++o)
        {
            // Continuing the example, block o=1 starts at (1*5+1)*4 = 24 in the input and lands at
            // 8 in the output.
            const float* from = x + (o * in.dims[axis] + op.ints[1]) * inner;
            std::copy(from, from + length, y + o * length);
        }
        break;
    }
    case OP_CONCAT:
    {
        const int axis = op.ints[0];
        long outer = 1;
        long inner = 1;
        for (int d = 0; d < axis; ++d)
            outer *= out.dims[d];
        for (int d = axis + 1; d < out.rank; ++d)
            inner *= out.dims[d];
        // The output row spans the whole concatenated axis. The variable at is each input's offset
        // within that row. For example, axis extents 2 and 3 with inner 4 give outRow 20, and the
        // inputs start at 0 and 8.
        const long outRow = out.dims[axis] * inner;
        long at = 0;
        for (uint32_t id : op.inputs)
        {
            const float* part = Constant(id);
            const long row = tensors[id].dims[axis] * inner;
            for (long o = 0; o < outer; ++o)
                std::copy(part + o * row, part + (o + 1) * row, y + o * outRow + at);
            at += row;
        }
        break;
    }
    case OP_ADD:
    case OP_SUB:
    case OP_MUL:
    case OP_DIV:
    case OP_MAX:
    case OP_MIN:
    {
        const Tensor& b = tensors[op.inputs[1]];
        const float* z = Constant(op.inputs[1]);
        const uint32_t kind = op.kind;
        // Both operands broadcast against out; ia and ib index x and z, and k indexes y.
        ForEachBroadcast(in, b, out, [&](long ia, long ib, long k) {
            const float p = x[ia];
            const float q = z[ib];
            y[k] = kind == OP_ADD   ? p + q
                   : kind == OP_SUB ? p - q
                   : kind == OP_MUL ? p * q
                   : kind == OP_DIV ? p / q
                   : kind == OP_MAX ? std::max(p, q)
                                    : std::min(p, q);
        });
        break;
    }
    case OP_LOG:
        for (long k = 0; k < out.count; ++k)
            y[k] = std::log(x[k]);
        break;
    case OP_SQRT:
        for (long k = 0; k < out.count; ++k)
            y[k] = std::sqrt(x[k]);
        break;
    case OP_SIGMOID_HOST:
        for (long k = 0; k < out.count; ++k)
            y[k] = 1.0f / (1.0f + std::exp(-x[k]));
        break;
    case OP_RELU:
        for (long k = 0; k < out.count; ++k)
            y[k] = x[k] > 0.0f ? x[k] : 0.0f;
        break;
    case OP_EXP:
        for (long k = 0; k < out.count; ++k)
            y[k] = std::exp(x[k]);
        break;
    case OP_GEMM:
    {
        const Tensor& bt = tensors[op.inputs[1]];
        const float* b = Constant(op.inputs[1]);
        const bool transA = op.ints[0] != 0;
        const bool transB = op.ints[1] != 0;
        const long m = out.dims[0];
        const long n = out.dims[1];
        // With transA, the stored input is k by m, so element (r,j) sits at j*m+r. Without it, the
        // input is m by k.
        const long k = transA ? in.dims[0] : in.dims[1];
        const float alpha = op.floats[0];
        const float beta = op.floats[1];
        for (long r = 0; r < m; ++r)
            for (long c = 0; c < n; ++c)
            {
                float sum = 0.0f;
                for (long j = 0; j < k; ++j)
                {
                    const float a = transA ? x[j * m + r] : x[r * k + j];
                    // With transB, B is stored n by k and bt.dims[1] is k. Otherwise B is k by n
                    // and bt.dims[1] is n.
                    const float w = transB ? b[c * bt.dims[1] + j] : b[j * bt.dims[1] + c];
                    sum += a * w;
                }
                y[r * n + c] = alpha * sum;
            }
        // The optional third input is a bias that broadcasts against out and is scaled by beta.
        // Without it, beta is never read.
        if (op.inputs.size() == 3)
        {
            const float* bias = Constant(op.inputs[2]);
            ForEachBroadcast(out, tensors[op.inputs[2]], out,
                             [&](long, long ib, long index) { y[index] += beta * bias[ib]; });
        }
        break;
    }
    default:
        break;
    }
}

} // namespace TFPlugin
