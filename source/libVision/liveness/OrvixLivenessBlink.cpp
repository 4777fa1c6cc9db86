#include "OrvixSDK/OrvixLivenessBlink.h"

#include <cmath>

#include "OrvixSDK/Candide3Model.h"
#include "OrvixSDK/FDP.h"
#include "detection/OrvixDetector.h"

namespace OrvixSDK {

namespace {

const int kMinUpdates = 30;
const float kOpen = 1.0f;
const float kClosed = 0.0f;

float distance(const float* p, const float* q)
{
    return std::hypot(p[0] - q[0], p[1] - q[1]);
}

// Open (1) or closed (0) per eye from the eyelid distances relative to the
// pupil distance, in pixels of the frame (its region of interest when set).
// Eyes that cannot be measured get a value that matches neither level, so
// they hold the step detection where it is.
void eyeValues(FDP& points, const IplImage* frame, float values[2])
{
    const float unmeasured = kOpen + Candide3Model::EYE_OPEN_THRESHOLD;
    values[0] = values[1] = unmeasured;
    if (frame == nullptr)
        return;
    for (int i = 1; i <= 4; ++i)
        if (!points.FPIsDefined(3, i))
            return;
    const float w = static_cast<float>(frame->roi != nullptr ? frame->roi->width : frame->width);
    const float h = static_cast<float>(frame->roi != nullptr ? frame->roi->height : frame->height);
    for (int g = FDP::firstGroup; g <= FDP::lastGroup; ++g) {
        for (int i = 1; i <= FDP::groupSize(g); ++i) {
            const float* p = points.getFPPos(g, i);
            points.setFPPos(g, i, p[0] * w, p[1] * h, p[2]);
        }
    }
    const float d = distance(points.getFPPos(3, 5), points.getFPPos(3, 6));
    if (!(d > 0.0f))
        return;
    values[0] = distance(points.getFPPos(3, 1), points.getFPPos(3, 3)) / d > Candide3Model::EYE_OPEN_THRESHOLD
                    ? kOpen
                    : kClosed;
    values[1] = distance(points.getFPPos(3, 2), points.getFPPos(3, 4)) / d > Candide3Model::EYE_OPEN_THRESHOLD
                    ? kOpen
                    : kClosed;
}

}  // namespace

OrvixLivenessBlink::OrvixLivenessBlink()
    : OrvixLivenessAction(true),
      processor(new SignalProcessor(false, 0.0f, kOpen, kClosed, true)),
      secondProcessor(new SignalProcessor(false, 0.0f, kOpen, kClosed, true))
{
}

OrvixLivenessBlink::~OrvixLivenessBlink()
{
    delete processor;
    delete secondProcessor;
}

int OrvixLivenessBlink::update(const FaceData* faceData, IplImage* frame)
{
    const int status = beginUpdate(faceData, processor, secondProcessor);
    if (status >= 0)
        return status;
    FDP a;
    OrvixDetector::transformData(&a, faceData->encodedPoints, false);

    float eyes[2];
    eyeValues(a, frame, eyes);
    const bool left = processor->ProcessStepSignal(eyes[0]);
    const bool right = secondProcessor->ProcessStepSignal(eyes[1]);
    FeaturePoint lids[8] = {a.getFP(3, 1), a.getFP(3, 2), a.getFP(3, 3),  a.getFP(3, 4),
                            a.getFP(3, 7), a.getFP(3, 8), a.getFP(3, 11), a.getFP(3, 12)};
    const bool reliable = processor->checkPointsQuality(lids, 8, 2, 0.7f, 0.9f);
    return conclude(left && right && reliable, kMinUpdates);
}

void OrvixLivenessBlink::reset()
{
    restart(processor, secondProcessor);
}

}  // namespace OrvixSDK
