/*
 * Reads a small layered network from a binary file and evaluates it on sparse feature indices.
 * load reads the layers in order: the first can be a quantised layer, decoded from per-row
 * codebooks into signed bytes with a scale per output, and every later layer is dense float.
 * Before any allocation, the counts read are checked against the bytes left in the file. predict
 * adds one first-layer weight row per feature index and passes the result through the dense
 * layers, with tanh between them. Until load succeeds m_layers is empty and predict writes
 * nothing.
 */
#include "detection/Predictor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "OrvixSDK/MathUtils.h"
#include "support/BinaryReader.h"

namespace OrvixSDK {

namespace {

// Largest weight matrix accepted, in entries (inputs x outputs).
const uint64_t kMaxWeights = uint64_t(1) << 28;

// values is resized before reading, so on failure it keeps the floats read so far; NaN and
// infinities are rejected.
bool readFloats(FILE* file, std::vector<float>& values, size_t count)
{
    values.resize(count);
    for (float& v : values) {
        if (!BinaryReader::readFloat(file, v) || !std::isfinite(v))
            return false;
    }
    return true;
}

bool readSize(FILE* file, int& inputs, int& outputs)
{
    int32_t in, out;
    if (!BinaryReader::readInt32(file, in) || !BinaryReader::readInt32(file, out))
        return false;
    // The product is taken in 64 bits, so two large 32-bit sizes cannot overflow before they are
    // compared with the 2^28 limit.
    if (in < 1 || out < 1 || static_cast<uint64_t>(in) * static_cast<uint64_t>(out) > kMaxWeights)
        return false;
    inputs = in;
    outputs = out;
    return true;
}

}  // namespace

Predictor::Predictor(int stage, int numLayers, bool quantized)
    : numLayers(numLayers), stage(stage), quantized(quantized)
{
}

// Each output row in the file holds a codebook of 2^bits floats followed by bits x m packed codes.
// For example, bits = 4 with 100 inputs and a bias gives m = 101, so the row is 64 codebook bytes
// plus (404 + 7) / 8 = 51 code bytes, 115 bytes in all.
bool Predictor::loadQuantizedLayer(FILE* file, int bits, NetworkLayer& layer) const
{
    if (!readSize(file, layer.inputs, layer.outputs))
        return false;
    // Only multi-layer networks store a bias slot, as the first code of each row; single-layer
    // biases stay zero.
    const bool hasBias = numLayers > 1;
    const uint64_t m = static_cast<uint64_t>(layer.inputs) + (hasBias ? 1 : 0);
    const uint64_t tableSize = uint64_t(1) << bits;
    const uint64_t packedBytes = (static_cast<uint64_t>(bits) * m + 7) / 8;
    const uint64_t rowBytes = tableSize * 4 + packedBytes;
    // Dividing the remaining bytes, instead of multiplying rowBytes by outputs, keeps the check
    // from overflowing.
    if (BinaryReader::remainingBytes(file) / rowBytes < static_cast<uint64_t>(layer.outputs))
        return false;
    const size_t outputs = static_cast<size_t>(layer.outputs);
    layer.bias.assign(outputs, 0.0f);
    layer.rowScales.assign(outputs, 0.0f);
    layer.quantWeights.assign(static_cast<size_t>(layer.inputs) * outputs, 0);
    std::vector<float> table;
    // dequantize reads whole 32-bit words: the buffer is rounded up and
    // zero-filled.
    std::vector<unsigned char> packed;
    std::vector<float> values(static_cast<size_t>(m));
    for (size_t i = 0; i < outputs; ++i) {
        if (!readFloats(file, table, static_cast<size_t>(tableSize)))
            return false;
        // The 51 code bytes of the example above become a 52-byte buffer.
        packed.assign(static_cast<size_t>((packedBytes + 3) / 4 * 4), 0);
        if (!BinaryReader::readBytes(file, packed.data(), static_cast<size_t>(packedBytes)))
            return false;
        MathUtils::dequantize(values.data(), packed.data(), table.data(), static_cast<int>(m), bits);
        float largest = 0.0f;
        for (float v : table)
            largest = std::max(largest, std::fabs(v));
        // Bytes hold -127..127: the largest codebook value maps to 127.  A
        // codebook beyond 127 (scale 0) or so small that the scale overflows
        // cannot be represented; an all-zero row keeps scale 1.
        float scale = largest > 0.0f ? std::trunc(127.0f / largest) : 1.0f;
        // For example, a largest value of 0.5 gives scale 254, so 0.5 becomes 127. A largest value
        // of 200 truncates to 0 and is rejected.
        if (!(scale >= 1.0f) || !std::isfinite(scale))
            return false;
        layer.rowScales[i] = scale;
        const size_t first = hasBias ? 1 : 0;
        if (hasBias)
            layer.bias[i] = values[0];
        // Weights are stored with each input's row running across all outputs, so firstLayer adds
        // one contiguous row per feature. The cast to int truncates toward zero, while the bias
        // stays an unscaled float.
        for (size_t k = 0; k < static_cast<size_t>(layer.inputs); ++k)
            layer.quantWeights[k * outputs + i] = static_cast<signed char>(static_cast<int>(values[k + first] * scale));
    }
    return true;
}

bool Predictor::loadFloatLayer(FILE* file, NetworkLayer& layer) const
{
    if (!readSize(file, layer.inputs, layer.outputs))
        return false;
    const uint64_t weightCount = static_cast<uint64_t>(layer.inputs) * static_cast<uint64_t>(layer.outputs);
    const uint64_t biasCount = numLayers > 1 ? static_cast<uint64_t>(layer.outputs) : 0;
    // Each float takes 4 bytes; the bias block comes before the weights in the file.
    if (BinaryReader::remainingBytes(file) / 4 < weightCount + biasCount)
        return false;
    if (numLayers > 1) {
        if (!readFloats(file, layer.bias, static_cast<size_t>(biasCount)))
            return false;
    } else {
        layer.bias.assign(static_cast<size_t>(layer.outputs), 0.0f);
    }
    return readFloats(file, layer.weights, static_cast<size_t>(weightCount));
}

bool Predictor::load(FILE* file, int bits)
{
    // Clearing first ensures that every failed load, including one rejected for bad arguments,
    // leaves the predictor empty.
    m_layers.clear();
    if (file == nullptr || numLayers < 1 || numLayers > kMaxLayers || bits < 0 || bits > kMaxBits ||
        (numLayers > 1 && bits == 0)) {
        return false;
    }
    m_layers.resize(static_cast<size_t>(numLayers));
    for (int l = 0; l < numLayers; ++l) {
        NetworkLayer& layer = m_layers[static_cast<size_t>(l)];
        // Only layer 0 can be quantised; with bits = 0 a single layer is read as floats.
        const bool ok = l == 0 && bits >= 1 ? loadQuantizedLayer(file, bits, layer) : loadFloatLayer(file, layer);
        if (!ok || (l > 0 && layer.inputs != m_layers[static_cast<size_t>(l - 1)].outputs)) {
            m_layers.clear();
            return false;
        }
    }
    // quantized is updated only after a successful load; stage is not used here.
    quantized = bits >= 1;
    return true;
}

void Predictor::firstLayer(const int* features, int count, float* out) const
{
    const NetworkLayer& layer = m_layers.front();
    const size_t outputs = static_cast<size_t>(layer.outputs);
    // The quantised path adds bytes in an int accumulator and divides by the row scale once per
    // output at the end.
    if (!layer.quantWeights.empty()) {
        std::vector<int> acc(outputs, 0);
        for (int f = 0; f < count; ++f) {
            const int v = features[f];
            // Out-of-range indices are skipped. A repeated index adds its row again.
            if (v < 0 || v >= layer.inputs)
                continue;
            const signed char* row = &layer.quantWeights[static_cast<size_t>(v) * outputs];
            for (size_t i = 0; i < outputs; ++i)
                acc[i] += row[i];
        }
        for (size_t i = 0; i < outputs; ++i)
            out[i] = static_cast<float>(acc[i]) / layer.rowScales[i] + layer.bias[i];
        return;
    }
    for (size_t i = 0; i < outputs; ++i)
        out[i] = layer.bias[i];
    for (int f = 0; f < count; ++f) {
        const int v = features[f];
        if (v < 0 || v >= layer.inputs)
            continue;
        const float* row = &layer.weights[static_cast<size_t>(v) * outputs];
        for (size_t i = 0; i < outputs; ++i)
            out[i] += row[i];
    }
}

void Predictor::predictSingleLayer(const int* features, int count, float* out) const
{
    firstLayer(features, count, out);
}

void Predictor::predictMultiLayer(const int* features, int count, float* out) const
{
    std::vector<float> previous(static_cast<size_t>(m_layers.front().outputs));
    firstLayer(features, count, previous.data());
    std::vector<float> next;
    for (size_t l = 1; l < m_layers.size(); ++l) {
        const NetworkLayer& layer = m_layers[l];
        const size_t outputs = static_cast<size_t>(layer.outputs);
        // tanh is applied to the previous layer's values before each dense layer, so the last
        // layer's outputs are left linear.
        for (float& v : previous)
            v = std::tanh(v);
        // Each output starts from its bias, and every input k adds its value times its row of
        // weights.
        next.assign(layer.bias.begin(), layer.bias.end());
        for (size_t k = 0; k < static_cast<size_t>(layer.inputs); ++k) {
            const float* row = &layer.weights[k * outputs];
            for (size_t i = 0; i < outputs; ++i)
                next[i] += previous[k] * row[i];
        }
        previous.swap(next);
    }
    std::copy(previous.begin(), previous.end(), out);
}

void Predictor::predict(const int* features, int count, float* out) const
{
    // With no layers loaded, out is left untouched.
    if (m_layers.empty())
        return;
    if (m_layers.size() < 2)
        predictSingleLayer(features, count, out);
    else
        predictMultiLayer(features, count, out);
}

}  // namespace OrvixSDK
