/*
 * Checks ExtendedInformationFilter against a linear test model z = A x whose process step is the
 * identity, whose Jacobian is A and whose noises are diagonal. The fixture draws a 5x3 A from a
 * seeded generator. start() must run Create and then Initialize before any Update, and state()
 * copies the float state back out. Results are compared with a double-precision closed-form step,
 * with weighted least squares after many steps and, for a 29x200 system, entry for entry between
 * the whole and diagonal R^-1 paths and against cvGEMM products. Further cases check the
 * call-order guards and that failed updates leave the state unchanged.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>

#include "fitting/ExtendedInformationFilter.h"
#include "fitting/SystemModel.h"

using OrvixSDK::ExtendedInformationFilter;
using OrvixSDK::SystemModel;

namespace {

// A linear system z = A x with diagonal noises, for checks against the
// closed-form information-filter step.
class LinearModel : public SystemModel
{
public:
    // Every noise variance starts at 1 and A at zero, so a caller must fill A before the
    // observations carry any information.
    LinearModel(int states, int observations) : n(states), m(observations), A(observations, states, CV_64F)
    {
        q.assign(size_t(n), 1.0);
        r.assign(size_t(m), 1.0);
        A = 0.0;
    }

    bool IsCreated() const override { return created; }
    unsigned GetNumberOfStates() const override { return unsigned(n); }
    unsigned GetNumberOfObservations() const override { return unsigned(m); }

    // The identity process: the prediction equals the state and F is I, so only Q^-1 shapes the
    // predicted information.
    bool PredictState(CvMat* predicted, CvMat* state) override
    {
        cvCopy(state, predicted);
        return true;
    }
    bool ProcessJacobian(CvMat* F) override
    {
        cvSetIdentity(F);
        return true;
    }
    bool ProcessNoise(CvMat* Q) override { return diagonal(Q, q, false); }
    bool ProcessNoiseInv(CvMat* Qinv) override { return diagonal(Qinv, q, true); }
    // Sums A x in double from the float state and rounds each observation once to float. The state
    // must be a float column of at least n entries.
    bool Observe(CvMat* observation, CvMat* state) override
    {
        for (int i = 0; i < m; ++i)
        {
            double sum = 0.0;
            for (int j = 0; j < n; ++j)
                sum += A.at<double>(i, j) * state->data.fl[j];
            observation->data.fl[i] = float(sum);
        }
        return true;
    }
    // Counts every call, failing ones included, so a test can tell whether an update reached the
    // model. With failJacobian set it returns false before touching H, and a null observation asks
    // for the Jacobian alone.
    bool ObservationJacobianAndObserve(CvMat* H, CvMat* observation, CvMat* state) override
    {
        ++jacobianCalls;
        if (failJacobian)
            return false;
        for (int i = 0; i < m; ++i)
            for (int j = 0; j < n; ++j)
                CV_MAT_ELEM(*H, float, i, j) = float(A.at<double>(i, j));
        return observation == nullptr || Observe(observation, state);
    }
    bool ObservationNoise(CvMat* R) override { return diagonal(R, r, false); }
    // Writes the inverse variances, then, for a nonzero coupling with at least two observations,
    // puts the same value at (0,1) and (1,0), which keeps R^-1 symmetric.
    bool ObservationNoiseInv(CvMat* Rinv) override
    {
        diagonal(Rinv, r, true);
        // A coupling of the first two observations, when asked for.
        if (m > 1 && coupling != 0.0)
            CV_MAT_ELEM(*Rinv, float, 0, 1) = CV_MAT_ELEM(*Rinv, float, 1, 0) = float(coupling);
        return true;
    }
    // Hands R^-1 out as m inverse variances only when giveDiagonal is set and there is no
    // coupling. Returning false otherwise lets one model switch between the whole-matrix and
    // diagonal paths.
    bool ObservationNoiseInvDiagonal(CvMat* d) override
    {
        if (!giveDiagonal || coupling != 0.0)
            return false;
        for (int i = 0; i < m; ++i)
            d->data.fl[i] = float(1.0 / r[size_t(i)]);
        return true;
    }

    // The face-specific slots are not used by the filter.
    bool Create(unsigned, unsigned, unsigned, unsigned, float, float, const float*, int) override { return false; }
    bool SetInitialState(const float*, const float*, const CvMat*, const CvMat*, CvMat*) override { return false; }
    bool SetNoiseCovariance(const CvMat*, const CvMat*, const CvMat*) override { return false; }
    bool ExtractData(float*, float*, CvMat*, CvMat*, CvMat*) override { return false; }
    void Destroy() override { created = false; }

    bool created = true;
    bool failJacobian = false;
    bool giveDiagonal = false;  // hand R^-1 out as its diagonal
    double coupling = 0.0;      // off-diagonal entry of R^-1 (then not diagonal)
    int jacobianCalls = 0;
    int n, m;
    cv::Mat A;
    std::vector<double> q, r;

private:
    // Zeroes M, then fills its first d.size() diagonal entries with d or 1/d. An infinite variance
    // gives an inverse of exactly 0, which removes the prior on that state.
    static bool diagonal(CvMat* M, const std::vector<double>& d, bool inverse)
    {
        cvSetZero(M);
        for (size_t i = 0; i < d.size(); ++i)
            CV_MAT_ELEM(*M, float, int(i), int(i)) = float(inverse ? 1.0 / d[i] : d[i]);
        return true;
    }
};

// x + (A' R^-1 A + Q^-1)^-1 A' R^-1 (z - A x) in double.
std::vector<double> closedFormStep(const LinearModel& model, const std::vector<double>& x,
                                   const std::vector<double>& z)
{
    // Q^-1 stands in for the predicted information, which the tests expect to be rebuilt from the
    // process noise at every Update.
    cv::Mat Qinv = cv::Mat::zeros(model.n, model.n, CV_64F), Rinv = cv::Mat::zeros(model.m, model.m, CV_64F);
    for (int i = 0; i < model.n; ++i)
        Qinv.at<double>(i, i) = 1.0 / model.q[size_t(i)];
    for (int i = 0; i < model.m; ++i)
        Rinv.at<double>(i, i) = 1.0 / model.r[size_t(i)];
    cv::Mat X(x, true), Z(z, true);
    cv::Mat Y = model.A.t() * Rinv * model.A + Qinv;
    // The LU inverse holds while Y is nonsingular, for example when every q and r is finite and
    // positive.
    cv::Mat step = Y.inv(cv::DECOMP_LU) * model.A.t() * Rinv * (Z - model.A * X);
    cv::Mat next = X + step;
    return std::vector<double>(next.begin<double>(), next.end<double>());
}

struct MatDeleter
{
    // cvReleaseMat takes the pointer by address, so the local copy is passed and then nulled.
    void operator()(CvMat* m) const { cvReleaseMat(&m); }
};
using MatPtr = std::unique_ptr<CvMat, MatDeleter>;

MatPtr column(const std::vector<double>& values)
{
    // Values are narrowed to float, since every matrix handed to the filter is CV_32FC1.
    MatPtr m(cvCreateMat(int(values.size()), 1, CV_32FC1));
    for (size_t i = 0; i < values.size(); ++i)
        m->data.fl[i] = float(values[i]);
    return m;
}

MatPtr identity(int n)
{
    MatPtr m(cvCreateMat(n, n, CV_32FC1));
    cvSetIdentity(m.get());
    return m;
}

class ExtendedInformationFilterTest : public ::testing::Test
{
protected:
    // Seed 3 fixes A, so each test sees the same 5x3 system. The uneven q and r give each state
    // and observation a different weight.
    ExtendedInformationFilterTest() : model(3, 5)
    {
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> unit(-1.0, 1.0);
        for (int i = 0; i < model.m; ++i)
            for (int j = 0; j < model.n; ++j)
                model.A.at<double>(i, j) = unit(rng);
        model.q = {0.5, 2.0, 0.1};
        model.r = {0.01, 0.02, 0.5, 0.01, 1.0};
    }

    // An ASSERT inside a void helper leaves only the helper, so a failed start is reported but the
    // test body goes on. The identity is the initial information.
    void start(const std::vector<double>& x)
    {
        ASSERT_TRUE(filter.Create(&model));
        MatPtr s = column(x), info = identity(model.n);
        ASSERT_TRUE(filter.Initialize(s.get(), info.get()));
    }

    // Reads filter.state directly, which exists only between a successful Create and Destroy.
    std::vector<double> state() const
    {
        std::vector<double> x(size_t(model.n));
        for (int i = 0; i < model.n; ++i)
            x[size_t(i)] = filter.state->data.fl[i];
        return x;
    }

    LinearModel model;
    ExtendedInformationFilter filter;
    const std::vector<double> x0 = {0.3, -1.2, 2.0};
    const std::vector<double> z = {1.0, -0.5, 0.25, 2.0, -1.5};
};

TEST_F(ExtendedInformationFilterTest, OneUpdateIsTheClosedFormStep)
{
    start(x0);
    ASSERT_TRUE(filter.Update(column(z).get()));
    const std::vector<double> want = closedFormStep(model, x0, z);
    for (int i = 0; i < model.n; ++i)
        EXPECT_NEAR(want[size_t(i)], filter.state->data.fl[i], 1e-5 * std::max(1.0, std::fabs(want[size_t(i)])));

    // The information of the step is H' R^-1 H + Q^-1 and the gain P H' R^-1.
    cv::Mat Y = cv::cvarrToMat(filter.information), P = cv::cvarrToMat(filter.covariance);
    cv::Mat product;
    // P must be the inverse of Y, so Y * P is formed in float and widened to double for the norm
    // against the identity.
    cv::Mat(Y * P).convertTo(product, CV_64F);
    EXPECT_LT(cv::norm(product - cv::Mat::eye(model.n, model.n, CV_64F), cv::NORM_INF), 1e-4);

    // A second step starts from the process noise again: no information is
    // carried over from the first.
    const std::vector<double> x1 = state();
    ASSERT_TRUE(filter.Update(column(z).get()));
    const std::vector<double> want2 = closedFormStep(model, x1, z);
    for (int i = 0; i < model.n; ++i)
    {
        EXPECT_NEAR(want2[size_t(i)], filter.state->data.fl[i], 1e-5 * std::max(1.0, std::fabs(want2[size_t(i)])));
        // After the second step the predicted information's diagonal must be exactly 1/q, which
        // shows it comes from Q^-1 and not from the first step's Y.
        EXPECT_FLOAT_EQ(float(1.0 / model.q[size_t(i)]), CV_MAT_ELEM(*filter.predictedInformation, float, i, i));
    }
}

TEST_F(ExtendedInformationFilterTest, RepeatedUpdatesReachTheLeastSquaresSolution)
{
    start(x0);
    MatPtr zm = column(z);
    // A fixed point of x + (A' R^-1 A + Q^-1)^-1 A' R^-1 (z - A x) needs A' R^-1 (z - A x) = 0,
    // the weighted least-squares condition. 60 steps bring the state within 1e-4 of it.
    for (int k = 0; k < 60; ++k)
        ASSERT_TRUE(filter.Update(zm.get()));
    // Weighted least squares: (A' R^-1 A)^-1 A' R^-1 z.
    cv::Mat Rinv = cv::Mat::zeros(model.m, model.m, CV_64F);
    for (int i = 0; i < model.m; ++i)
        Rinv.at<double>(i, i) = 1.0 / model.r[size_t(i)];
    cv::Mat ls = (model.A.t() * Rinv * model.A).inv() * model.A.t() * Rinv * cv::Mat(z, true);
    for (int i = 0; i < model.n; ++i)
        EXPECT_NEAR(ls.at<double>(i), filter.state->data.fl[i], 1e-4);
}

TEST_F(ExtendedInformationFilterTest, TinyProcessNoisePinsAState)
{
    // A variance of 1e-7 gives state 1 an information of 1e7, so the observations barely move it.
    // State 0, with variance 1, must still move by more than 0.01.
    model.q = {1.0, 1e-7, 1.0};
    start(x0);
    ASSERT_TRUE(filter.Update(column(z).get()));
    EXPECT_NEAR(x0[1], filter.state->data.fl[1], 1e-4);
    EXPECT_GT(std::fabs(filter.state->data.fl[0] - x0[0]), 1e-2);
}

TEST_F(ExtendedInformationFilterTest, LifecycleGuards)
{
    MatPtr zm = column(z), s = column(x0), info = identity(3);
    // Nothing works before Create.
    EXPECT_FALSE(filter.Initialize(s.get(), info.get()));
    EXPECT_FALSE(filter.Update(zm.get()));
    // A null model is refused.
    EXPECT_FALSE(filter.Create(nullptr));
    // A model that reports itself not created is refused, and the filter stays uncreated.
    model.created = false;
    EXPECT_FALSE(filter.Create(&model));
    EXPECT_FALSE(filter.created);
    model.created = true;

    ASSERT_TRUE(filter.Create(&model));
    // Create sizes the work matrices from the model: H is m x n (5 x 3) and R^-1 has m rows.
    EXPECT_EQ(5, filter.observationJacobian->rows);
    EXPECT_EQ(3, filter.observationJacobian->cols);
    EXPECT_EQ(5, filter.observationNoiseInv->rows);
    // Update before Initialize fails and leaves the state alone.
    filter.state->data.fl[0] = 42.0f;
    EXPECT_FALSE(filter.Update(zm.get()));
    EXPECT_EQ(42.0f, filter.state->data.fl[0]);
    EXPECT_EQ(0, model.jacobianCalls);

    // Sizes must match.
    MatPtr shortState = column({1.0, 2.0}), bigInfo = identity(4);
    // A 2-entry state and a 4x4 information matrix each mismatch the 3 states. Both are refused
    // without setting initialized.
    EXPECT_FALSE(filter.Initialize(shortState.get(), info.get()));
    EXPECT_FALSE(filter.Initialize(s.get(), bigInfo.get()));
    EXPECT_FALSE(filter.initialized);
    ASSERT_TRUE(filter.Initialize(s.get(), info.get()));
    // Even after a good Initialize, an observation of the wrong length and a null one still fail.
    EXPECT_FALSE(filter.Update(column({1.0, 2.0}).get()));
    EXPECT_FALSE(filter.Update(nullptr));

    // Destroy nulls the state and clears both flags, so Update is refused again.
    filter.Destroy();
    EXPECT_FALSE(filter.created);
    EXPECT_FALSE(filter.initialized);
    EXPECT_EQ(nullptr, filter.state);
    EXPECT_FALSE(filter.Update(zm.get()));
}

TEST_F(ExtendedInformationFilterTest, FailedUpdatesKeepTheState)
{
    start(x0);
    const std::vector<double> before = state();

    // An observation that is not a number.
    std::vector<double> bad = z;
    // A single NaN observation must fail the whole update. The state is then compared exactly, as
    // vectors, with the one before.
    bad[2] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(filter.Update(column(bad).get()));
    EXPECT_EQ(before, state());

    // A model that cannot evaluate its Jacobian.
    model.failJacobian = true;
    EXPECT_FALSE(filter.Update(column(z).get()));
    EXPECT_EQ(before, state());
    model.failJacobian = false;

    // A singular information matrix: no prior and two identical states.
    model.q = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(), 1.0};
    for (int i = 0; i < model.m; ++i)
        model.A.at<double>(i, 1) = model.A.at<double>(i, 0);
    EXPECT_FALSE(filter.Update(column(z).get()));
    EXPECT_EQ(before, state());

    // The filter works again once the system is sound.
    model.q = {1.0, 1.0, 1.0};
    EXPECT_TRUE(filter.Update(column(z).get()));
}

// The bits of a float matrix, for exact comparisons.
std::vector<float> entries(const CvMat* m)
{
    // Entries are listed row by row, so equal vectors mean equal float values at equal positions.
    std::vector<float> out;
    for (int i = 0; i < m->rows; ++i)
        for (int j = 0; j < m->cols; ++j)
            out.push_back(CV_MAT_ELEM(*m, float, i, j));
    return out;
}

// A system of the fitters' size (29 states, 200 observations) with entries
// of many magnitudes and noises that differ per observation.
LinearModel fitterSizedModel()
{
    // Entries of A are unit draws scaled by 10^-6 to 10^3, and q spans the same powers. Seed 11
    // makes every call build the same system.
    LinearModel model(29, 200);
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-6, 3);
    for (int i = 0; i < model.m; ++i)
        for (int j = 0; j < model.n; ++j)
            model.A.at<double>(i, j) = unit(rng) * std::pow(10.0, exponent(rng));
    for (double& q : model.q)
        q = std::pow(10.0, exponent(rng));
    for (size_t i = 0; i < model.r.size(); ++i)
        model.r[i] = i % 7 == 3 ? 1e5 : 0.5 + unit(rng) * 0.4;
    return model;
}

std::vector<double> observations(const LinearModel& model)
{
    std::vector<double> z(size_t(model.m));
    for (int i = 0; i < model.m; ++i)
        z[size_t(i)] = std::sin(0.37 * i) * 3.0;
    return z;
}

TEST(ExtendedInformationFilterProducts, ADiagonalNoiseGivesTheSameStepsToTheBit)
{
    // The same system, with R^-1 handed out whole and as its diagonal: every
    // matrix of the step and the state agree exactly, over several steps.
    LinearModel dense = fitterSizedModel(), diagonal = fitterSizedModel();
    // This flag is the only difference, so a takes R^-1 as an m x m matrix and b as its diagonal.
    diagonal.giveDiagonal = true;
    ExtendedInformationFilter a, b;
    const std::vector<double> x(29, 0.1);
    MatPtr z = column(observations(dense)), s = column(x), info = identity(29);
    ASSERT_TRUE(a.Create(&dense) && a.Initialize(s.get(), info.get()));
    ASSERT_TRUE(b.Create(&diagonal) && b.Initialize(s.get(), info.get()));
    for (int step = 0; step < 3; ++step)
    {
        ASSERT_TRUE(a.Update(z.get()));
        ASSERT_TRUE(b.Update(z.get()));
        EXPECT_FALSE(a.diagonalObservationNoise);
        EXPECT_TRUE(b.diagonalObservationNoise);
        // Equality is exact: the diagonal path must yield the same float in every entry of each
        // compared matrix, step after step.
        EXPECT_EQ(entries(a.observationNoiseInv), entries(b.observationNoiseInv));
        EXPECT_EQ(entries(a.weightedJacobianT), entries(b.weightedJacobianT));
        EXPECT_EQ(entries(a.information), entries(b.information));
        EXPECT_EQ(entries(a.gain), entries(b.gain));
        ASSERT_EQ(entries(a.state), entries(b.state)) << "step " << step;
    }
}

TEST(ExtendedInformationFilterProducts, TheProductsAreThoseOfOpenCvsGemm)
{
    // Y = H' R^-1 H + Q^-1 and K = P H' R^-1, each entry summed in double
    // and rounded once, as cvGEMM computes them for float matrices.
    LinearModel model = fitterSizedModel();
    model.giveDiagonal = true;
    ExtendedInformationFilter filter;
    MatPtr z = column(observations(model)), s = column(std::vector<double>(29, -0.2)), info = identity(29);
    ASSERT_TRUE(filter.Create(&model) && filter.Initialize(s.get(), info.get()));
    ASSERT_TRUE(filter.Update(z.get()));
    MatPtr Y(cvCreateMat(29, 29, CV_32FC1)), K(cvCreateMat(29, model.m, CV_32FC1));
    // Flags 0 give weightedJacobianT * H + predictedInformation, then covariance *
    // weightedJacobianT with no added term. Both are written to float matrices for the exact
    // comparison.
    cvGEMM(filter.weightedJacobianT, filter.observationJacobian, 1.0, filter.predictedInformation, 1.0, Y.get(), 0);
    cvGEMM(filter.covariance, filter.weightedJacobianT, 1.0, nullptr, 0.0, K.get(), 0);
    EXPECT_EQ(entries(Y.get()), entries(filter.information));
    EXPECT_EQ(entries(K.get()), entries(filter.gain));
}

TEST_F(ExtendedInformationFilterTest, TheNoiseMatrixStaysRInverseWhenTheModelSwitchesToADiagonal)
{
    // First a coupled noise, handed out whole; then a diagonal one: the
    // filter's R^-1 loses the coupling and steps as a fresh filter would.
    model.coupling = 0.5;
    model.giveDiagonal = true;
    start(x0);
    ASSERT_TRUE(filter.Update(column(z).get()));
    EXPECT_FALSE(filter.diagonalObservationNoise);
    EXPECT_FLOAT_EQ(0.5f, CV_MAT_ELEM(*filter.observationNoiseInv, float, 0, 1));

    // Clearing the coupling lets the next update take the diagonal. Every off-diagonal entry, the
    // former 0.5 included, must then read exactly zero.
    model.coupling = 0.0;
    const std::vector<double> x1 = state();
    ASSERT_TRUE(filter.Update(column(z).get()));
    EXPECT_TRUE(filter.diagonalObservationNoise);
    for (int i = 0; i < model.m; ++i)
        for (int j = 0; j < model.m; ++j)
            EXPECT_EQ(i == j ? float(1.0 / model.r[size_t(i)]) : 0.0f,
                      CV_MAT_ELEM(*filter.observationNoiseInv, float, i, j));
    // The reference starts from the state after the first step, as a fresh filter started there
    // would.
    const std::vector<double> want = closedFormStep(model, x1, z);
    for (int i = 0; i < model.n; ++i)
        EXPECT_NEAR(want[size_t(i)], filter.state->data.fl[i], 1e-5 * std::max(1.0, std::fabs(want[size_t(i)])));
}

}  // namespace
