/*
 * Checks Candide3Model end to end: reading a mesh file and its feature-point links, choosing
 * action and shape units from a configuration, deforming, posing and projecting the mesh, mapping
 * projections to normalised feature points, recovering pose and eye angles from detected points,
 * and measuring fitting error and visibility. The HandModel fixture loads a six-vertex model from
 * the test data folder in SetUp. Other tests write their own mesh, link and configuration files
 * into a temporary folder and load them through init. Most tests call init, then set pose and unit
 * values, then update, which fills the deformed, transformed and projected vertex matrices that
 * later calls read.
 */
#include "OrvixSDK/Candide3Model.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core/core_c.h>

#include "OrvixSDK/FDP.h"
#include "OrvixSDK/OrvixConfiguration.h"
#include "TestSupport.h"
#include "libVision/facemodel/CandideTestMesh.h"

using OrvixSDK::Candide3Model;
using OrvixSDK::FDP;
using OrvixSDK::FittingError;
using OrvixSDK::OrvixConfiguration;

namespace {

// Single-precision pi. The fixture model's default yaw equals it, which is the pose in which the
// mesh faces the camera.
const float kPi = 3.14159265358979f;

std::string candideData(const std::string& name)
{
    // The parts are joined without a separator, so ORVIX_TEST_DATA_DIR must already end in one.
    return std::string(ORVIX_TEST_DATA_DIR) + "candide/" + name;
}

// The six-vertex hand-made face of tests/data/candide: pupils 3.5 (vertex 0)
// and 3.6 (1) 0.065 apart, nose tip 9.3 (2), head top 7.1 (3), chin 2.1 (4),
// mouth corner 8.4 (5); AUs 0..2 of which 0 and 2 are used, SUs 0..1.
class HandModel : public ::testing::Test
{
protected:
    // The configuration is created on the heap so that it outlives init and is freed in TearDown.
    // A failing ASSERT here skips the test body.
    void SetUp() override
    {
        // The tracker file selects the mesh-fitting model configuration, from which init reads the
        // mesh, the links and the unit lists.
        configuration = new OrvixConfiguration(candideData("hand_tracker.cfg").c_str());
        ASSERT_TRUE(model.init(configuration, nullptr, Candide3Model::MESH_FITTING_MODEL));
    }
    // Runs even when init failed, so the delete must accept whatever SetUp left in the pointer.
    void TearDown() override { delete configuration; }

    // Row k of a flat float matrix holding stride values per vertex: 3 for 3-D vertices, 2 for
    // projections. For example, k = 2 with stride 3 gives data.fl + 6.
    const float* vertex(const CvMat* m, int k, int stride) const { return m->data.fl + stride * k; }

    // Owned by the fixture and deleted in TearDown.
    OrvixConfiguration* configuration = nullptr;
    // Built fresh for each test, so state changed in one test never reaches another.
    Candide3Model model;
};

TEST_F(HandModel, LoadsMeshUnitsAndConfiguration)
{
    EXPECT_TRUE(model.initialized);
    EXPECT_EQ(model.vertexCount, 6);
    EXPECT_FLOAT_EQ(model.focus, 4.0f);
    EXPECT_EQ(model.processEyes, 1);
    EXPECT_FLOAT_EQ(model.scale, 1.0f);
    // The loaded pose starts at yaw pi, facing the camera, with pitch and roll zero.
    EXPECT_FLOAT_EQ(model.rotation[1], kPi);
    ASSERT_NE(model.faces, nullptr);
    // Faces are stored as one column of vertex indices, three per triangle, so 12 rows means four
    // triangles.
    EXPECT_EQ(model.faces->rows, 12);
    ASSERT_NE(model.getTexCoordStatic(), nullptr);
    // Texture coordinates were present in this mesh file, so the static table exists. Index 11 is
    // its last value, two per vertex for six vertices.
    EXPECT_FLOAT_EQ(model.getTexCoordStatic()[11], 0.8f);

    // au_use 1 0 1: columns 0 and 2 kept, their limit pairs.
    ASSERT_NE(model.actionUnits, nullptr);
    // Only the kept units become columns, in file order, so column 1 here is file unit 2.
    EXPECT_EQ(model.actionUnits->cols, 2);
    // auUse and auSensitivity keep one row per unit of the file (3), while auValues and the basis
    // hold only the kept ones (2).
    EXPECT_EQ(model.auUse->rows, 3);
    // Basis rows are 3 × vertex + coordinate: row 7 is vertex 2's y, and row 15 in the next check
    // is vertex 5's x.
    EXPECT_FLOAT_EQ(CV_MAT_ELEM(*model.actionUnits, float, 3 * 2 + 1, 0), 0.01f);   // nose up
    EXPECT_FLOAT_EQ(CV_MAT_ELEM(*model.actionUnits, float, 3 * 5 + 0, 1), 0.01f);   // mouth out
    ASSERT_NE(model.auLimits, nullptr);
    // Two entries, a minimum and a maximum, for each kept unit, in the order of the columns.
    ASSERT_EQ(model.auLimits->rows, 4);
    const float limits[4] = {-1, 1, -3, 3};
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(model.auLimits->data.fl[i], limits[i]) << i;
    EXPECT_EQ(model.auValues->rows, 2);
    EXPECT_EQ(model.auSensitivity->rows, 3);
    EXPECT_FLOAT_EQ(model.auSensitivity->data.fl[2], 0.03f);
    ASSERT_NE(model.shapeUnits, nullptr);
    EXPECT_EQ(model.shapeUnits->cols, 2);
    EXPECT_EQ(model.suValues->rows, 2);
    EXPECT_FLOAT_EQ(model.suSensitivity->data.fl[1], 0.6f);
    EXPECT_FLOAT_EQ(model.poseSensitivity->data.fl[5], 0.6f);
    EXPECT_FLOAT_EQ(model.rotationLimits->data.fl[3], 2.0f);
    EXPECT_FLOAT_EQ(model.translationLimits->data.fl[5], 5.0f);
    ASSERT_EQ(model.auNameCount, 3);
    // Names keep all three file units, including the unused chin_down.
    EXPECT_STREQ(model.auNames[1], "chin_down");

    // The pupils are already 0.065 apart: no scaling, origin between them,
    // pupils pushed forward by 0.006.
    const float* v = model.vertices->data.fl;
    // Half of 0.065, since the origin sits midway between the two pupils.
    EXPECT_FLOAT_EQ(v[0], 0.0325f);
    // The z offset 0.006 is given to both pupils (indices 2 and 5) and is kept in
    // referenceVertices too.
    EXPECT_FLOAT_EQ(v[2], 0.006f);
    EXPECT_FLOAT_EQ(v[5], 0.006f);
    EXPECT_FLOAT_EQ(v[3 * 2 + 2], 0.03f);
    EXPECT_FLOAT_EQ(model.referenceVertices->data.fl[5], 0.006f);

    // At the default pose the reported rotation is zero, so the yaw is reported relative to pi.
    float r[3], t[3], c[3];
    model.calculatePose(r, t, c);
    EXPECT_NEAR(r[0], 0.0f, 1e-7f);
    EXPECT_NEAR(r[1], 0.0f, 1e-7f);
    EXPECT_NEAR(r[2], 0.0f, 1e-7f);
}

// Projection worked out by hand for pose (0, pi, 0), t = (0.01, -0.02, 0.5),
// focus 4, AU values (0.5, 1) and SU values (1, 2): a vertex (x, y, z) lands
// at (-x + 0.01, y - 0.02, -z + 0.5) and projects to 4 x / z, 4 y / z.
TEST_F(HandModel, UpdateDeformsPosesAndProjects)
{
    // Pose order: pitch, yaw, roll, then translation x, y, z, as set_pose takes it and as
    // calculatePose later reports it.
    float pose[6] = {0.0f, kPi, 0.0f, 0.01f, -0.02f, 0.5f};
    model.set_pose(pose);
    model.auValues->data.fl[0] = 0.5f;   // nose up 0.005
    model.auValues->data.fl[1] = 1.0f;   // mouth corner out 0.01
    model.suValues->data.fl[0] = 1.0f;   // head top up 0.01
    model.suValues->data.fl[1] = 2.0f;   // chin forward 0.02
    // update applies unit values, then the pose, then the projection, filling all three matrices
    // checked below.
    model.update();

    // Expected values after each of the three stages of update for one vertex.
    struct Expected
    {
        float deformed[3];
        float transformed[3];
        float projected[2];
    };
    // Vertex 0 as an example: deformed (0.0325, 0, 0.006) becomes (−0.0325 + 0.01, −0.02, −0.006 +
    // 0.5) = (−0.0225, −0.02, 0.494), which projects to 4 × −0.0225 / 0.494 = −0.09 / 0.494.
    const Expected expected[6] = {
        {{0.0325f, 0.0f, 0.006f}, {-0.0225f, -0.02f, 0.494f}, {-0.0900f / 0.494f, -0.0800f / 0.494f}},
        {{-0.0325f, 0.0f, 0.006f}, {0.0425f, -0.02f, 0.494f}, {0.1700f / 0.494f, -0.0800f / 0.494f}},
        {{0.0f, -0.035f, 0.03f}, {0.01f, -0.055f, 0.47f}, {0.04f / 0.47f, -0.22f / 0.47f}},
        {{0.0f, 0.06f, -0.02f}, {0.01f, 0.04f, 0.52f}, {0.04f / 0.52f, 0.16f / 0.52f}},
        {{0.0f, -0.09f, 0.02f}, {0.01f, -0.11f, 0.48f}, {0.04f / 0.48f, -0.44f / 0.48f}},
        {{0.03f, -0.06f, 0.01f}, {-0.02f, -0.08f, 0.49f}, {-0.08f / 0.49f, -0.32f / 0.49f}},
    };
    for (int k = 0; k < 6; ++k) {
        for (int c = 0; c < 3; ++c) {
            // Tolerance 1e-6 for the 3-D stages. The projection below gets 1e-5 because dividing
            // by z near 0.5 doubles the error.
            EXPECT_NEAR(vertex(model.deformedVertices, k, 3)[c], expected[k].deformed[c], 1e-6f) << k << "," << c;
            EXPECT_NEAR(vertex(model.transformedVertices, k, 3)[c], expected[k].transformed[c], 1e-6f) << k << "," << c;
        }
        for (int c = 0; c < 2; ++c)
            EXPECT_NEAR(vertex(model.projectedVertices, k, 2)[c], expected[k].projected[c], 1e-5f) << k << "," << c;
    }

    // Eye yaw of 90 degrees moves the pupils by (0.0125, 0, -0.0125) on the
    // way into the pose only; the deformed pupils stay where they were.
    model.eyeRotation[1] = kPi / 2.0f;
    // Eye rotation changes only the pupils' transformed positions. The deformed matrix is kept
    // free of it, so AU and SU fitting work on the bare mesh.
    model.update();
    EXPECT_NEAR(vertex(model.deformedVertices, 0, 3)[0], 0.0325f, 1e-6f);
    // Pupil 0 moves by (0.0125, 0, −0.0125) in the head. Yaw pi negates x and z, so −0.0225
    // becomes −0.035 and 0.494 becomes 0.5065.
    EXPECT_NEAR(vertex(model.transformedVertices, 0, 3)[0], -0.035f, 1e-6f);
    EXPECT_NEAR(vertex(model.transformedVertices, 0, 3)[2], 0.5065f, 1e-6f);
    EXPECT_NEAR(vertex(model.projectedVertices, 0, 2)[0], -0.14f / 0.5065f, 1e-5f);
    EXPECT_NEAR(vertex(model.transformedVertices, 1, 3)[0], 0.03f, 1e-6f);
    // The nose's transformed x stays at 0.01, as in the table above: the eye offset is given to
    // pupils only.
    EXPECT_NEAR(vertex(model.transformedVertices, 2, 3)[0], 0.01f, 1e-6f);   // nose not moved
}

// R = Ry Rx Rz, checked against the product of the three elementary
// rotations for a set of angles, with scale.
TEST_F(HandModel, PoseRotationIsYawPitchRollProduct)
{
    // One angle per axis alone, then mixed sets with yaw beyond pi, so a wrong factor order or
    // sign shows up.
    const float angles[][3] = {{0.3f, 0.0f, 0.0f}, {0.0f, 0.4f, 0.0f}, {0.0f, 0.0f, 0.5f},
                               {0.2f, 2.9f, -0.3f}, {-0.6f, 3.5f, 1.1f}};
    for (const auto& a : angles) {
        model.rotation[0] = a[0];
        model.rotation[1] = a[1];
        model.rotation[2] = a[2];
        model.translation[0] = 0.1f;
        model.translation[1] = -0.2f;
        model.translation[2] = 1.0f;
        // Scale 1.5 checks that scale multiplies the rotated vertex before translation is added.
        model.scale = 1.5f;
        model.update();

        const double sx = std::sin(a[0]), cx = std::cos(a[0]);
        const double sy = std::sin(a[1]), cy = std::cos(a[1]);
        const double sz = std::sin(a[2]), cz = std::cos(a[2]);
        const double rx[3][3] = {{1, 0, 0}, {0, cx, -sx}, {0, sx, cx}};
        const double ry[3][3] = {{cy, 0, sy}, {0, 1, 0}, {-sy, 0, cy}};
        const double rz[3][3] = {{cz, -sz, 0}, {sz, cz, 0}, {0, 0, 1}};
        // The product is built as Ry · (Rx · Rz) in double precision, to serve as the reference.
        double rxz[3][3] = {}, r[3][3] = {};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k)
                    rxz[i][j] += rx[i][k] * rz[k][j];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k)
                    r[i][j] += ry[i][k] * rxz[k][j];
        // Vertices 0 and 1 get the eye offset on the way into the pose, so they would not match
        // the plain product.
        for (int v = 2; v < 6; ++v) {   // not the pupils (eye offset)
            const float* in = vertex(model.deformedVertices, v, 3);
            for (int i = 0; i < 3; ++i) {
                // Reference position: scale × R × deformed vertex + translation.
                const double want = 1.5 * (r[i][0] * in[0] + r[i][1] * in[1] + r[i][2] * in[2]) +
                                    model.translation[i];
                EXPECT_NEAR(vertex(model.transformedVertices, v, 3)[i], want, 1e-5) << a[0] << " " << a[1] << " " << a[2];
            }
            const float* t = vertex(model.transformedVertices, v, 3);
            // The projection uses focus 4 and divides by the transformed z.
            EXPECT_NEAR(vertex(model.projectedVertices, v, 2)[0], 4.0f * t[0] / t[2], 1e-4f);
        }
    }
}

