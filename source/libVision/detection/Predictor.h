#ifndef ORVIX_DETECTION_PREDICTOR_H
#define ORVIX_DETECTION_PREDICTOR_H

#include <cstdio>
#include <vector>

namespace OrvixSDK {

// The regressor of one stage of a regression-tree runtime: it turns the
// sparse binary features (the leaves reached) into a displacement for every
// landmark.  The first layer adds one weight row per active feature; further
// layers are dense, with tanh between layers and none after the last.
class Predictor
{
public:
    struct NetworkLayer
    {
        int outputs = 0;
        int inputs = 0;
        std::vector<float> bias;
        // Input k's weight for output i is at k x outputs + i, in floats or,
        // for a quantised first layer, in signed bytes with one scale per
        // output: weight = byte / rowScales[i].
        std::vector<float> weights;
        std::vector<signed char> quantWeights;
        std::vector<float> rowScales;
    };

    // Widest quantisation code accepted: the codebook of every output row
    // holds 2^bits floats, and the weights become signed bytes anyway.
    static const int kMaxBits = 16;
    static const int kMaxLayers = 8;

    Predictor(int stage, int numLayers, bool quantized);

    // Reads numLayers layers; with bits >= 1 the first one is quantised.
    // Consecutive layers must chain (inputs = the previous outputs), a
    // multi-layer predictor needs a quantised first layer, and every count
    // must fit the bytes the file still holds.  On failure the predictor is
    // left empty and false is returned.
    bool load(FILE* file, int bits);
    // out receives outputCount() values; feature indices outside the first
    // layer's inputs are ignored.
    void predict(const int* features, int count, float* out) const;

    int inputCount() const { return m_layers.empty() ? 0 : m_layers.front().inputs; }
    int outputCount() const { return m_layers.empty() ? 0 : m_layers.back().outputs; }

    std::vector<NetworkLayer> m_layers;
    int numLayers;
    int stage;
    bool quantized;

private:
    bool loadQuantizedLayer(FILE* file, int bits, NetworkLayer& layer) const;
    bool loadFloatLayer(FILE* file, NetworkLayer& layer) const;
    void firstLayer(const int* features, int count, float* out) const;
    void predictSingleLayer(const int* features, int count, float* out) const;
    void predictMultiLayer(const int* features, int count, float* out) const;
};

}  // namespace OrvixSDK

#endif
