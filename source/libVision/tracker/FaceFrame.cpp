/*
 * Holds a similarity transform between the face's rigid points on a reference frame and on the
 * current frame, so that points can be smoothed in face coordinates. setReference records the
 * rigid points in pixels and resets the transform to the identity. estimate fits rotation, scale
 * and translation by least squares on each frame, and smoothMotion filters that fit over time into
 * the placed transform. toFace maps image points into the reference frame with the estimated
 * transform, and carryChange brings changed points back, using the placed transform when smoothing
 * moved it. hasReference depends on the stored width, so nothing works until setReference
 * succeeds.
 */
#include "tracker/FaceFrame.h"

#include <cmath>

#include "OrvixSDK/FDP.h"
#include "filtering/SmoothingFilter.h"

namespace OrvixSDK {

namespace {

// Points that move with the skull and hardly with expression: the eye
// corners and the nose (bone, wings, nostrils, midline).  The lids, brows,
// lips and jaw are left out, as are the outline points, which slide along
// the face's edge as the head turns.
const int kRigidPoints[][2] = {
    {3, 7},   {3, 8},   {3, 11},  {3, 12},  {9, 1},   {9, 2},   {9, 3},   {9, 4},   {9, 5},
    {9, 6},   {9, 7},   {9, 12},  {9, 13},  {9, 14},  {9, 15},  {14, 13}, {14, 14}, {14, 15},
    {14, 16}, {14, 17}, {14, 18}, {14, 19}, {14, 20}, {14, 22}, {14, 23}, {14, 24}, {14, 25},
};

// setReference and estimate both refuse to fit with fewer points than this.
const std::size_t kFewestPoints = 3;

// The motion filter keeps what the point filter keeps: 31 values, of which
// those of the last 310 ms are used.
const int kMotionHistory = 31;
const int kMotionWindow = 310;
const float kTurnFactorAdded = 3.0f;

}  // namespace

// smoothMotion passes this filter four values per frame: the centre's x and y offsets, then a and
// b.
FaceFrame::FaceFrame() : motionFilter(new SmoothingFilter(4, kMotionHistory)) {}

FaceFrame::~FaceFrame() = default;

bool FaceFrame::setReference(const FDP& points, int frameWidth, int frameHeight)
{
    // Everything is reset before the checks, so a failed call leaves no reference and an identity
    // transform rather than the previous run's.
    reference.clear();
    width = 0;
    height = 0;
    a = 1.0;
    b = 0.0;
    if (frameWidth <= 0 || frameHeight <= 0)
        return false;
    double sum[2] = {0.0, 0.0};
    for (const auto& p : kRigidPoints) {
        if (!points.FPIsDefined(p[0], p[1]))
            continue;
        const float* position = points.getFPPos(p[0], p[1]);
        // Positions are normalised, so multiplying by the frame size gives pixels: a point at 0.5,
        // 0.25 in a 640 x 480 frame lies at 320, 120.
        const double x = static_cast<double>(position[0]) * frameWidth;
        const double y = static_cast<double>(position[1]) * frameHeight;
        if (!std::isfinite(x) || !std::isfinite(y))
            continue;
        reference.push_back({p[0], p[1], x, y});
        sum[0] += x;
        sum[1] += y;
    }
    if (reference.size() < kFewestPoints) {
        reference.clear();
        return false;
    }
    width = frameWidth;
    height = frameHeight;
    const double n = static_cast<double>(reference.size());
    // Both centroids are equal here, so the transform starts as the identity.
    referenceCentre[0] = centre[0] = sum[0] / n;
    referenceCentre[1] = centre[1] = sum[1] / n;
    // The placed transform starts equal to the estimated one, and the motion filter forgets the
    // previous run's history.
    placeAsEstimated();
    motionFilter->reset();
    return true;
}

bool FaceFrame::estimate(const FDP& points)
{
    if (!hasReference())
        return false;
    // Both centroids over the points defined now, then the closed-form least
    // squares rotation and scale between the centred sets.
    double from[2] = {0.0, 0.0};
    double to[2] = {0.0, 0.0};
    std::size_t n = 0;
    // current and shared are indexed like reference, so the second pass can pair each stored point
    // with its current position.
    std::vector<double> current(2 * reference.size(), 0.0);
    std::vector<bool> shared(reference.size(), false);
    // Only points defined in both frames enter either centroid, so a point that is lost now moves
    // neither centroid.
    for (std::size_t k = 0; k < reference.size(); ++k) {
        const Rigid& r = reference[k];
        if (!points.FPIsDefined(r.group, r.index))
            continue;
        const float* position = points.getFPPos(r.group, r.index);
        const double x = static_cast<double>(position[0]) * width;
        const double y = static_cast<double>(position[1]) * height;
        if (!std::isfinite(x) || !std::isfinite(y))
            continue;
        current[2 * k] = x;
        current[2 * k + 1] = y;
        shared[k] = true;
        from[0] += r.x;
        from[1] += r.y;
        to[0] += x;
        to[1] += y;
        ++n;
    }
    if (n < kFewestPoints)
        return false;
    for (int c = 0; c < 2; ++c) {
        from[c] /= static_cast<double>(n);
        to[c] /= static_cast<double>(n);
    }
    double spread = 0.0;
    double dot = 0.0;
    double cross = 0.0;
    for (std::size_t k = 0; k < reference.size(); ++k) {
        if (!shared[k])
            continue;
        // Centring makes spread the reference's scatter about its centroid; dot and cross divided
        // by spread give a = s cos θ and b = s sin θ.
        const double rx = reference[k].x - from[0];
        const double ry = reference[k].y - from[1];
        const double px = current[2 * k] - to[0];
        const double py = current[2 * k + 1] - to[1];
        spread += rx * rx + ry * ry;
        dot += rx * px + ry * py;
        cross += rx * py - ry * px;
    }
    // A near-zero scatter, with all reference points on one spot, gives no fit; the negated test
    // also rejects NaN.
    if (!(spread > 1e-9))
        return false;
    // Example: points turned by 90 degrees, with px = -ry and py = rx, give dot 0 and cross equal
    // to spread, so a = 0 and b = 1. A pure shift gives a = 1, b = 0 and moves only the centre.
    const double newA = dot / spread;
    const double newB = cross / spread;
    // A scale near zero would make toFace divide by almost nothing, so such a fit is refused and
    // the old transform kept.
    if (!std::isfinite(newA) || !std::isfinite(newB) || newA * newA + newB * newB < 1e-12)
        return false;
    a = newA;
    b = newB;
    referenceCentre[0] = from[0];
    referenceCentre[1] = from[1];
    centre[0] = to[0];
    centre[1] = to[1];
    // A new estimate resets the placed transform to itself; smoothMotion may replace it
    // afterwards.
    placeAsEstimated();
    return true;
}

void FaceFrame::placeAsEstimated()
{
    placedA = a;
    placedB = b;
    placedCentre[0] = centre[0];
    placedCentre[1] = centre[1];
}

void FaceFrame::smoothMotion(long time, float factor)
{
    // Placing as estimated first means that a missing reference, or a negative or NaN factor,
    // simply uses the unsmoothed fit.
    placeAsEstimated();
    if (!hasReference() || !(factor >= 0.0f))
        return;
    const float turnFactor = factor + kTurnFactorAdded;
    // The centre relative to the reference's, so that the values are of the
    // size of the motion rather than of the frame.
    float values[4] = {static_cast<float>(centre[0] - referenceCentre[0]),
                       static_cast<float>(centre[1] - referenceCentre[1]), static_cast<float>(a),
                       static_cast<float>(b)};
    float* pointers[4] = {&values[0], &values[1], &values[2], &values[3]};
    // Example: factor 1 gives 1 for both centre values and 4 for a and b.
    float factors[4] = {factor, factor, turnFactor, turnFactor};
    motionFilter->startFrame();
    motionFilter->smooth_w_time_SG(pointers, 4, time, kMotionWindow, factors);
    placedCentre[0] = referenceCentre[0] + values[0];
    placedCentre[1] = referenceCentre[1] + values[1];
    placedA = values[2];
    placedB = values[3];
    // A smoothed result that is not finite, or whose scale vanishes, falls back to the estimate,
    // so carryChange never places points with it.
    if (!std::isfinite(placedA) || !std::isfinite(placedB) || !std::isfinite(placedCentre[0]) ||
        !std::isfinite(placedCentre[1]) || placedA * placedA + placedB * placedB < 1e-12)
        placeAsEstimated();
}

void FaceFrame::toFace(FDP& points) const
{
    if (!hasReference())
        return;
    // The inverse of M is [a b; -b a] divided by a² + b²; estimate keeps that sum above zero.
    const double norm = a * a + b * b;
    for (int g = FDP::firstGroup; g <= FDP::lastGroup; ++g) {
        for (int i = 1; i <= FDP::groupSize(g); ++i) {
            FeaturePoint& p = points.getFP(g, i);
            if (!p.defined)
                continue;
            const double dx = static_cast<double>(p.position[0]) * width - centre[0];
            const double dy = static_cast<double>(p.position[1]) * height - centre[1];
            // Example: a = 2, b = 0 halves the offset from the centre, so a point 40 px right of
            // centre lands 20 px right of referenceCentre.
            const double qx = (a * dx + b * dy) / norm + referenceCentre[0];
            const double qy = (-b * dx + a * dy) / norm + referenceCentre[1];
            p.position[0] = static_cast<float>(qx / width);
            p.position[1] = static_cast<float>(qy / height);
        }
    }
}

void FaceFrame::carryChange(const FDP& before, const FDP& after, FDP& image) const
{
    FDP moved = after;
    // Exact equality holds only when placeAsEstimated copied the values, that is, when smoothing
    // was off or fell back to the estimate.
    const bool asEstimated =
        placedA == a && placedB == b && placedCentre[0] == centre[0] && placedCentre[1] == centre[1];
    for (int g = FDP::firstGroup; g <= FDP::lastGroup; ++g) {
        for (int i = 1; i <= FDP::groupSize(g); ++i) {
            FeaturePoint& out = moved.getFP(g, i);
            const FeaturePoint& in = image.getFP(g, i);
            const FeaturePoint& from = before.getFP(g, i);
            // A point missing from any of the three keeps the values it has in after.
            if (!out.defined || !in.defined || !from.defined)
                continue;
            const double dx = (static_cast<double>(out.position[0]) - from.position[0]) * width;
            const double dy = (static_cast<double>(out.position[1]) - from.position[1]) * height;
            out.position[0] = in.position[0];
            out.position[1] = in.position[1];
            // Without a reference, the point keeps its image position.
            if (!hasReference())
                continue;
            // With a smoothed transform, the point's after position is placed anew and its image
            // position is not used.
            if (!asEstimated) {
                const double qx = static_cast<double>(after.getFP(g, i).position[0]) * width - referenceCentre[0];
                const double qy = static_cast<double>(after.getFP(g, i).position[1]) * height - referenceCentre[1];
                out.position[0] = static_cast<float>((placedA * qx - placedB * qy + placedCentre[0]) / width);
                out.position[1] = static_cast<float>((placedB * qx + placedA * qy + placedCentre[1]) / height);
                continue;
            }
            // An unchanged point keeps its image position bit for bit, with no rounding through
            // the transform.
            if (dx == 0.0 && dy == 0.0)
                continue;
            // The change dx, dy in the reference frame is rotated and scaled by M into the image,
            // then added to the image position.
            out.position[0] = static_cast<float>(in.position[0] + (a * dx - b * dy) / width);
            out.position[1] = static_cast<float>(in.position[1] + (b * dx + a * dy) / height);
        }
    }
    // Results go into moved and image is only read in the loop, so the call also works when image
    // is the same object as before or after.
    image = moved;
}

}  // namespace OrvixSDK