TEST_F(HandModel, ProjectionOfVertexOnCameraPlaneStaysFinite)
{
    // Nose tip at z = 0.03 in the head; tz = 0.03 puts it on the camera plane.
    float pose[6] = {0.0f, kPi, 0.0f, 0.0f, 0.0f, 0.03f};
    model.set_pose(pose);
    model.update();
    EXPECT_NEAR(vertex(model.transformedVertices, 2, 3)[2], 0.0f, 1e-6f);
    // Six vertices with two coordinates each. Even the vertex on the camera plane must give finite
    // values, with no infinity or NaN.
    for (int k = 0; k < 12; ++k)
        EXPECT_TRUE(std::isfinite(model.projectedVertices->data.fl[k])) << k;
}

// Projection frame to normalised image positions (y upward) for the three
// aspect cases, and the 3-D form.
TEST_F(HandModel, CalculateFdpMapsByAspect)
{
    struct Case
    {
        int width, height;
        float x, y;
        float u, v;
    };
    // Worked cases for x: at 640×480, x = 1 gives u = 0.5 − 0.5 × 480/640 = 0.125, so x is
    // mirrored and the longer side is scaled down. For y: y = 1 gives v = 0.5 + 0.5 = 1. At
    // 480×640 the y term is scaled instead: v = 0.5 + 0.5 × 0.75 = 0.875.
    const Case cases[] = {
        {640, 480, 0.0f, 0.0f, 0.5f, 0.5f},
        {640, 480, 1.0f, 1.0f, 0.125f, 1.0f},
        {480, 640, 1.0f, 1.0f, 0.0f, 0.875f},
        {500, 500, 1.0f, -1.0f, 0.0f, 0.0f},
        {500, 500, -0.5f, 0.5f, 0.75f, 0.75f},
        {0, 480, 1.0f, 1.0f, 0.0f, 1.0f},   // no usable aspect: square
    };
    for (const Case& c : cases) {
        // A flat 12×1 matrix holds an x,y pair per vertex, so indices 4 and 5 belong to vertex 2.
        CvMat* projected = cvCreateMat(12, 1, CV_32FC1);
        cvSetZero(projected);
        projected->data.fl[2 * 2] = c.x;   // vertex 2 = nose tip 9.3
        projected->data.fl[2 * 2 + 1] = c.y;
        FDP points;
        // The last argument false selects the image mapping: z is 0 and x,y are mapped through the
        // aspect cases.
        model.calculateFDP(&points, c.width, c.height, projected, false);
        EXPECT_TRUE(points.FPIsDefined(9, 3));
        EXPECT_FLOAT_EQ(points.getFPPos(9, 3)[0], c.u) << c.width << "x" << c.height;
        EXPECT_FLOAT_EQ(points.getFPPos(9, 3)[1], c.v) << c.width << "x" << c.height;
        EXPECT_FLOAT_EQ(points.getFPPos(9, 3)[2], 0.0f);
        // Only points linked to a vertex are filled in, so the unlinked 9.4 stays undefined.
        EXPECT_FALSE(points.FPIsDefined(9, 4));   // not linked
        cvReleaseMat(&projected);
    }

    model.update();
    FDP points;
    // With true, positions are copied from the 3-D source with no image mapping: z 0.03 of the
    // nose and x 0.0325 of pupil 3.5.
    model.calculateFDP(&points, 640, 480, model.deformedVertices, true);
    EXPECT_FLOAT_EQ(points.getFPPos(9, 3)[2], 0.03f);
    EXPECT_FLOAT_EQ(points.getFPPos(3, 5)[0], 0.0325f);

    // A source too short for a linked vertex leaves that point alone.
    CvMat* shortSource = cvCreateMat(4, 1, CV_32FC1);
    cvSetZero(shortSource);
    FDP partial;
    model.calculateFDP(&partial, 640, 480, shortSource, false);
    EXPECT_TRUE(partial.FPIsDefined(3, 6));     // vertex 1
    EXPECT_FALSE(partial.FPIsDefined(9, 3));    // vertex 2: beyond the source
    cvReleaseMat(&shortSource);
}

TEST_F(HandModel, SetFdpIndicesCopiesLinks)
{
    FDP points;
    // Copies each link (surface name and vertex index) without giving the points positions, so
    // 8.3, which has no link, stays undefined.
    model.setFDPIndices(&points);
    std::string surface;
    int vertex = -1;
    ASSERT_TRUE(points.getFPSurfVert(8, 4, surface, vertex));
    EXPECT_EQ(vertex, 5);
    EXPECT_EQ(surface, "0");
    EXPECT_FALSE(points.FPIsDefined(8, 3));
}

// Detected points (normalised, y downward) for reset_pose.
FDP resetPoints(float x5, float y5, float x6, float y6, float x9, float y9)
{
    FDP points;
    points.setFPPos(3, 5, x5, y5, 0.0f);
    points.setFPPos(3, 6, x6, y6, 0.0f);
    points.setFPPos(9, 3, x9, y9, 0.0f);
    return points;
}

TEST_F(HandModel, ResetPoseYawFromNosePosition)
{
    // Pupils at x 0.6 (3.5) and 0.4 (3.6): e = nose - 3.6, g = 3.5 - nose.
    struct Case
    {
        const char* label;
        float noseX;
        float yaw;
    };
    // With pupils at 0.6 and 0.4, the midway and 0.52 cases give e and g no more than twice each
    // other (0.12 against 0.08), so the yaw stays at pi. The 0.43 case gives e = 0.03 and g =
    // 0.17, so g > 2e.
    const Case cases[] = {
        {"nose left of 3.6", 0.38f, 2.0071287f},
        {"nose right of 3.5", 0.62f, 4.2760568f},
        {"nose near 3.6 (g > 2e)", 0.43f, 2.5307274f},
        {"nose near 3.5 (e > 2g)", 0.57f, 3.7524581f},
        {"nose midway", 0.5f, kPi},
        {"nose off centre, within the band", 0.52f, kPi},
    };
    for (const Case& c : cases) {
        const FDP points = resetPoints(0.6f, 0.4f, 0.4f, 0.4f, c.noseX, 0.5f);
        // A non-zero eye pitch before each call shows that reset_pose with points clears it.
        model.eyeRotation[0] = 0.3f;
        model.reset_pose(&points, 1.0f);
        EXPECT_FLOAT_EQ(model.rotation[1], c.yaw) << c.label;
        EXPECT_FLOAT_EQ(model.rotation[0], 0.0f) << c.label;
        EXPECT_FLOAT_EQ(model.eyeRotation[0], 0.0f) << c.label;
    }
}

