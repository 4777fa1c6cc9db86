/*
 * Drives the smile, brow-raise and blink liveness actions with scripted synthetic faces and checks
 * the status that each update returns. A Script maps an update number to a face. run turns each
 * face into FaceData through record() and feeds it to update together with a 640x480 image header.
 * As these tests use them, status 0 means confirmed, 2 means still collecting, 1 means the pose
 * went out of range, and 4 means nothing was confirmed after collection; the nodding case expects
 * 3. Once an action confirms, it keeps returning 0 and verified stays true, even for a turned
 * face. Other tests cover a restart after a turned head, reset, missing input, and blink without a
 * frame.
 */
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core/core_c.h>

#include "OrvixSDK/OrvixLivenessBlink.h"
#include "OrvixSDK/OrvixLivenessBrowRaise.h"
#include "OrvixSDK/OrvixLivenessSmile.h"
#include "libVision/liveness/LivenessSupport.h"

using OrvixSDK::OrvixLivenessAction;

namespace {

// The face at update n (counted from 1).
using Script = std::function<SyntheticFace(int)>;

// A still, frontal face whose measurements jitter by a tiny amount, so the
// baselines have a spread to compare a rise with.
SyntheticFace quiet(int n)
{
    SyntheticFace f;
    // The sign follows the parity of n: update 1 gives -0.0001 and update 2 gives +0.0001, so the
    // baselines never have zero spread.
    const float jitter = (n % 2 == 0 ? 1.0f : -1.0f) * 0.0001f;
    f.mouthWidth += jitter;
    f.browHeight[0] += jitter;
    f.browHeight[1] += jitter;
    return f;
}

std::vector<int> run(OrvixLivenessAction& action, const Script& script, int updates)
{
    // Creates only a header with no pixel buffer, released with the matching cvReleaseImageHeader.
    // Blink needs a frame to measure the eyes; the other actions receive it as well.
    IplImage* frame = cvCreateImageHeader(cvSize(640, 480), IPL_DEPTH_8U, 1);
    std::vector<int> statuses;
    for (int n = 1; n <= updates; ++n) {
        const OrvixSDK::FaceData data = script(n).record();
        // data lives until the end of the loop body, which covers the update call that reads it
        // through the pointer.
        statuses.push_back(action.update(&data, frame));
    }
    cvReleaseImageHeader(&frame);
    return statuses;
}

// Index (from 1) of the first update that returned 0, or 0 when none did.
int firstConfirmed(const std::vector<int>& statuses)
{
    // For example, statuses {2, 2, 0} give 3.
    for (std::size_t i = 0; i < statuses.size(); ++i)
        if (statuses[i] == 0)
            return static_cast<int>(i) + 1;
    return 0;
}

struct ActionCase
{
    std::string name;
    // Returns a raw pointer, which each test takes over with a unique_ptr.
    std::function<OrvixLivenessAction*()> make;
    Script script;
    int updates;
    int confirmedAt;    // first update returning 0; 0 = never
    int statusAtEnd;    // when never confirmed
};

// Each call creates a new action, so no state carries over from one case to the next.
std::function<OrvixLivenessAction*()> smile = [] { return new OrvixSDK::OrvixLivenessSmile(); };
std::function<OrvixLivenessAction*()> brow = [] { return new OrvixSDK::OrvixLivenessBrowRaise(); };
std::function<OrvixLivenessAction*()> blink = [] { return new OrvixSDK::OrvixLivenessBlink(); };

// The step starts at update from; with from 40 and rise 0.01, the mouth width moves from 0.05 to
// 0.06, plus the jitter.
SyntheticFace smileAt(int n, int from, float rise)
{
    SyntheticFace f = quiet(n);
    if (n >= from)
        f.mouthWidth += rise;
    return f;
}

SyntheticFace browsAt(int n, int from, float left, float right)
{
    SyntheticFace f = quiet(n);
    if (n >= from) {
        f.browHeight[0] += left;
        f.browHeight[1] += right;
    }
    return f;
}

// Eyes closed over [closeFrom, openAgain) for the eyes flagged.
SyntheticFace blinkAt(int n, int closeFrom, int openAgain, bool left, bool right)
{
    // Starts from the plain face without jitter. With closeFrom 40 and openAgain 43, the eyes are
    // closed at updates 40, 41 and 42 and open again at 43, which is where the 3-update blink
    // confirms.
    SyntheticFace f;
    const bool closed = n >= closeFrom && n < openAgain;
    f.eyeOpen[0] = !(closed && left);
    f.eyeOpen[1] = !(closed && right);
    return f;
}

// A blink closing at update 40 and open again from `openAgain`, with eyes
// that cannot be measured (the pupils on one spot) in between.
SyntheticFace blinkThroughUnmeasured(int n, int openAgain)
{
    // Closed only at update 40. The pupils then sit on one spot from 41 to openAgain - 1, which is
    // 9 updates for openAgain 50 and 16 updates for openAgain 57.
    SyntheticFace f = blinkAt(n, 40, 41, true, true);
    if (n > 40 && n < openAgain)
        f.pupilDistance = 0.0f;
    return f;
}

TEST(OrvixLivenessAction, ConfirmsOnlyRealActionsOnAStillReliableFace)
{
    // Fields are name, factory, script, updates, confirmedAt and statusAtEnd. Thresholds read off
    // the pairs: a smile rise of 0.01 confirms but 0.008 does not. A brow rise of 0.006 confirms
    // but 0.004 does not. A closure of 15 updates confirms but 16 does not.
    const std::vector<ActionCase> cases = {
        {"smile rise of 0.01", smile, [](int n) { return smileAt(n, 40, 0.01f); }, 60, 40, 0},
        {"smile rise below threshold", smile, [](int n) { return smileAt(n, 40, 0.008f); }, 60, 0, 4},
        {"smile during the first 29 updates", smile, [](int n) { return smileAt(n, 20, 0.02f); }, 29, 0, 2},
        {"perfectly constant mouth", smile, [](int) { return SyntheticFace(); }, 80, 0, 4},
        {"smile with one corner quality at 0.69",
         smile,
         [](int n) {
             SyntheticFace f = smileAt(n, 40, 0.01f);
             // record() gives this quality to every 2-D point, so update 39 has bad mouth corners
             // as well. Inside the last 30 updates, that stops the rise at 40 from confirming.
             if (n == 39)
                 f.quality = 0.69f;
             return f;
         },
         60, 0, 4},
        {"held smile confirms once a bad quality left the last 30 updates",
         smile,
         [](int n) {
             SyntheticFace f = smileAt(n, 40, 0.01f);
             // The bad update 25 leaves the 30-update window at update 25 + 30 = 55, which is
             // where the held smile confirms.
             if (n == 25)
                 f.quality = 0.69f;
             return f;
         },
         60, 55, 0},
        {"smile with a low mean quality",
         smile,
         [](int n) {
             SyntheticFace f = smileAt(n, 40, 0.01f);
             f.quality = 0.8f;
             return f;
         },
         60, 0, 4},
        {"smile with the head nodding",
         smile,
         [](int n) {
             SyntheticFace f = smileAt(n, 40, 0.01f);
             // The pitch cycles from 0 to 0.135 rad in steps of 0.015, staying under the 0.3
             // limit, so the expected status 3 is not the out-of-range status 1.
             f.angles[0] = (n % 10) * 0.015f;
             return f;
         },
         60, 0, 3},
        {"smile with the head rolling (third angle only recorded)",
         smile,
         [](int n) {
             SyntheticFace f = smileAt(n, 40, 0.01f);
             // The roll reaches 0.225 rad; the roll angle does not stop confirmation, so this case
             // still confirms at update 40.
             f.angles[2] = (n % 10) * 0.025f;
             return f;
         },
         60, 40, 0},
        {"brow raise of both brows", brow, [](int n) { return browsAt(n, 40, 0.006f, 0.006f); }, 60, 40, 0},
        {"brow raise during the first 30 updates", brow, [](int n) { return browsAt(n, 31, 0.01f, 0.01f); }, 30, 0, 2},
        {"one brow only", brow, [](int n) { return browsAt(n, 40, 0.01f, 0.0f); }, 60, 0, 4},
        {"brows below threshold", brow, [](int n) { return browsAt(n, 40, 0.004f, 0.004f); }, 60, 0, 4},
        {"blink of 3 updates", blink, [](int n) { return blinkAt(n, 40, 43, true, true); }, 60, 43, 0},
        {"blink during the first 29 updates", blink, [](int n) { return blinkAt(n, 10, 13, true, true); }, 29, 0, 2},
        {"eyes closed for 16 updates", blink, [](int n) { return blinkAt(n, 40, 56, true, true); }, 80, 0, 4},
        {"eyes closed for 15 updates", blink, [](int n) { return blinkAt(n, 40, 55, true, true); }, 80, 55, 0},
        {"long closure then a short blink",
         blink,
         [](int n) {
             // The first closure covers updates 40 to 59, which is 20 updates and too long. The
             // closure at 70 and 71 is then a valid blink, confirmed when the eyes open at 72.
             SyntheticFace f = blinkAt(n, 40, 60, true, true);
             if (n >= 70 && n < 72)
                 f.eyeOpen[0] = f.eyeOpen[1] = false;
             return f;
         },
         90, 72, 0},
        // Unmeasured eyes hold the step where it is; only the count since
        // the closing goes on.
        {"eyes unmeasured for 9 updates after the closing", blink,
         [](int n) { return blinkThroughUnmeasured(n, 50); }, 70, 50, 0},
        {"eyes unmeasured for 16 updates after the closing", blink,
         [](int n) { return blinkThroughUnmeasured(n, 57); }, 80, 0, 4},
        {"one eye only", blink, [](int n) { return blinkAt(n, 40, 43, true, false); }, 80, 0, 4},
        {"eyes closed from the start", blink, [](int n) { return blinkAt(n, 1, 35, true, true); }, 60, 0, 4},
    };
    for (const ActionCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<OrvixLivenessAction> action(c.make());
        const std::vector<int> statuses = run(*action, c.script, c.updates);
        EXPECT_EQ(firstConfirmed(statuses), c.confirmedAt);
        if (c.confirmedAt > 0) {
            // Confirmed for good, whatever the face does afterwards.
            for (std::size_t i = static_cast<std::size_t>(c.confirmedAt); i < statuses.size(); ++i)
                EXPECT_EQ(statuses[i], 0) << "update " << i + 1;
            SyntheticFace turned;
            // A yaw of 1 rad is far past the 0.3 limit, and the update passes no frame; a
            // confirmed action still returns 0.
            turned.angles[1] = 1.0f;
            const OrvixSDK::FaceData data = turned.record();
            EXPECT_EQ(action->update(&data, nullptr), 0);
            EXPECT_TRUE(action->verified);
        } else {
            EXPECT_EQ(statuses.back(), c.statusAtEnd);
            EXPECT_FALSE(action->verified);
        }
    }
}

TEST(OrvixLivenessAction, FirstUpdatesCollectWhateverTheFaceDoes)
{
    const std::vector<std::pair<std::string, std::function<OrvixLivenessAction*()>>> actions = {
        {"smile", smile}, {"brow raise", brow}, {"blink", blink}};
    // Number of updates that return 2 on a quiet face: 29 for smile, 30 for brow raise, 29 for
    // blink. One more update then returns 4.
    const int collecting[] = {29, 30, 29};
    for (std::size_t k = 0; k < actions.size(); ++k) {
        SCOPED_TRACE(actions[k].first);
        std::unique_ptr<OrvixLivenessAction> action(actions[k].second());
        const std::vector<int> statuses = run(*action, quiet, collecting[k] + 1);
        for (int i = 0; i < collecting[k]; ++i)
            EXPECT_EQ(statuses[static_cast<std::size_t>(i)], 2) << "update " << i + 1;
        EXPECT_EQ(statuses.back(), 4);
        // frameCount counts every update, including the one after the collection.
        EXPECT_EQ(action->frameCount, collecting[k] + 1);
    }
}

TEST(OrvixLivenessAction, TurnedHeadRestartsTheCollection)
{
    for (int axis = 0; axis < 3; ++axis) {
        for (float sign : {1.0f, -1.0f}) {
            SCOPED_TRACE("axis " + std::to_string(axis) + " sign " + std::to_string(sign));
            OrvixSDK::OrvixLivenessSmile action;
            EXPECT_FALSE(action.poseOutOfRange);
            run(action, quiet, 35);
            SyntheticFace turned = quiet(36);
            // 0.31 rad is just past the 0.3 limit on each axis, in both directions.
            turned.angles[axis] = 0.31f * sign;
            const OrvixSDK::FaceData data = turned.record();
            EXPECT_EQ(action.update(&data, nullptr), 1);
            EXPECT_TRUE(action.poseOutOfRange);
            // A turned head clears the frame count and the processor's samples, so the collection
            // starts over.
            EXPECT_EQ(action.frameCount, 0);
            EXPECT_EQ(action.processor->sampleCount, 0);
            // A rise right after the restart waits for a new collection;
            // the smile confirms once 30 updates were seen again.
            const std::vector<int> statuses = run(action, [](int n) { return smileAt(n, 40, 0.01f); }, 45);
            EXPECT_FALSE(action.poseOutOfRange);
            EXPECT_EQ(statuses[28], 2);
            EXPECT_EQ(firstConfirmed(statuses), 40);
        }
    }
    // Exactly 0.3 rad is still in range.
    OrvixSDK::OrvixLivenessBlink action;
    // A new blink action starts flagged out of range; a face at exactly 0.3 rad clears the flag
    // and returns 2.
    EXPECT_TRUE(action.poseOutOfRange);
    SyntheticFace edge;
    edge.angles[1] = 0.3f;
    const OrvixSDK::FaceData data = edge.record();
    EXPECT_EQ(action.update(&data, nullptr), 2);
    EXPECT_FALSE(action.poseOutOfRange);
}

TEST(OrvixLivenessAction, ResetStartsOverAndMissingInputIsNotCounted)
{
    OrvixSDK::OrvixLivenessSmile action;
    EXPECT_EQ(firstConfirmed(run(action, [](int n) { return smileAt(n, 40, 0.01f); }, 41)), 40);
    action.reset();
    EXPECT_FALSE(action.verified);
    EXPECT_EQ(action.frameCount, 0);
    EXPECT_EQ(run(action, quiet, 1)[0], 2);

    OrvixSDK::FaceData empty;   // no point data
    // A null record and a record without point arrays both return 4 and are not counted, so
    // frameCount stays at the 1 from the single quiet update.
    EXPECT_EQ(action.update(nullptr, nullptr), 4);
    EXPECT_EQ(action.update(&empty, nullptr), 4);
    EXPECT_EQ(action.frameCount, 1);
}

TEST(OrvixLivenessAction, BlinkNeedsAFrameToMeasureTheEyes)
{
    OrvixSDK::OrvixLivenessBlink action;
    // Every update passes a null frame, so even a proper 3-update blink never confirms.
    for (int n = 1; n <= 60; ++n) {
        const OrvixSDK::FaceData data = blinkAt(n, 40, 43, true, true).record();
        EXPECT_NE(action.update(&data, nullptr), 0);
    }
    // The eye values without a frame match neither level: the step machine
    // never left its start.
    EXPECT_EQ(action.processor->stepState, 0);
}

}  // namespace
