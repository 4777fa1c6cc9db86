#include "fitting/ExtendedInformationFilter.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/core/core_c.h>

#include "fitting/SystemModel.h"
#include "support/OptionalCv.h"

namespace OrvixSDK
{

namespace
{

// Largest state or observation size accepted by Create (the matrices grow
// with the square of it).
const unsigned maxDimension = 20000u;

const float* floatRow(const CvMat* m, int row)
{
    return reinterpret_cast<const float*>(m->data.ptr + size_t(row) * m->step);
}

float* floatRow(CvMat* m, int row)
{
    return reinterpret_cast<float*>(m->data.ptr + size_t(row) * m->step);
}

// Builds of the product for processors with wider vectors, chosen when the
// library loads; every build computes the same bits (see multiply).  Not
// under ThreadSanitizer: the loader runs the chooser before the sanitizer's
// runtime is up, and the chooser's instrumentation would crash it.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORVIX_NO_PRODUCT_CLONES
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define ORVIX_NO_PRODUCT_CLONES
#endif
#if defined(__x86_64__) && defined(__GNUC__) && !defined(ORVIX_NO_PRODUCT_CLONES)
#define ORVIX_PRODUCT_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ORVIX_PRODUCT_CLONES
#endif

// D = A B, plus C when given (float matrices of matching sizes; D is none
// of the others).  Each entry is the sum over k, in order of k, of the
// products a_ik b_kj in double precision, plus c_ij, rounded to float once:
// the arithmetic of OpenCV's general product for float matrices, so the
// results are the same to the bit.  A product of two floats is exact in
// double, so neither the vector width nor a fused multiply-add changes a
// sum.  Four rows of D are formed at once, each row of B read once for
// them, with the columns of D innermost where they vectorise.  sums holds
// four rows of D in double.
ORVIX_PRODUCT_CLONES
void multiply(const CvMat* A, const CvMat* B, const CvMat* C, CvMat* D, std::vector<double>& sums)
{
    const int rows = A->rows;
    const int inner = A->cols;
    const int cols = B->cols;
    sums.resize(4 * size_t(cols));
    for (int i = 0; i < rows; i += 4)
    {
        const int block = std::min(4, rows - i);
        std::fill(sums.begin(), sums.end(), 0.0);
        double* s0 = sums.data();
        double* s1 = s0 + cols;
        double* s2 = s1 + cols;
        double* s3 = s2 + cols;
        // A short last block repeats its last row; those sums are not stored.
        const float* a0 = floatRow(A, i);
        const float* a1 = floatRow(A, i + std::min(1, block - 1));
        const float* a2 = floatRow(A, i + std::min(2, block - 1));
        const float* a3 = floatRow(A, i + std::min(3, block - 1));
        for (int k = 0; k < inner; ++k)
        {
            const double x0 = a0[k], x1 = a1[k], x2 = a2[k], x3 = a3[k];
            const float* b = floatRow(B, k);
            for (int j = 0; j < cols; ++j)
            {
                const double bj = b[j];
                s0[j] += x0 * bj;
                s1[j] += x1 * bj;
                s2[j] += x2 * bj;
                s3[j] += x3 * bj;
            }
        }
        for (int r = 0; r < block; ++r)
        {
            const double* s = sums.data() + size_t(r) * size_t(cols);
            float* d = floatRow(D, i + r);
            if (C != nullptr)
            {
                const float* c = floatRow(C, i + r);
                for (int j = 0; j < cols; ++j)
                    d[j] = float(s[j] + double(c[j]));
            }
            else
            {
                for (int j = 0; j < cols; ++j)
                    d[j] = float(s[j]);
            }
        }
    }
}

} // namespace

ExtendedInformationFilter::ExtendedInformationFilter()
    : model(nullptr), created(false), initialized(false), state(nullptr), predictedState(nullptr),
      information(nullptr), covariance(nullptr), predictedInformation(nullptr), processNoiseInv(nullptr),
      observationNoiseInv(nullptr), processJacobian(nullptr), predictedObservation(nullptr),
      innovation(nullptr), observationJacobian(nullptr), weightedJacobianT(nullptr), gain(nullptr),
      observationNoiseInvDiagonal(nullptr), diagonalObservationNoise(false), noiseMatrixFilled(false)
{
}

ExtendedInformationFilter::~ExtendedInformationFilter()
{
    Destroy();
}

bool ExtendedInformationFilter::Create(SystemModel* systemModel)
{
    Destroy();
    if (systemModel == nullptr || !systemModel->IsCreated())
        return false;
    const unsigned n = systemModel->GetNumberOfStates();
    const unsigned m = systemModel->GetNumberOfObservations();
    if (n == 0 || m == 0 || n > maxDimension || m > maxDimension)
        return false;
    const int ni = int(n), mi = int(m);
    try
    {
        state = cvCreateMat(ni, 1, CV_32FC1);
        predictedState = cvCreateMat(ni, 1, CV_32FC1);
        information = cvCreateMat(ni, ni, CV_32FC1);
        covariance = cvCreateMat(ni, ni, CV_32FC1);
        predictedInformation = cvCreateMat(ni, ni, CV_32FC1);
        processNoiseInv = cvCreateMat(ni, ni, CV_32FC1);
        observationNoiseInv = cvCreateMat(mi, mi, CV_32FC1);
        processJacobian = cvCreateMat(ni, ni, CV_32FC1);
        predictedObservation = cvCreateMat(mi, 1, CV_32FC1);
        innovation = cvCreateMat(mi, 1, CV_32FC1);
        observationJacobian = cvCreateMat(mi, ni, CV_32FC1);
        weightedJacobianT = cvCreateMat(ni, mi, CV_32FC1);
        gain = cvCreateMat(ni, mi, CV_32FC1);
        observationNoiseInvDiagonal = cvCreateMat(mi, 1, CV_32FC1);
        productSums.assign(4 * size_t(std::max(ni, mi)), 0.0);
    }
    catch (...)
    {
        Destroy();
        return false;
    }
    for (CvMat* m : {state, predictedState, information, covariance, predictedInformation, processNoiseInv,
                     observationNoiseInv, processJacobian, predictedObservation, innovation,
                     observationJacobian, weightedJacobianT, gain, observationNoiseInvDiagonal})
        cvSetZero(m);
    diagonalObservationNoise = false;
    noiseMatrixFilled = false;
    model = systemModel;
    created = true;
    return true;
}

bool ExtendedInformationFilter::Initialize(const CvMat* initialState, const CvMat* initialInformation)
{
    if (!created || initialState == nullptr || initialInformation == nullptr)
        return false;
    const int n = state->rows;
    if (elementCount(initialState) != n || CV_MAT_CN(initialState->type) != 1 ||
        !CV_IS_MAT_CONT(initialState->type) || initialInformation->rows != n || initialInformation->cols != n ||
        CV_MAT_CN(initialInformation->type) != 1)
        return false;
    for (int i = 0; i < n; ++i)
        state->data.fl[i] = float(cvGetReal1D(initialState, i));
    cvConvert(initialInformation, information);
    cvCopy(information, predictedInformation);
    initialized = true;
    return true;
}

bool ExtendedInformationFilter::Update(const CvMat* observation)
{
    if (!created || !initialized || observation == nullptr)
        return false;
    const int n = state->rows;
    const int m = innovation->rows;
    if (elementCount(observation) != m || CV_MAT_CN(observation->type) != 1 ||
        !CV_IS_MAT_CONT(observation->type))
        return false;

    if (!model->ProcessNoiseInv(processNoiseInv) || !takeObservationNoiseInv())
        return false;
    if (!model->PredictState(predictedState, state) || !model->ProcessJacobian(processJacobian))
        return false;
    // No information is carried over from the previous update: the process
    // noise alone is the prior of this step.
    cvCopy(processNoiseInv, predictedInformation);
    if (!model->ObservationJacobianAndObserve(observationJacobian, predictedObservation, predictedState))
        return false;

    // Y = H' R^-1 H + Q^-1, P = Y^-1, K = P H' R^-1.
    weightJacobian();
    multiply(weightedJacobianT, observationJacobian, predictedInformation, information, productSums);
    if (cvInvert(information, covariance, CV_LU) == 0.0)
        return false;
    multiply(covariance, weightedJacobianT, nullptr, gain, productSums);

    for (int i = 0; i < m; ++i)
        innovation->data.fl[i] = float(cvGetReal1D(observation, i)) - predictedObservation->data.fl[i];

    // x = predicted + K (z - h), written only when every entry is finite.
    for (int i = 0; i < n; ++i)
    {
        const float* k = floatRow(gain, i);
        double sum = 0.0;
        for (int j = 0; j < m; ++j)
            sum += double(k[j]) * innovation->data.fl[j];
        const float x = float(predictedState->data.fl[i] + sum);
        if (!std::isfinite(x))
            return false;
        predictedState->data.fl[i] = x;
    }
    cvCopy(predictedState, state);
    return true;
}

bool ExtendedInformationFilter::takeObservationNoiseInv()
{
    diagonalObservationNoise = model->ObservationNoiseInvDiagonal(observationNoiseInvDiagonal);
    if (!diagonalObservationNoise)
    {
        noiseMatrixFilled = true;
        return model->ObservationNoiseInv(observationNoiseInv);
    }
    // The whole matrix stays R^-1: its diagonal is written and the rest,
    // zero since Create or cleared once here, is left alone.
    if (noiseMatrixFilled)
    {
        cvSetZero(observationNoiseInv);
        noiseMatrixFilled = false;
    }
    const int m = observationNoiseInvDiagonal->rows;
    for (int i = 0; i < m; ++i)
        CV_MAT_ELEM(*observationNoiseInv, float, i, i) = observationNoiseInvDiagonal->data.fl[i];
    return true;
}

void ExtendedInformationFilter::weightJacobian()
{
    // H' R^-1, skipping the zero entries of R^-1: the observation noise is
    // usually diagonal, and a dense product would cost n m^2.
    const int n = state->rows;
    const int m = innovation->rows;
    cvSetZero(weightedJacobianT);
    if (diagonalObservationNoise)
    {
        // Column j of H' R^-1 is row j of H times entry j of the diagonal;
        // the same sums as below, without scanning the m x m matrix.
        const float* d = observationNoiseInvDiagonal->data.fl;
        for (int j = 0; j < m; ++j)
        {
            const float r = d[j];
            if (r == 0.0f)
                continue;
            const float* h = floatRow(observationJacobian, j);
            for (int i = 0; i < n; ++i)
                CV_MAT_ELEM(*weightedJacobianT, float, i, j) += h[i] * r;
        }
        return;
    }
    for (int j = 0; j < m; ++j)
    {
        const float* h = floatRow(observationJacobian, j);
        const float* rinv = floatRow(observationNoiseInv, j);
        for (int k = 0; k < m; ++k)
        {
            const float r = rinv[k];
            if (r == 0.0f)
                continue;
            for (int i = 0; i < n; ++i)
                CV_MAT_ELEM(*weightedJacobianT, float, i, k) += h[i] * r;
        }
    }
}

void ExtendedInformationFilter::Destroy()
{
    for (CvMat** m : {&state, &predictedState, &information, &covariance, &predictedInformation,
                      &processNoiseInv, &observationNoiseInv, &processJacobian, &predictedObservation,
                      &innovation, &observationJacobian, &weightedJacobianT, &gain,
                      &observationNoiseInvDiagonal})
        releaseAndClear(*m);
    diagonalObservationNoise = false;
    noiseMatrixFilled = false;
    model = nullptr;
    created = false;
    initialized = false;
}

} // namespace OrvixSDK