// The pupil midpoint of the mesh projects onto the detected pupil midpoint
// and the longest of the three distances is the projected eye distance.
TEST_F(HandModel, ResetPosePlacesHeadOnDetectedPupils)
{
    // 4:3 image, pupils 0.2 apart in x at y 0.4 (downward), nose below.
    const FDP points = resetPoints(0.6f, 0.4f, 0.4f, 0.4f, 0.5f, 0.5f);
    // Aspect 4/3 stretches the x distances: the pupils at 0.6 and 0.4 end up ±0.26667 apart from
    // the centre.
    model.reset_pose(&points, 4.0f / 3.0f);
    // X = (x - 0.5) 2 ax: 3.5 at 0.26667, 3.6 at -0.26667; Y = 0.2.
    // D = 0.53333 (the pupil distance); m = 0.065 / D.
    const float m = 0.065f / (0.4f * 4.0f / 3.0f);
    // Depth is focus × m, so the real 0.065 eye distance spans the detected 0.53333 at focus 4.
    EXPECT_NEAR(model.translation[2], 4.0f * m, 1e-6f);
    EXPECT_NEAR(model.translation[0], 0.0f, 1e-6f);
    // The pupils at y 0.4 downward are 0.1 above centre, which is Y = (0.5 − 0.4) × 2 = 0.2
    // upward, and m × 0.2 in the head's units.
    EXPECT_NEAR(model.translation[1], m * 0.2f, 1e-6f);
    EXPECT_NEAR(model.rotation[2], 0.0f, 1e-6f);

    model.update();
    FDP projected;
    // The projection goes back through calculateFDP, which reports y upward. That is why the
    // existing note expects 0.6, not 0.4.
    model.calculateFDP(&projected, 640, 480, model.projectedVertices, false);
    // Without the forward push of the pupils, the midpoint would land on
    // (0.5, 0.6) exactly (y upward): check that the two pupils straddle it.
    const float midX = (projected.getFPPos(3, 5)[0] + projected.getFPPos(3, 6)[0]) / 2.0f;
    EXPECT_NEAR(midX, 0.5f, 1e-5f);
    // Pupil 3.5 ends up to the right of 3.6 in the image, as it was detected.
    EXPECT_GT(projected.getFPPos(3, 5)[0], projected.getFPPos(3, 6)[0]);

    // Head tilt: 3.5 higher in the image than 3.6 gives a positive roll.
    const FDP tilted = resetPoints(0.6f, 0.3f, 0.4f, 0.5f, 0.5f, 0.6f);
    model.reset_pose(&tilted, 1.0f);
    EXPECT_NEAR(model.rotation[2], std::atan2(0.4f, 0.4f), 1e-6f);
}

TEST_F(HandModel, ResetPoseDegenerateInputGivesDefaultPose)
{
    // All three points coincide, so the pupil distance is zero.
    FDP same = resetPoints(0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f);
    FDP nan = resetPoints(0.6f, 0.4f, 0.4f, 0.4f, 0.5f, 0.5f);
    // A NaN in one pupil coordinate must also lead to the default pose and not spread into the
    // pose.
    nan.setFPPos(3, 5, std::nanf(""), 0.4f, 0.0f);
    for (const FDP* points : {&same, &nan}) {
        // A non-default starting pose shows that the degenerate cases overwrite all six values.
        float pose[6] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
        model.set_pose(pose);
        model.reset_pose(points, 1.0f);
        EXPECT_FLOAT_EQ(model.rotation[0], 0.0f);
        EXPECT_FLOAT_EQ(model.rotation[1], kPi);
        EXPECT_FLOAT_EQ(model.rotation[2], 0.0f);
        for (int k = 0; k < 3; ++k)
            EXPECT_FLOAT_EQ(model.translation[k], 0.0f);
    }

    // Without points: default pose, scale and eye rotation untouched.
    model.scale = 2.0f;
    model.eyeRotation[0] = 0.25f;
    model.rotation[0] = 1.0f;
    model.translation[2] = 3.0f;
    // With no points the pose is reset, but scale and eye rotation stay as they were. With points,
    // eye pitch is cleared, as the yaw test shows.
    model.reset_pose(nullptr, 1.0f);
    EXPECT_FLOAT_EQ(model.rotation[0], 0.0f);
    EXPECT_FLOAT_EQ(model.rotation[1], kPi);
    EXPECT_FLOAT_EQ(model.translation[2], 0.0f);
    EXPECT_FLOAT_EQ(model.scale, 2.0f);
    EXPECT_FLOAT_EQ(model.eyeRotation[0], 0.25f);
}

TEST_F(HandModel, CalculatePoseReportsYawAndRotationCentre)
{
    float pose[6] = {0.1f, kPi + 0.2f, -0.3f, 0.01f, 0.02f, 0.6f};
    model.set_pose(pose);
    model.update();
    float r[3], t[3], c[3];
    model.calculatePose(r, t, c);
    EXPECT_FLOAT_EQ(r[0], 0.1f);
    // The reported yaw is the set yaw minus pi, so it is compared within 1e-6 to allow for the
    // float rounding of kPi + 0.2.
    EXPECT_NEAR(r[1], 0.2f, 1e-6f);
    EXPECT_FLOAT_EQ(r[2], -0.3f);
    EXPECT_FLOAT_EQ(t[2], 0.6f);
    for (int k = 0; k < 3; ++k)
        EXPECT_FLOAT_EQ(c[k], vertex(model.transformedVertices, 3, 3)[k]);   // 7.1 = vertex 3
}

TEST_F(HandModel, FittingErrorComparesDefinedPoints)
{
    float pose[6] = {0.0f, kPi, 0.0f, 0.0f, 0.0f, 0.5f};
    model.set_pose(pose);
    model.update();
    FDP projected;
    // The model's own projection serves as the detected points, so the unmoved case has zero error
    // everywhere.
    model.calculateFDP(&projected, 640, 480, model.projectedVertices, false);

    struct Case
    {
        const char* label;
        int group, index;      // point moved (0: none)
        float dx, dy;          // in normalised units
        float normaliser;
        float mean, max;
        int maxGroup, maxIndex;
    };
    // Five linked points outside groups 13/15 are compared (3.5, 3.6, 7.1,
    // 9.3, 8.4) plus 2.1: six in all.
    const Case cases[] = {
        {"exact", 0, 0, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 2, 1},
        {"nose 3 px right, 4 px up", 9, 3, 3.0f / 640.0f, 4.0f / 480.0f, 1.0f, 5.0f / 6.0f, 5.0f, 9, 3},
        {"normalised by 10", 9, 3, 3.0f / 640.0f, 4.0f / 480.0f, 10.0f, 0.5f / 6.0f, 0.5f, 9, 3},
        {"zero normaliser counts pixels", 8, 4, 0.0f, 6.0f / 480.0f, 0.0f, 1.0f, 6.0f, 8, 4},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh copy of the exact projection, so only one point is moved
        // at a time.
        FDP detected(projected);
        if (c.group != 0) {
            const float* p = detected.getFPPos(c.group, c.index);
            detected.setFPPos(c.group, c.index, p[0] + c.dx, p[1] + c.dy, 0.0f);
        }
        const FittingError e = model.calculateFittingError(&detected, 640, 480, c.normaliser);
        EXPECT_NEAR(e.meanError, c.mean, 1e-3f) << c.label;
        EXPECT_NEAR(e.maxError, c.max, 1e-3f) << c.label;
        EXPECT_EQ(e.maxGroup, c.maxGroup) << c.label;
        EXPECT_EQ(e.maxIndex, c.maxIndex) << c.label;
    }

    // Groups 13 and 15 are left out; no common point gives 0 and -1.
    FDP none;
    none.setFPPos(13, 1, 0.1f, 0.1f, 0.0f);
    none.setFPPos(15, 2, 0.1f, 0.1f, 0.0f);
    // 9.4 is defined here but has no vertex in the model, so no point is compared at all.
    none.setFPPos(9, 4, 0.1f, 0.1f, 0.0f);   // not linked in the model
    const FittingError empty = model.calculateFittingError(&none, 640, 480, 1.0f);
    // No compared point gives a mean and max of exactly 0, not a division by zero.
    EXPECT_EQ(empty.meanError, 0.0f);
    EXPECT_EQ(empty.maxError, 0.0f);
    EXPECT_EQ(empty.maxGroup, -1);
    EXPECT_EQ(empty.maxIndex, -1);
    // A null point set is handled like an empty one.
    EXPECT_EQ(model.calculateFittingError(nullptr, 640, 480, 1.0f).maxGroup, -1);
}

// ---------------------------------------------------------------------------
// Mesh files and loading

// A compact valid mesh: 4 vertices, 2 triangles, 2 action units, 1 shape unit.
const char* const kBaseWfm =
    "# VERTEX LIST\n4\n0.0325 0 0\n-0.0325 0 0\n0 -0.04 0.03\n0 0.05 -0.02\n"
    "# FACE LIST\n2\n0 1 3\n0 2 1\n"
    "# ANIMATION UNITS LIST\n2\n# AU0\n1\n2 0 0.01 0\n# AU1\n2\n0 0.001 0 0\n1 -0.001 0 0\n"
    "# SHAPE UNITS LIST\n1\n# SU0\n1\n3 0 0.01 0\n";

// Links are the last field of each line, in the form surface.vertex: 3.5, 3.6, 9.3 and 7.1 go to
// vertices 0 to 3 of surface 0.
const char* const kBaseFdp = "# FDP file.\n1.0 m.fdp 0 0 0 0 0 0\n    3.5 0 0 0 0.0\n    3.6 0 0 0 0.1\n"
                             "    9.3 0 0 0 0.2\n    7.1 0 0 0 0.3\n";

// Replaces only the first match of from. If from is missing, it logs a non-fatal failure and
// returns the text unchanged, so a typo in a fixture shows up instead of silently testing the base
// file.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const std::size_t at = text.find(from);
    if (at == std::string::npos)
        ADD_FAILURE() << "fixture text lacks " << from;
    else
        text.replace(at, from.size(), to);
    return text;
}

