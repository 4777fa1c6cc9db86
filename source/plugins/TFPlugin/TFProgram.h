#ifndef TFPLUGIN_TFPROGRAM_H
#define TFPLUGIN_TFPROGRAM_H

// The operator list ("program") a ".tflite" model file carries: tensors with
// their shapes and constant data, and operators in three consecutive
// sections (host operators before the body, XNNPACK operators on
// channel-last tensors, host operators after it). The byte layout is
// described in docs/tflite-model-format.md; tools/datapack/make_tflite.py
// writes it.
//
// Parse checks everything a runner relies on for memory safety: every id in
// range, every shape consistent with its operator, every constant inside the
// weights, the sections in order. A program that passes can be run without
// further checks on the data.

#include "VinoContainer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace TFPlugin
{

const char PROGRAM_MAGIC[8] = {'O', 'R', 'V', 'X', 'X', 'N', 'N', 'P'};
const unsigned PROGRAM_VERSION = 1;
const int PROGRAM_MAX_RANK = 4;
const uint32_t PROGRAM_NO_DATA = 0xFFFFFFFFu;
// Tensors larger than this are refused (2^26 floats, 256 MB).
const long PROGRAM_MAX_ELEMENTS = 1L << 26;

enum class Place : uint8_t
{
    HOST = 0, // ONNX element order, computed by the plug-in's own code
    BODY = 1  // channel-last, computed by XNNPACK
};

enum class Section : uint32_t
{
    PRE = 0,
    BODY = 1,
    TAIL = 2
};

enum OpKind : uint32_t
{
    // XNNPACK operators (body).
    OP_CONV = 1,
    OP_DWCONV = 2,
    OP_ADD2 = 3,
    OP_MUL2 = 4,
    OP_MAXPOOL = 5,
    OP_PRELU = 6,
    OP_SIGMOID = 7,
    OP_CLAMP = 8,
    OP_PAD = 9,
    OP_RESIZE = 10,
    // Host operators.
    OP_TO_NHWC = 20,
    OP_TO_HOST = 21,
    OP_MATMUL = 22,
    OP_TRANSPOSE = 23,
    OP_RESHAPE = 24,
    OP_SLICE = 25,
    OP_CONCAT = 26,
    OP_ADD = 27,
    OP_SUB = 28,
    OP_MUL = 29,
    OP_DIV = 30,
    OP_MAX = 31,
    OP_MIN = 32,
    OP_LOG = 33,
    OP_SQRT = 34,
    OP_SIGMOID_HOST = 35,
    OP_RELU = 36,
    OP_EXP = 37,
    OP_GEMM = 38
};

struct Tensor
{
    Place place = Place::HOST;
    int rank = 0;
    int dims[PROGRAM_MAX_RANK] = {1, 1, 1, 1};
    long count = 0;
    // Constant data inside the program's bytes, or null.
    const float* data = nullptr;
};

struct Operation
{
    uint32_t kind = 0;
    Section section = Section::PRE;
    std::vector<uint32_t> inputs;
    std::vector<uint32_t> outputs;
    std::vector<int32_t> ints;
    std::vector<float> floats;
};

// A parsed program. It owns the decrypted bytes (constants are read in
// place) and overwrites them when it goes away. Immutable once parsed, so
// the model and all its runners share one by reference count.
class Program
{
public:
    // Takes the bytes over; null with a reason in error when they are not a
    // valid program for the declared input.
    static std::shared_ptr<const Program> Parse(std::vector<unsigned char> bytes,
                                                const OVPlugin::InputDeclaration& input, std::string& error);
    ~Program();

    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    const std::vector<Tensor>& Tensors() const { return tensors; }
    const std::vector<Operation>& Operations() const { return operations; }
    uint32_t InputId() const { return inputId; }
    uint32_t OutputId() const { return outputId; }

private:
    Program() = default;
    bool Read(const OVPlugin::InputDeclaration& input, std::string& error);
    bool Check(const Operation& op, std::string& error) const;

    std::vector<unsigned char> bytes;
    std::vector<Tensor> tensors;
    std::vector<Operation> operations;
    uint32_t inputId = 0;
    uint32_t outputId = 0;
};

// Name of an operator kind, for messages.
const char* OpKindName(uint32_t kind);

} // namespace TFPlugin

#endif