// Writes m.wfm, m.fdp, the model configuration m_model.cfg and a tracker
// configuration naming it as every model; returns the tracker path.
std::string writeModel(const OrvixTest::TempDir& dir, const std::string& wfm, const std::string& fdp,
                       const std::string& modelCfg = "model_filename m.wfm\nfdp_filename m.fdp\n")
{
    dir.write("m.wfm", wfm);
    dir.write("m.fdp", fdp);
    dir.write("m_model.cfg", modelCfg);
    // All three model types name the same model configuration, so init with any type loads these
    // files.
    return dir.write("tracker.cfg", "camera_focus 4\nprocess_eyes 2\n"
                                    "pose_fitting_model_configuration m_model.cfg\n"
                                    "au_fitting_model_configuration m_model.cfg\n"
                                    "mesh_fitting_model_configuration m_model.cfg\n");
}

TEST(Candide3ModelReader, ReadsVerticesFacesAndUnits)
{
    OrvixTest::TempDir dir;
    dir.write("m.wfm", kBaseWfm);
    Candide3Model model;
    // Reads only the mesh, with no configuration, so no scaling to the eye distance is done and
    // the vertices stay as in the file.
    ASSERT_TRUE(model.read_gSuAu_wfm("m.wfm", dir.path().c_str()));
    EXPECT_EQ(model.vertexCount, 4);
    // Two triangles with three indices each. Index 5 is the last of the second triangle "0 2 1".
    ASSERT_EQ(model.faces->rows, 6);
    EXPECT_EQ(model.faces->data.i[5], 1);
    // Index 11 is vertex 3's z, read as written.
    EXPECT_FLOAT_EQ(model.referenceVertices->data.fl[11], -0.02f);
    ASSERT_EQ(model.actionUnits->cols, 2);
    // Unit entries are vertex, dx, dy, dz: AU0 moves vertex 2 in y (row 7), AU1 moves vertices 0
    // and 1 in x (rows 0 and 3).
    EXPECT_FLOAT_EQ(CV_MAT_ELEM(*model.actionUnits, float, 7, 0), 0.01f);
    EXPECT_FLOAT_EQ(CV_MAT_ELEM(*model.actionUnits, float, 0, 1), 0.001f);
    EXPECT_FLOAT_EQ(CV_MAT_ELEM(*model.actionUnits, float, 3, 1), -0.001f);
    // A vertex a unit does not name gets a zero displacement.
    EXPECT_FLOAT_EQ(CV_MAT_ELEM(*model.actionUnits, float, 7, 1), 0.0f);
    ASSERT_EQ(model.shapeUnits->cols, 1);
    // Row 10 is vertex 3's y from SU0.
    EXPECT_FLOAT_EQ(CV_MAT_ELEM(*model.shapeUnits, float, 10, 0), 0.01f);
    // No texture list in the file leaves the static table null.
    EXPECT_EQ(model.getTexCoordStatic(), nullptr);

    // Texture coordinates are read only before the face list.
    const std::string before = replaced(kBaseWfm, "# FACE LIST", "# TEXCOORD LIST\n2\n0.1 0.2 0.3 0.4\n# FACE LIST");
    const std::string after = replaced(kBaseWfm, "# ANIMATION", "# TEXCOORD LIST\n2\n0.1 0.2 0.3 0.4\n# ANIMATION");
    dir.write("before.wfm", before);
    dir.write("after.wfm", after);
    ASSERT_TRUE(model.read_gSuAu_wfm("before.wfm", dir.path().c_str()));
    ASSERT_NE(model.getTexCoordStatic(), nullptr);
    EXPECT_FLOAT_EQ(model.getTexCoordStatic()[3], 0.4f);
    // A texture list after the face list is not taken, but the rest of the file still loads, with
    // both AUs.
    ASSERT_TRUE(model.read_gSuAu_wfm("after.wfm", dir.path().c_str()));
    EXPECT_EQ(model.getTexCoordStatic(), nullptr);
    EXPECT_EQ(model.actionUnits->cols, 2);

    // The file name is appended to the folder without a separator.
    dir.write("prefix_m.wfm", kBaseWfm);
    // The folder "…/prefix_" plus "m.wfm" gives prefix_m.wfm, so no separator is inserted between
    // them.
    EXPECT_TRUE(model.read_gSuAu_wfm("m.wfm", (dir.path() + "prefix_").c_str()));
}

// Every damaged file fails, leaves no mesh behind and ends (no loop at the
// end of the file, no allocation sized by a damaged count).
TEST(Candide3ModelReader, DamagedFilesFail)
{
    const std::string base = kBaseWfm;
    // Each case gives a file that must be rejected. The counts cover negative, zero, out-of-int
    // and larger-than-the-file values, and truncation, NaN, infinity, overflow and stray bytes
    // appear at each section.
    const std::vector<OrvixTest::NamedContent> cases = {
        {"empty", ""},
        {"no vertex header", replaced(base, "# VERTEX LIST", "# VERTICES")},
        {"no face header", replaced(base, "# FACE LIST", "# FACES")},
        {"vertex count negative", replaced(base, "LIST\n4\n", "LIST\n-4\n")},
        {"vertex count zero", replaced(base, "LIST\n4\n", "LIST\n0\n")},
        {"vertex count 2e9", replaced(base, "LIST\n4\n", "LIST\n2000000000\n")},
        {"vertex count in exponent form", replaced(base, "LIST\n4\n", "LIST\n2e9\n")},
        {"vertex count beyond int", replaced(base, "LIST\n4\n", "LIST\n99999999999999999999\n")},
        {"vertex count larger than the file", replaced(base, "LIST\n4\n", "LIST\n90000\n")},
        {"vertex list truncated", "# VERTEX LIST\n4\n0.0325 0 0\n-0.0325 0"},
        {"vertex NaN", replaced(base, "0 -0.04 0.03", "0 nan 0.03")},
        {"vertex infinite", replaced(base, "0 -0.04 0.03", "0 -inf 0.03")},
        {"vertex huge", replaced(base, "0 -0.04 0.03", "0 -1e30 0.03")},
        {"vertex overflow", replaced(base, "0 -0.04 0.03", "0 -1e99 0.03")},
        {"vertex word", replaced(base, "0 -0.04 0.03", "0 minus 0.03")},
        {"face count zero", replaced(base, "# FACE LIST\n2\n", "# FACE LIST\n0\n")},
        {"face count huge", replaced(base, "# FACE LIST\n2\n", "# FACE LIST\n1500000000\n")},
        {"face index too large", replaced(base, "0 1 3\n", "0 1 4\n")},
        {"face index negative", replaced(base, "0 1 3\n", "0 -1 3\n")},
        {"face list truncated", "# VERTEX LIST\n4\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n# FACE LIST\n2\n0 1 2\n0 1"},
        {"unit count negative", replaced(base, "UNITS LIST\n2\n", "UNITS LIST\n-2\n")},
        {"unit count huge", replaced(base, "UNITS LIST\n2\n", "UNITS LIST\n2000000000\n")},
        {"unit count above the cap", replaced(base, "UNITS LIST\n2\n", "UNITS LIST\n5000\n")},
        {"unit header missing", replaced(base, "UNITS LIST\n2\n", "UNITS LIST\n3\n")},
        {"unit entry count huge", replaced(base, "# AU0\n1\n", "# AU0\n1000000000\n")},
        {"unit entry count negative", replaced(base, "# AU0\n1\n", "# AU0\n-1\n")},
        {"unit vertex too large", replaced(base, "# AU0\n1\n2 ", "# AU0\n1\n4 ")},
        {"unit vertex negative", replaced(base, "# AU0\n1\n2 ", "# AU0\n1\n-1 ")},
        {"unit displacement NaN", replaced(base, "2 0 0.01 0", "2 0 nan 0")},
        {"unit list truncated", replaced(base, "1 -0.001 0 0\n", "1 -0.001")},
        {"shape unit vertex too large", replaced(base, "# SU0\n1\n3 ", "# SU0\n1\n17 ")},
        {"shape unit list truncated", replaced(base, "3 0 0.01 0\n", "3 0")},
        {"texture count huge", replaced(base, "# FACE LIST", "# TEXCOORD LIST\n1000000000\n0.1\n# FACE LIST")},
        {"texture list truncated", "# VERTEX LIST\n1\n0 0 0\n# TEXCOORD LIST\n3\n0.1 0.2"},
        {"binary", OrvixTest::randomBytes(4096, 7)},
        {"binary after header", "# VERTEX LIST\n" + OrvixTest::randomBytes(4096, 11)},
        {"very long line", std::string(1 << 20, 'x')},
        {"long token", replaced(base, "0 -0.04 0.03", "0 -0.04" + std::string(1000, '0') + " 0.03")},
        {"NUL inside a number", replaced(base, "0 -0.04 0.03", std::string("0 -0.0\0" "4 0.03", 13))},
    };
    // The same folder is reused, and every case overwrites bad.wfm.
    OrvixTest::TempDir dir;
    for (const OrvixTest::NamedContent& c : cases) {
        dir.write("bad.wfm", c.content);
        Candide3Model model;
        // The read is expected to fail and to leave every mesh matrix null and the vertex count
        // zero, with nothing left half loaded.
        EXPECT_FALSE(model.read_gSuAu_wfm("bad.wfm", dir.path().c_str())) << c.label;
        EXPECT_EQ(model.vertices, nullptr) << c.label;
        EXPECT_EQ(model.faces, nullptr) << c.label;
        EXPECT_EQ(model.actionUnits, nullptr) << c.label;
        EXPECT_EQ(model.shapeUnits, nullptr) << c.label;
        EXPECT_EQ(model.vertexCount, 0) << c.label;

        // Through init: refused, the model left empty.
        writeModel(dir, c.content, kBaseFdp);
        OrvixConfiguration configuration((dir.path() + "tracker.cfg").c_str());
        // Called on the model whose direct read just failed, so init also starts from that emptied
        // state.
        EXPECT_FALSE(model.init(&configuration, nullptr, Candide3Model::POSE_FITTING_MODEL)) << c.label;
        EXPECT_FALSE(model.initialized) << c.label;
        // The failed init leaves no link table behind either.
        EXPECT_EQ(model.fdp, nullptr) << c.label;
    }

    Candide3Model model;
    EXPECT_FALSE(model.read_gSuAu_wfm("missing.wfm", dir.path().c_str()));
    // An empty name with a null folder fails and does not crash.
    EXPECT_FALSE(model.read_gSuAu_wfm("", nullptr));
    // A configuration without a mesh file name names the folder itself: it is
    // a file that cannot be opened, with the message of one.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(model.read_gSuAu_wfm("", dir.path().c_str()));
    // rfind with position 0 tests that the captured output starts with the expected text.
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("Error opening file .\nWorking directory: ", 0), 0u);
}

TEST(Candide3ModelLoading, InitFailures)
{
    OrvixTest::TempDir dir;
    const std::string path = writeModel(dir, kBaseWfm, kBaseFdp);
    OrvixConfiguration configuration(path.c_str());
    Candide3Model model;
    // This loaded model is reused at the end to show that a failed init does not disturb it.
    ASSERT_TRUE(model.init(&configuration, nullptr, Candide3Model::AU_FITTING_MODEL));

    struct Case
    {
        const char* label;
        std::string fdp;
        int type;
    };
    // Only types 1 to 3 are valid, as the loop over types in SyntheticMesh also uses. The link
    // cases give a missing file, a point with no surface.vertex field, vertex 4 in a four-vertex
    // mesh, and a negative vertex.
    const Case cases[] = {
        {"type 0", kBaseFdp, 0},
        {"type 4", kBaseFdp, 4},
        {"type -1", kBaseFdp, -1},
        {"link file missing", "", 1},
        {"point without link", std::string(kBaseFdp) + "    2.1 0 0 0\n", 1},
        {"link beyond the mesh", std::string(kBaseFdp) + "    2.1 0 0 0 0.4\n", 1},
        {"negative link", std::string(kBaseFdp) + "    2.1 0 0 0 0.-3\n", 1},
    };
    for (const Case& c : cases) {
        OrvixTest::TempDir caseDir;
        writeModel(caseDir, kBaseWfm, c.fdp);
        // An empty fdp string means the link file is deleted after writeModel, rather than written
        // empty.
        if (c.fdp.empty())
            std::remove((caseDir.path() + "m.fdp").c_str());
        OrvixConfiguration caseConfiguration((caseDir.path() + "tracker.cfg").c_str());
        Candide3Model fresh;
        EXPECT_FALSE(fresh.init(&caseConfiguration, nullptr, static_cast<Candide3Model::MODEL_TYPE>(c.type))) << c.label;
        EXPECT_FALSE(fresh.initialized) << c.label;
    }
    // A null configuration is refused.
    EXPECT_FALSE(model.init(nullptr, nullptr, Candide3Model::POSE_FITTING_MODEL));

    // A model configuration without a mesh file name.
    OrvixTest::TempDir noMesh;
    OrvixConfiguration noMeshConfiguration(writeModel(noMesh, kBaseWfm, kBaseFdp, "fdp_filename m.fdp\n").c_str());
    Candide3Model unnamed;
    EXPECT_FALSE(unnamed.init(&noMeshConfiguration, nullptr, Candide3Model::POSE_FITTING_MODEL));

    // A tracker configuration without that model.
    dir.write("none.cfg", "camera_focus 4\nmesh_fitting_model_configuration none\n");
    OrvixConfiguration without((dir.path() + "none.cfg").c_str());
    Candide3Model other;
    EXPECT_FALSE(other.init(&without, nullptr, Candide3Model::MESH_FITTING_MODEL));

    // A failed init leaves a loaded model as it was.
    EXPECT_FALSE(model.init(&without, nullptr, Candide3Model::MESH_FITTING_MODEL));
    EXPECT_TRUE(model.initialized);
    EXPECT_EQ(model.vertexCount, 4);
}

// Unit selection by the use flags of the configuration, and what happens
// when the configuration's lists do not match the file's units.
TEST(Candide3ModelLoading, UnitSelection)
{
    const std::string files = "model_filename m.wfm\nfdp_filename m.fdp\n";
    struct Case
    {
        const char* label;
        std::string config;
        int auCols, suCols;
        std::vector<float> auLimits;
        std::vector<float> basisCol0;   // kept AU column 0 at vertex 2 y and vertex 0 x
    };
    // The flag list follows the file's unit order. Only a flag of exactly 1 keeps a unit. Limit
    // pairs come from action_unit_limit for kept units, and are 0,0 when that key is absent.
    const Case cases[] = {
        {"nothing used", files, 0, 0, {}, {}},
        {"all AUs used", files + "au_use 1 1\naction_unit_limit -1 1 -2 2\nsu_use 1\n", 2, 1, {-1, 1, -2, 2}, {0.01f, 0.0f}},
        {"second AU only", files + "au_use 0 1\naction_unit_limit -1 1 -2 2\n", 1, 0, {-2, 2}, {0.0f, 0.001f}},
        {"flags other than 1 do not count", files + "au_use 2 1\n", 1, 0, {0, 0}, {0.0f, 0.001f}},
        {"short lists", files + "au_use 1\nsu_use\n", 1, 0, {0, 0}, {0.01f, 0.0f}},
    };
    for (const Case& c : cases) {
        OrvixTest::TempDir dir;
        OrvixConfiguration configuration(writeModel(dir, kBaseWfm, kBaseFdp, c.config).c_str());
        Candide3Model model;
        // Every case loads, even with no unit used, so unused units are not an error.
        ASSERT_TRUE(model.init(&configuration, nullptr, Candide3Model::POSE_FITTING_MODEL)) << c.label;
        ASSERT_NE(model.auUse, nullptr) << c.label;
        // Use and sensitivity lists always get one row per file unit (2 AUs, 1 SU), whatever the
        // configuration listed.
        EXPECT_EQ(model.auUse->rows, 2) << c.label;
        EXPECT_EQ(model.suUse->rows, 1) << c.label;
        EXPECT_EQ(model.auSensitivity->rows, 2) << c.label;
        // With no kept AU, the basis, values and limits are all null rather than zero-sized.
        if (c.auCols == 0) {
            EXPECT_EQ(model.actionUnits, nullptr) << c.label;
            EXPECT_EQ(model.auValues, nullptr) << c.label;
            EXPECT_EQ(model.auLimits, nullptr) << c.label;
        } else {
            ASSERT_NE(model.actionUnits, nullptr) << c.label;
            EXPECT_EQ(model.actionUnits->cols, c.auCols) << c.label;
            EXPECT_EQ(model.auValues->rows, c.auCols) << c.label;
            ASSERT_EQ(model.auLimits->rows, static_cast<int>(c.auLimits.size())) << c.label;
            for (std::size_t k = 0; k < c.auLimits.size(); ++k)
                EXPECT_FLOAT_EQ(model.auLimits->data.fl[k], c.auLimits[k]) << c.label << " " << k;
            // Checks the first kept column: row 7 is vertex 2's y (AU0), and row 0 is vertex 0's x
            // (AU1). So with only the second AU kept, column 0 holds 0.001 at row 0.
            EXPECT_FLOAT_EQ(CV_MAT_ELEM(*model.actionUnits, float, 7, 0), c.basisCol0[0]) << c.label;
            EXPECT_FLOAT_EQ(CV_MAT_ELEM(*model.actionUnits, float, 0, 0), c.basisCol0[1]) << c.label;
        }
        if (c.suCols == 0)
            EXPECT_EQ(model.shapeUnits, nullptr) << c.label;
        else
            EXPECT_EQ(model.shapeUnits->cols, c.suCols) << c.label;
        // update must cope with null bases, which leave the reference mesh unchanged.
        model.update();   // with or without bases
    }
}

// The configuration counted the units of the mesh file when it was loaded;
// a file with other unit counts at init time gets its lists cut or padded
// with the values of a missing key (unused, sensitivity 0).
TEST(Candide3ModelLoading, ConfigurationListsOfOtherLengths)
{
    // Lists for two AUs and one SU, and only three of the six pose sensitivities.
    const std::string config = "model_filename m.wfm\nfdp_filename m.fdp\npose_sensitivity 1 2 3\n"
                               "au_use 1 1\nau_sensitivity 0.5 0.6\naction_unit_limit -1 1 -2 2\n"
                               "au_names first second\nsu_use 1\nsu_sensitivity 0.7\n";
    const std::string threeUnits = replaced(kBaseWfm, "# ANIMATION UNITS LIST\n2\n", "# ANIMATION UNITS LIST\n3\n# AU2\n1\n3 0 0 0.01\n");
    const std::string oneUnit = replaced(kBaseWfm, "# ANIMATION UNITS LIST\n2\n", "# ANIMATION UNITS LIST\n1\n");
    const std::string noUnits = replaced(kBaseWfm, "# ANIMATION UNITS LIST\n2\n# AU0\n1\n2 0 0.01 0\n# AU1\n2\n0 0.001 0 0\n1 -0.001 0 0\n", "");

    struct Case
    {
        const char* label;
        std::string configuredWith, loadedWith;
        std::vector<int> auUse;
        std::vector<float> auSensitivity;
        std::vector<float> auLimits;
    };
    const Case cases[] = {
        {"file gained a unit", kBaseWfm, threeUnits, {1, 1, 0}, {0.5f, 0.6f, 0.0f}, {-1, 1, -2, 2}},
        {"file lost a unit", kBaseWfm, oneUnit, {1}, {0.5f}, {-1, 1}},
        {"configured without units", noUnits, kBaseWfm, {0, 0}, {0.0f, 0.0f}, {}},
    };
    for (const Case& c : cases) {
        OrvixTest::TempDir dir;
        const std::string path = writeModel(dir, c.configuredWith, kBaseFdp, config);
        OrvixConfiguration configuration(path.c_str());
        // The configuration has already been read against the first file. Overwriting m.wfm before
        // init makes init see other unit counts.
        dir.write("m.wfm", c.loadedWith);
        Candide3Model model;
        ASSERT_TRUE(model.init(&configuration, nullptr, Candide3Model::POSE_FITTING_MODEL)) << c.label;
        // Lists are cut or padded to the new file's count: a gained third unit gets use 0 and
        // sensitivity 0.
        ASSERT_EQ(model.auUse->rows, static_cast<int>(c.auUse.size())) << c.label;
        for (std::size_t k = 0; k < c.auUse.size(); ++k) {
            EXPECT_EQ(model.auUse->data.i[k], c.auUse[k]) << c.label;
            EXPECT_FLOAT_EQ(model.auSensitivity->data.fl[k], c.auSensitivity[k]) << c.label;
        }
        // With no unit used, no limits are kept at all.
        if (c.auLimits.empty()) {
            EXPECT_EQ(model.auLimits, nullptr) << c.label;
        } else {
            ASSERT_EQ(model.auLimits->rows, static_cast<int>(c.auLimits.size())) << c.label;
            for (std::size_t k = 0; k < c.auLimits.size(); ++k)
                EXPECT_FLOAT_EQ(model.auLimits->data.fl[k], c.auLimits[k]) << c.label;
        }
        EXPECT_FLOAT_EQ(model.poseSensitivity->data.fl[2], 3.0f) << c.label;
        // Missing pose sensitivities are padded with 0 to six values.
        EXPECT_FLOAT_EQ(model.poseSensitivity->data.fl[5], 0.0f) << c.label;
        // Rotation limits have six entries even though the configuration never gives that key.
        EXPECT_EQ(model.rotationLimits->rows, 6) << c.label;
    }
}

TEST(Candide3ModelLoading, ScalesToEyeDistanceAroundPupilMidpoint)
{
    // Pupils 2 apart, midpoint (1, 2, 3): scale 0.0325, origin moved there.
    const std::string wfm = "# VERTEX LIST\n4\n2 2 3\n0 2 3\n1 0 3\n1 2 5\n# FACE LIST\n1\n0 1 2\n"
                            "# ANIMATION UNITS LIST\n1\n#\n1\n2 0 1 0\n# SHAPE UNITS LIST\n1\n#\n1\n3 2 0 0\n";
    OrvixTest::TempDir dir;
    OrvixConfiguration configuration(writeModel(dir, wfm, kBaseFdp, "model_filename m.wfm\nfdp_filename m.fdp\nau_use 1\nsu_use 1\n").c_str());
    Candide3Model model;
    ASSERT_TRUE(model.init(&configuration, nullptr, Candide3Model::POSE_FITTING_MODEL));
    // Scale factor 0.065 / 2, for pupils 2 apart. Vertex 2 at (1, 0, 3) minus the midpoint (1, 2,
    // 3) is (0, −2, 0), which gives (0, −2f, 0).
    const float f = 0.065f / 2.0f;
    // The pupils' z of 0.006 is added after scaling, not scaled by f.
    const float expected[12] = {f, 0, 0.006f, -f, 0, 0.006f, 0, -2 * f, 0, 0, 0, 2 * f};
    for (int k = 0; k < 12; ++k) {
        EXPECT_NEAR(model.vertices->data.fl[k], expected[k], 1e-7f) << k;
        EXPECT_NEAR(model.referenceVertices->data.fl[k], expected[k], 1e-7f) << k;
    }
    // Row 7 (vertex 2's y) carries AU0's 1 × f, and row 9 (vertex 3's x) carries SU0's 2 × f.
    EXPECT_NEAR(CV_MAT_ELEM(*model.actionUnits, float, 7, 0), f, 1e-7f);
    EXPECT_NEAR(CV_MAT_ELEM(*model.shapeUnits, float, 9, 0), 2 * f, 1e-7f);

    // setIPD rescales mesh and bases from the current distance.
    model.setIPD(0.07f);
    EXPECT_FLOAT_EQ(model.getIPD(), 0.07f);
    const float b = 0.07f / 0.065f;
    EXPECT_NEAR(model.vertices->data.fl[0], f * b, 1e-7f);
    EXPECT_NEAR(model.referenceVertices->data.fl[2], 0.006f * b, 1e-7f);
    EXPECT_NEAR(CV_MAT_ELEM(*model.actionUnits, float, 7, 0), f * b, 1e-7f);
    EXPECT_NEAR(CV_MAT_ELEM(*model.shapeUnits, float, 9, 0), 2 * f * b, 1e-7f);
    // Going back to 0.065 restores the loaded values.
    model.setIPD(0.065f);
    EXPECT_NEAR(model.vertices->data.fl[0], f, 1e-7f);

    // Values that are not a positive distance change nothing.
    for (float bad : {0.0f, -0.06f, std::nanf(""), INFINITY}) {
        model.setIPD(bad);
        EXPECT_FLOAT_EQ(model.getIPD(), 0.065f);
        EXPECT_NEAR(model.vertices->data.fl[0], f, 1e-7f);
    }
}

TEST(Candide3ModelLoading, WithoutActionUnitsDeformsByShapeOnlyAndKeepsIpd)
{
    const std::string wfm = replaced(kBaseWfm, "# ANIMATION UNITS LIST\n2\n# AU0\n1\n2 0 0.01 0\n# AU1\n2\n0 0.001 0 0\n1 -0.001 0 0\n", "");
    OrvixTest::TempDir dir;
    OrvixConfiguration configuration(writeModel(dir, wfm, kBaseFdp, "model_filename m.wfm\nfdp_filename m.fdp\nsu_use 1\n").c_str());
    Candide3Model model;
    ASSERT_TRUE(model.init(&configuration, nullptr, Candide3Model::POSE_FITTING_MODEL));
    EXPECT_EQ(model.actionUnits, nullptr);
    EXPECT_EQ(model.auUse, nullptr);
    EXPECT_EQ(model.auValues, nullptr);
    ASSERT_NE(model.suValues, nullptr);
    model.suValues->data.fl[0] = 2.0f;
    model.update();
    // Index 10 is vertex 3's y: 0.05 plus SU value 2 × 0.01. There is no AU term because the model
    // has no AU basis.
    EXPECT_NEAR(model.deformedVertices->data.fl[10], 0.05f + 0.02f, 1e-7f);

    // Without action units the test expects setIPD to change neither the distance nor the
    // vertices.
    model.setIPD(0.08f);
    EXPECT_FLOAT_EQ(model.getIPD(), 0.065f);
    EXPECT_FLOAT_EQ(model.vertices->data.fl[0], 0.0325f);
}

// ---------------------------------------------------------------------------
// Eyes, texture coordinates, reduced model, visibility, copies

// Projects a head point as the eye estimate does: offset by the eye angles,
// posed with R = Ry Rx Rz (double precision) and projected.
void projectPupil(const Candide3Model& model, const float* vertex, double pitchDeg, double yawDeg, float* out)
{
    const double p = pitchDeg * 3.14159265358979 / 180.0, y = yawDeg * 3.14159265358979 / 180.0;
    // The vertex is moved along a direction set by pitch and yaw, at radius 0.012, about a point
    // offset by (0, 0.0035, −0.007). At pitch and yaw 0 the total shift is (0, 0.0035, 0.005).
    const double v[3] = {vertex[0] + 0.012 * std::cos(p) * std::sin(y), vertex[1] + 0.0035 - 0.012 * std::sin(p),
                         vertex[2] + 0.012 * std::cos(p) * std::cos(y) - 0.007};
    const double sx = std::sin(model.rotation[0]), cx = std::cos(model.rotation[0]);
    const double sy = std::sin(model.rotation[1]), cy = std::cos(model.rotation[1]);
    const double sz = std::sin(model.rotation[2]), cz = std::cos(model.rotation[2]);
    // Ry · Rx · Rz written out element by element in double precision.
    const double r[3][3] = {{cy * cz + sx * sy * sz, sx * sy * cz - cy * sz, sy * cx},
                            {cx * sz, cx * cz, -sx},
                            {sx * cy * sz - sy * cz, sy * sz + sx * cy * cz, cx * cy}};
    double t[3];
    for (int i = 0; i < 3; ++i)
        t[i] = model.scale * (r[i][0] * v[0] + r[i][1] * v[1] + r[i][2] * v[2]) + model.translation[i];
    out[0] = static_cast<float>(t[0] * model.focus / t[2]);
    out[1] = static_cast<float>(t[1] * model.focus / t[2]);
}

// Converts whole degrees to radians in float, the same way the expected values are built.
float degrees(int d)
{
    return static_cast<float>(d) * kPi / 180.0f;
}

TEST_F(HandModel, EstimateEyeRotationsRecoversKnownAngles)
{
    struct Case
    {
        const char* label;
        float headYaw;                  // added to ry = pi
        int eye5[2], eye6[2];           // pitch, yaw in degrees
        float expected[2];              // radians
    };
    // The cases cover a frontal head, where the two eyes are averaged, and a head turned by ±0.5,
    // where only one eye counts: 3.6 to the right, 3.5 to the left. The last case uses pitches −25
    // and 30 and yaws ±45, whose mean yaw is 0.
    const Case cases[] = {
        {"frontal, both eyes alike", 0.0f, {10, -20}, {10, -20}, {degrees(10), degrees(-20)}},
        {"frontal, eyes differ: mean", 0.1f, {4, 6}, {8, 12}, {(degrees(4) + degrees(8)) / 2, (degrees(6) + degrees(12)) / 2}},
        {"head turned right: eye 3.6", 0.5f, {5, 10}, {-5, -10}, {degrees(-5), degrees(-10)}},
        {"head turned left: eye 3.5", -0.5f, {5, 10}, {-5, -10}, {degrees(5), degrees(10)}},
        {"limits of the search", 0.0f, {-25, 45}, {30, -45}, {(degrees(-25) + degrees(30)) / 2, 0.0f}},
    };
    for (const Case& c : cases) {
        float pose[6] = {0.05f, kPi + c.headYaw, -0.05f, 0.0f, 0.0f, 0.5f};
        model.set_pose(pose);
        // Eye angles are cleared before update, so the pupils' transformed positions carry no
        // earlier eye offset.
        model.eyeRotation[0] = model.eyeRotation[1] = 0.0f;
        model.update();
        // One row per pupil: row 0 is 3.5 and row 1 is 3.6 when no indices are given.
        CvMat* pupils = cvCreateMat(2, 2, CV_32FC1);
        projectPupil(model, model.deformedVertices->data.fl + 0, c.eye5[0], c.eye5[1], pupils->data.fl);
        projectPupil(model, model.deformedVertices->data.fl + 3, c.eye6[0], c.eye6[1], pupils->data.fl + 2);
        model.estimate_eye_rotations(pupils, nullptr);
        EXPECT_NEAR(model.eyeRotation[0], c.expected[0], 1e-6f) << c.label;
        EXPECT_NEAR(model.eyeRotation[1], c.expected[1], 1e-6f) << c.label;

        // Rows named by indices.
        CvMat* swapped = cvCreateMat(2, 2, CV_32FC1);
        std::memcpy(swapped->data.fl, pupils->data.fl + 2, 2 * sizeof(float));
        std::memcpy(swapped->data.fl + 2, pupils->data.fl, 2 * sizeof(float));
        // The indices name which row holds 3.5 and which holds 3.6. With the rows swapped, the
        // same angles must come out.
        int indices[2] = {1, 0};
        model.eyeRotation[0] = model.eyeRotation[1] = 0.0f;
        model.estimate_eye_rotations(swapped, indices);
        EXPECT_NEAR(model.eyeRotation[0], c.expected[0], 1e-6f) << c.label;
        cvReleaseMat(&swapped);
        cvReleaseMat(&pupils);
    }

    // Rows outside the matrix, a missing matrix: nothing changes.
    model.eyeRotation[0] = 0.125f;
    CvMat* one = cvCreateMat(1, 2, CV_32FC1);
    cvSetZero(one);
    // A single row is too few for two pupils, and index −1 is out of range. In both cases, and
    // with a null matrix, eyeRotation must keep 0.125.
    model.estimate_eye_rotations(one, nullptr);
    int bad[2] = {0, -1};
    model.estimate_eye_rotations(one, bad);
    model.estimate_eye_rotations(nullptr, nullptr);
    EXPECT_FLOAT_EQ(model.eyeRotation[0], 0.125f);
    cvReleaseMat(&one);
}

TEST_F(HandModel, EstimateEyeRotationsAveragesAtExactlyFifteenDegrees)
{
    // The head yaw the estimate computes, in the same single precision; a
    // search over the pose finds one for which it is exactly 15.
    auto yawOf = [](float ry, float tx) { return (ry - kPi - std::atan2(tx, 0.5f)) * 180.0f / kPi; };
    float ry = kPi + 0.3f;
    // The start value puts the yaw just below 15 degrees. The loops then step ry and tx one float
    // at a time until the yaw is exactly 15.0.
    float tx = 0.5f * std::tan(0.3f - 15.0f * kPi / 180.0f) - 2e-5f;
    bool found = false;
    for (int i = 0; i < 64 && !found; ++i) {
        ry = std::nextafter(ry, 10.0f);
        // The inner loop stops 4e-5 above the start, so the search is bounded.
        for (float t = tx; t < tx + 4e-5f && !found; t = std::nextafter(t, 1.0f)) {
            if (yawOf(ry, t) == 15.0f) {
                found = true;
                tx = t;
            }
        }
    }
    ASSERT_TRUE(found);
    float pose[6] = {0.0f, ry, 0.0f, tx, 0.0f, 0.5f};
    model.set_pose(pose);
    model.update();
    // A 4×1 matrix: the two pupils are read as consecutive x,y pairs.
    CvMat* pupils = cvCreateMat(4, 1, CV_32FC1);   // consecutive pairs
    projectPupil(model, model.deformedVertices->data.fl + 0, 0, 10, pupils->data.fl);
    projectPupil(model, model.deformedVertices->data.fl + 3, 0, 20, pupils->data.fl + 2);
    model.estimate_eye_rotations(pupils, nullptr);
    // At exactly 15 degrees both eyes are averaged, with yaws 10 and 20 giving 15, so the boundary
    // counts as frontal.
    EXPECT_NEAR(model.eyeRotation[1], (degrees(10) + degrees(20)) / 2, 1e-6f);
    cvReleaseMat(&pupils);
}

TEST_F(HandModel, TextureCoordinatesFromProjection)
{
    struct Case
    {
        float aspect;
        float u, v;
    };
    // Vertex 0 projected at (0.5, −0.5). At aspect 4/3, u = 0.5 + 0.25 × 0.75 = 0.6875 and v = 0.5
    // + 0.25 = 0.75: x is not mirrored, y is flipped, and the longer side is scaled.
    const Case cases[] = {{4.0f / 3.0f, 0.6875f, 0.75f}, {1.0f, 0.75f, 0.75f}, {0.75f, 0.75f, 0.6875f}};
    for (const Case& c : cases) {
        model.projectedVertices->data.fl[0] = 0.5f;
        model.projectedVertices->data.fl[1] = -0.5f;
        const float* t = model.getTexCoord(c.aspect);
        // The result points into the model's texCoords buffer, so it changes when the projection
        // changes.
        ASSERT_EQ(t, model.texCoords->data.fl);
        EXPECT_FLOAT_EQ(t[0], c.u) << c.aspect;
        EXPECT_FLOAT_EQ(t[1], c.v) << c.aspect;
    }
    Candide3Model empty;
    // A model never loaded returns null for both tables.
    EXPECT_EQ(empty.getTexCoord(1.0f), nullptr);
    EXPECT_EQ(empty.getTexCoordStatic(), nullptr);
}

TEST_F(HandModel, ReducedModelKeepsLinkedVerticesInPointOrder)
{
    // 9.15 shares the nose tip's vertex: that vertex is copied twice.
    model.fdp->setFPSurfVert(9, 15, "0", 2);
    // Rescaling before the reduction shows that the reduced model carries the source's scale.
    model.setIPD(0.07f);
    Candide3Model reduced;
    ASSERT_TRUE(reduced.initReduced(&model));
    EXPECT_TRUE(reduced.initialized);

    // Point order: 2.1, 3.5, 3.6, 7.1, 8.4, 9.3, 9.15.
    const int source[7] = {4, 0, 1, 3, 5, 2, 2};
    const int points[7][2] = {{2, 1}, {3, 5}, {3, 6}, {7, 1}, {8, 4}, {9, 3}, {9, 15}};
    ASSERT_EQ(reduced.vertexCount, 7);
    for (int k = 0; k < 7; ++k) {
        std::string surface;
        int vertex = -1;
        ASSERT_TRUE(reduced.fdp->getFPSurfVert(points[k][0], points[k][1], surface, vertex)) << k;
        EXPECT_EQ(vertex, k);
        EXPECT_EQ(surface, "0");
        for (int c = 0; c < 3; ++c) {
            EXPECT_FLOAT_EQ(reduced.vertices->data.fl[3 * k + c], model.vertices->data.fl[3 * source[k] + c]);
            EXPECT_FLOAT_EQ(reduced.referenceVertices->data.fl[3 * k + c], model.referenceVertices->data.fl[3 * source[k] + c]);
            for (int u = 0; u < model.actionUnits->cols; ++u)
                EXPECT_FLOAT_EQ(CV_MAT_ELEM(*reduced.actionUnits, float, 3 * k + c, u),
                                CV_MAT_ELEM(*model.actionUnits, float, 3 * source[k] + c, u));
            // Column 1 of the shape basis is compared along with the columns of every action unit.
            EXPECT_FLOAT_EQ(CV_MAT_ELEM(*reduced.shapeUnits, float, 3 * k + c, 1),
                            CV_MAT_ELEM(*model.shapeUnits, float, 3 * source[k] + c, 1));
        }
    }
    // One triangle is left, with its indices renumbered to the reduced vertices.
    EXPECT_EQ(reduced.faces->rows, 3);
    EXPECT_EQ(reduced.faces->data.i[0], 0);
    // Texture coordinates are not carried over.
    EXPECT_EQ(reduced.getTexCoordStatic(), nullptr);
    EXPECT_EQ(reduced.auValues->rows, 2);
    // Unit metadata (use flags, limits, names, sensitivities) is copied whole, including the
    // unused chin_down.
    EXPECT_EQ(reduced.auUse->rows, 3);
    EXPECT_EQ(reduced.auLimits->rows, 4);
    EXPECT_EQ(reduced.auNameCount, 3);
    EXPECT_STREQ(reduced.auNames[2], "mouth_out");
    EXPECT_FLOAT_EQ(reduced.focus, 4.0f);
    EXPECT_EQ(reduced.processEyes, 1);
    EXPECT_FLOAT_EQ(reduced.rotation[1], kPi);
    EXPECT_FLOAT_EQ(reduced.auSensitivity->data.fl[1], 0.02f);
    // The reduced mesh has the source's scale, so it keeps its eye distance.
    EXPECT_FLOAT_EQ(reduced.getIPD(), 0.07f);

    // Same parameters, same projection of every linked point.
    float pose[6] = {0.1f, kPi - 0.2f, 0.05f, 0.01f, 0.02f, 0.6f};
    // Identical pose, unit values and eye yaw for both models, so their linked points must project
    // alike.
    for (Candide3Model* m : {&model, &reduced}) {
        m->set_pose(pose);
        m->auValues->data.fl[1] = 0.7f;
        m->suValues->data.fl[0] = -0.4f;
        m->eyeRotation[1] = 0.2f;
        m->update();
    }
    FDP full, small;
    model.calculateFDP(&full, 640, 480, model.projectedVertices, false);
    reduced.calculateFDP(&small, 640, 480, reduced.projectedVertices, false);
    for (const auto& p : points) {
        EXPECT_NEAR(full.getFPPos(p[0], p[1])[0], small.getFPPos(p[0], p[1])[0], 1e-6f);
        EXPECT_NEAR(full.getFPPos(p[0], p[1])[1], small.getFPPos(p[0], p[1])[1], 1e-6f);
    }

    // A later setIPD scales both alike.
    model.setIPD(0.06f);
    reduced.setIPD(0.06f);
    // Reduced vertex 1 is point 3.5, which is full vertex 0.
    EXPECT_FLOAT_EQ(reduced.vertices->data.fl[3 * 1], model.vertices->data.fl[0]);

    // A null or empty source is refused, and the reduced model is left as it was.
    EXPECT_FALSE(reduced.initReduced(nullptr));
    Candide3Model empty;
    EXPECT_FALSE(reduced.initReduced(&empty));
    EXPECT_TRUE(reduced.initialized);
    // Reducing a model from itself works and gives the same seven vertices.
    EXPECT_TRUE(reduced.initReduced(&reduced));   // from itself
    EXPECT_EQ(reduced.vertexCount, 7);
}

// Elevation of a linked point's mean normal against the two thresholds.
TEST(Candide3ModelVisibility, ThresholdsByPoint)
{
    // One triangle in the z = 0 plane around vertex 0; pupils on loose
    // vertices.  (b - a) x (c - a) = (0, 0, -1): into the head.
    const std::string wfm = "# VERTEX LIST\n5\n0 0 0\n0 1 0\n1 0 0\n1 0 -1\n-1 0 -1\n# FACE LIST\n1\n0 1 2\n";
    // Links: vertex 0, the triangle's corner, carries the points tested for visibility. The pupils
    // are on loose vertices 3 and 4, and 9.3 is on vertex 1, a corner of the same triangle.
    const std::string fdp = "# FDP file.\n1.0 m.fdp 0 0 0 0 0 0\n    3.5 0 0 0 0.3\n    3.6 0 0 0 0.4\n"
                            "    3.7 0 0 0 0.0\n    3.12 0 0 0 0.0\n    8.5 0 0 0 0.1\n    8.6 0 0 0 0.2\n"
                            "    3.1 0 0 0 0.0\n    9.3 0 0 0 0.1\n";
    OrvixTest::TempDir dir;
    OrvixConfiguration configuration(writeModel(dir, wfm, fdp).c_str());
    Candide3Model model;
    ASSERT_TRUE(model.init(&configuration, nullptr, Candide3Model::POSE_FITTING_MODEL));

    FDP in;
    // 2.1 has a position but no link in this model.
    for (const auto& p : {std::make_pair(3, 7), std::make_pair(3, 12), std::make_pair(8, 5), std::make_pair(8, 6),
                          std::make_pair(3, 1), std::make_pair(9, 3), std::make_pair(3, 5), std::make_pair(2, 1)}) {
        in.setFPPos(p.first, p.second, 0.5f, 0.5f, 0.0f);
        // Quality 0.75 is set so the output can be checked to carry it over.
        in.setFPQuality(p.first, p.second, 0.75f);
    }
    // Pitch rx tilts the normal: elevation = 90 degrees - |rx|.
    struct Case
    {
        float elevation;
        bool wideVisible, narrowVisible;
    };
    // Points 3.7, 3.12, 8.5 and 8.6 stay visible down to an elevation of 0.8 but not 0.7. Points
    // 3.1 and 9.3 need more than 1.0. A negative elevation hides both groups.
    const Case cases[] = {{1.5f, true, true}, {1.0f, true, false}, {0.8f, true, false},
                          {0.7f, false, false}, {-1.0f, false, false}};
    for (const Case& c : cases) {
        // Pitch chosen so that the tilted normal has the case's elevation.
        const float rx = kPi / 2.0f - c.elevation;
        float pose[6] = {rx, kPi, 0.0f, 0.0f, 0.0f, 2.0f};
        model.set_pose(pose);
        model.update();
        FDP out;
        model.setFDPPointVisibility(&in, out);
        for (const auto& p : {std::make_pair(3, 7), std::make_pair(3, 12), std::make_pair(8, 5), std::make_pair(8, 6)})
            EXPECT_EQ(out.FPIsDefined(p.first, p.second), c.wideVisible) << c.elevation << " " << p.first << "." << p.second;
        for (const auto& p : {std::make_pair(3, 1), std::make_pair(9, 3)})
            EXPECT_EQ(out.FPIsDefined(p.first, p.second), c.narrowVisible) << c.elevation << " " << p.first << "." << p.second;
        EXPECT_TRUE(out.FPIsDefined(3, 5));   // on no triangle
        EXPECT_TRUE(out.FPIsDefined(2, 1));   // not linked
        EXPECT_FLOAT_EQ(out.getFPQuality(3, 1), 0.75f);
    }

    // A face list corrupted after loading: the bad triangle is skipped.
    model.faces->data.i[1] = 999;
    FDP out;
    model.setFDPPointVisibility(&in, out);
    EXPECT_TRUE(out.FPIsDefined(3, 1));
    model.faces->data.i[1] = -7;
    model.setFDPPointVisibility(&in, out);
    EXPECT_TRUE(out.FPIsDefined(3, 1));
}

TEST_F(HandModel, CopiesAreIndependentAndSwapExchanges)
{
    model.auValues->data.fl[0] = 0.5f;
    model.update();
    // The copy must own its own matrices, link table and name strings, so the pointers differ.
    Candide3Model copy(model);
    EXPECT_NE(copy.vertices, model.vertices);
    EXPECT_NE(copy.fdp, model.fdp);
    EXPECT_NE(copy.auNames, model.auNames);
    EXPECT_FLOAT_EQ(copy.auValues->data.fl[0], 0.5f);
    EXPECT_FLOAT_EQ(copy.projectedVertices->data.fl[5], model.projectedVertices->data.fl[5]);

    // Each change to the copy must leave the source unchanged: matrix data, unit values, name
    // characters, links and pose.
    copy.vertices->data.fl[0] = 9.0f;
    copy.auValues->data.fl[0] = -1.0f;
    copy.auNames[0][0] = 'X';
    copy.fdp->setFPSurfVert(9, 3, "0", 1);
    copy.rotation[0] = 1.0f;
    EXPECT_FLOAT_EQ(model.vertices->data.fl[0], 0.0325f);
    EXPECT_FLOAT_EQ(model.auValues->data.fl[0], 0.5f);
    EXPECT_STREQ(model.auNames[0], "nose_up");
    EXPECT_EQ(model.fdp->getFP(9, 3).vertexIndex, 2);
    EXPECT_FLOAT_EQ(model.rotation[0], 0.0f);

    Candide3Model assigned;
    assigned = copy;
    EXPECT_FLOAT_EQ(assigned.vertices->data.fl[0], 9.0f);
    // Self-assignment must not free the content before copying it.
    assigned = assigned;   // self-assignment keeps the content
    EXPECT_FLOAT_EQ(assigned.vertices->data.fl[0], 9.0f);

    Candide3Model empty;
    // swap exchanges the whole state, including the initialised flag and the names.
    Candide3Model::swap(empty, copy);
    EXPECT_EQ(copy.vertices, nullptr);
    EXPECT_FALSE(copy.initialized);
    EXPECT_TRUE(empty.initialized);
    EXPECT_FLOAT_EQ(empty.vertices->data.fl[0], 9.0f);
    EXPECT_EQ(empty.auNameCount, 3);

    // Operations on an empty model do nothing and do not fail.
    copy.update();
    copy.reset_pose(nullptr, 1.0f);
    copy.setIPD(0.07f);
    copy.scaleToEyeDistance();
    FDP points;
    copy.setFDPIndices(&points);
    copy.calculateFDP(&points, 640, 480, nullptr, false);
    float r[3], t[3], c[3];
    copy.calculatePose(r, t, c);
    EXPECT_EQ(c[0], 0.0f);
    FDP out;
    copy.setFDPPointVisibility(&points, out);
    EXPECT_EQ(copy.calculateFittingError(&points, 640, 480, 1.0f).maxIndex, -1);
}

// ---------------------------------------------------------------------------
// Synthetic meshes of the shared fixture writer

class SyntheticMesh : public ::testing::TestWithParam<int>
{
};

TEST_P(SyntheticMesh, LoadsAllThreeModelsWithLinkedPoints)
{
    OrvixTest::TempDir dir;
    OrvixTest::CandideMeshOptions meshOptions;
    // The parameter is the vertex count of the generated head, which is 20, 100 or 500.
    meshOptions.vertexCount = GetParam();
    meshOptions.linkedPoints = 100;
    const std::string path = OrvixTest::writeCandideMesh(dir, meshOptions);
    OrvixConfiguration configuration(path.c_str());
    // Loads the configuration as each valid model type, 1 to 3.
    for (int type = 1; type <= 3; ++type) {
        Candide3Model model;
        ASSERT_TRUE(model.init(&configuration, nullptr, static_cast<Candide3Model::MODEL_TYPE>(type))) << type;
        EXPECT_EQ(model.vertexCount, GetParam());
        // Focus 3 is expected from the configuration the shared writer produces.
        EXPECT_FLOAT_EQ(model.focus, 3.0f);
        ASSERT_NE(model.actionUnits, nullptr);
        EXPECT_EQ(model.actionUnits->cols, meshOptions.actionUnits);
        ASSERT_NE(model.shapeUnits, nullptr);
        EXPECT_EQ(model.shapeUnits->cols, meshOptions.shapeUnits);

        int linked = 0;
        std::string surface;
        int vertex = -1;
        // Counts links over every group and index, which must equal the 100 requested.
        for (int g = FDP::firstGroup; g <= FDP::lastGroup; ++g)
            for (int i = 1; i <= FDP::groupSize(g); ++i)
                linked += model.fdp->getFPSurfVert(g, i, surface, vertex) ? 1 : 0;
        EXPECT_EQ(linked, 100);

        // Pupils scaled to 0.065 apart around the origin.
        int p5 = -1, p6 = -1;
        ASSERT_TRUE(model.fdp->getFPSurfVert(3, 5, surface, p5));
        ASSERT_TRUE(model.fdp->getFPSurfVert(3, 6, surface, p6));
        const float* v = model.vertices->data.fl;
        // Pupil distance in the x-y plane after scaling at init, and 3.5 on the positive x side.
        EXPECT_NEAR(std::hypot(v[3 * p5] - v[3 * p6], v[3 * p5 + 1] - v[3 * p6 + 1]), 0.065f, 1e-6f);
        EXPECT_GT(v[3 * p5], 0.0f);

        // Facing the camera, the pupils, nose and mouth are visible and the
        // reset pose puts the projected face on the detected points.
        float pose[6] = {0.0f, kPi, 0.0f, 0.0f, 0.0f, 0.6f};
        model.set_pose(pose);
        model.update();
        FDP all;
        model.setFDPIndices(&all);
        FDP visible;
        model.setFDPPointVisibility(&all, visible);
        // Only the 100- and 500-vertex heads are expected to show the pupils and nose tip as
        // visible. Any head hides 7.1.
        if (GetParam() >= 100) {   // a 20-vertex head is too coarse for that
            EXPECT_TRUE(visible.FPIsDefined(3, 5));
            EXPECT_TRUE(visible.FPIsDefined(3, 6));
            EXPECT_TRUE(visible.FPIsDefined(9, 3));
        }
        EXPECT_FALSE(visible.FPIsDefined(7, 1));   // back of the head

        FDP detected;
        model.calculateFDP(&detected, 640, 480, model.projectedVertices, false);
        // calculateFDP gives y upward while reset_pose expects y downward, so each defined point's
        // y becomes 1 − y.
        FDP downward(detected);
        for (int g = FDP::firstGroup; g <= FDP::lastGroup; ++g)
            for (int i = 1; i <= FDP::groupSize(g); ++i)
                if (detected.FPIsDefined(g, i))
                    downward.setFPPos(g, i, detected.getFPPos(g, i)[0], 1.0f - detected.getFPPos(g, i)[1], 0.0f);
        // Resetting a copy keeps the posed model unchanged for the next type.
        Candide3Model fresh(model);
        fresh.reset_pose(&downward, 640.0f / 480.0f);
        // From a frontal projection the reset must give yaw pi, tx near 0, and a depth within a
        // range around the true 0.6.
        EXPECT_NEAR(fresh.rotation[1], kPi, 1e-6f);
        EXPECT_NEAR(fresh.translation[0], 0.0f, 1e-3f);
        EXPECT_GT(fresh.translation[2], 0.3f);
        EXPECT_LT(fresh.translation[2], 1.2f);
    }
}

// Three head sizes, from a coarse 20 vertices to a dense 500.
INSTANTIATE_TEST_SUITE_P(VertexCounts, SyntheticMesh, ::testing::Values(20, 100, 500));

}  // namespace
