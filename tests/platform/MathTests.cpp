/*
 * Checks the vector, quaternion and matrix functions against hand-worked values and against each
 * other. Rotations are compared as turns and angles on the circle, because one rotation has
 * several quaternions and several sets of Euler angles. Where angles are ambiguous, a case
 * converts them back and compares the resulting rotation. Degenerate input such as zero lengths,
 * NaN and singular matrices has a defined result, which is checked as an exact value.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/core/Math.h"

namespace vela {
namespace {

// Same rotation: q and -q are the same turn.
::testing::AssertionResult SameRotation(const Quaternion& a, const Quaternion& b, float in_tolerance = 1e-4f) {
    // The dot product of unit quaternions is the cosine of half the angle between them, and fabs
    // folds q and -q together. The default tolerance of 1e-4 thus accepts a difference of about
    // 1.6 degrees, and 1e-5 about half a degree.
    float d = std::fabs(Dot(Normalize(a), Normalize(b)));
    if (d > 1 - in_tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.x << "," << a.y << "," << a.z << "," << a.w << ") vs (" << b.x
                                         << "," << b.y << "," << b.z << "," << b.w << "), |dot| = " << d;
}

void ExpectNear(const Vector3& a, const Vector3& b, float in_tolerance = 1e-4f) {
    EXPECT_NEAR(a.x, b.x, in_tolerance);
    EXPECT_NEAR(a.y, b.y, in_tolerance);
    EXPECT_NEAR(a.z, b.z, in_tolerance);
}

// Difference of two angles on the circle, in degrees.
float AngleGap(float a, float b) {
    // The gap is taken the short way round: 359.99 against 0 gives 0.01, and 270 against -90 gives
    // 0.
    float d = std::fmod(std::fabs(a - b), 360.0f);
    return std::min(d, 360.0f - d);
}

TEST(QuaternionTest, AxesFollowLeftHandedYUpZForward) {
    // Turning +90 about up brings forward to the right; +90 about right pitches forward down;
    // +90 about forward brings right to up.
    ExpectNear(Quaternion::AngleAxis(90, Vector3::Up()) * Vector3::Forward(), Vector3::Right());
    ExpectNear(Quaternion::Euler(90, 0, 0) * Vector3::Forward(), Vector3::Down());
    ExpectNear(Quaternion::Euler(0, 0, 90) * Vector3::Right(), Vector3::Up());
}

TEST(QuaternionTest, EulerAppliesZThenXThenY) {
    const Vector3 angles{30, 50, 70};
    // The rightmost factor acts first, so this turns about forward, then right, then up. Three
    // different angles make a swapped order visible.
    Quaternion expected = Quaternion::AngleAxis(angles.y, Vector3::Up()) *
                          Quaternion::AngleAxis(angles.x, Vector3::Right()) *
                          Quaternion::AngleAxis(angles.z, Vector3::Forward());
    EXPECT_TRUE(SameRotation(Quaternion::Euler(angles), expected));
    // And composition applies the right operand first.
    Vector3 v{0.3f, -1.2f, 2.0f};
    Vector3 stepwise = Quaternion::AngleAxis(angles.y, Vector3::Up()) *
                       (Quaternion::AngleAxis(angles.x, Vector3::Right()) *
                        (Quaternion::AngleAxis(angles.z, Vector3::Forward()) * v));
    ExpectNear(Quaternion::Euler(angles) * v, stepwise);
}

TEST(QuaternionTest, EulerAnglesRoundTripIntoZeroTo360) {
    // Input and reading are kept apart because angles come back in the range from 0 up to 360: -10
    // reads as 350, and 725 as 5.
    struct Case {
        Vector3 in;
        Vector3 expected;  // as read back
    };
    const Case cases[] = {
        {{0, 0, 0}, {0, 0, 0}},
        {{10, 20, 30}, {10, 20, 30}},
        {{-10, -20, -30}, {350, 340, 330}},
        {{0, 360, 0}, {0, 0, 0}},
        {{0, 725, 0}, {0, 5, 0}},
        {{0, -0.0f, 0}, {0, 0, 0}},
        {{45, 180, 270}, {45, 180, 270}},
        {{-45, 90, -90}, {315, 90, 270}},
        {{89, 10, 20}, {89, 10, 20}},  // close to the pole but still separable
        {{271, 10, 20}, {271, 10, 20}},
        // x beyond 90 is read back as the equivalent (180 - x, y + 180, z + 180).
        {{120, 0, 0}, {60, 180, 180}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.in.x << "," << c.in.y << "," << c.in.z);
        Quaternion q = Quaternion::Euler(c.in);
        Vector3 e = q.EulerAngles();
        for (float a : {e.x, e.y, e.z}) {
            EXPECT_GE(a, 0.0f);
            // The bound is strict: a full turn has to read as 0, never as 360.
            EXPECT_LT(a, 360.0f);
        }
        EXPECT_LT(AngleGap(e.x, c.expected.x), 0.02f);
        EXPECT_LT(AngleGap(e.y, c.expected.y), 0.02f);
        EXPECT_LT(AngleGap(e.z, c.expected.z), 0.02f);
        // The angles read back may differ from the input, as in the last case, but they must
        // describe the same rotation.
        EXPECT_TRUE(SameRotation(Quaternion::Euler(e), q));
    }
}

TEST(QuaternionTest, EulerAnglesAtThePolesKeepTheRotation) {
    // At x = +-90 only y - z (or y + z) is defined: the reading puts it all in y, z = 0.
    const Vector3 poles[] = {{90, 30, 40}, {-90, 30, 40}, {90, 0, 0}, {270, -170, 15}, {89.999f, 12, 0}};
    for (const auto& in : poles) {
        SCOPED_TRACE(::testing::Message() << in.x << "," << in.y << "," << in.z);
        Quaternion q = Quaternion::Euler(in);
        Vector3 e = q.EulerAngles();
        EXPECT_TRUE(std::isfinite(e.x) && std::isfinite(e.y) && std::isfinite(e.z));
        // Only x can be compared with the input, as y and z merge at the pole. The tolerance also
        // lets 89.999 be read as 90.
        EXPECT_LT(AngleGap(e.x, in.x), 0.05f);
        EXPECT_TRUE(SameRotation(Quaternion::Euler(e), q, 1e-5f));
    }
    // For 90, 30, 40 only y - z = -10 counts, so z is exactly 0 and the turn goes into y.
    EXPECT_EQ(Quaternion::Euler(90, 30, 40).EulerAngles().z, 0.0f);
}

TEST(QuaternionTest, InverseNormalizeAndDegenerateInputs) {
    Quaternion q = Quaternion::Euler(12, 34, 56);
    EXPECT_TRUE(SameRotation(q * Inverse(q), Quaternion::Identity()));
    // A zero or NaN quaternion has no direction to keep, so the result is the identity rather than
    // a division that spreads NaN.
    EXPECT_EQ(Normalize(Quaternion{0, 0, 0, 0}), Quaternion::Identity());
    EXPECT_EQ(Normalize(Quaternion{0, 0, NAN, 1}), Quaternion::Identity());
    Quaternion n = Normalize(Quaternion{0, 0, 0, 5});
    EXPECT_EQ(n, Quaternion::Identity());
    // A zero axis defines no turn, whatever the angle.
    EXPECT_EQ(Quaternion::AngleAxis(45, Vector3{}), Quaternion::Identity());
    EXPECT_NEAR(Quaternion::Angle(Quaternion::Identity(), Quaternion::Euler(0, 90, 0)), 90.0f, 1e-3f);
}

TEST(QuaternionTest, LookRotationFromToAndSlerp) {
    Quaternion look = Quaternion::LookRotation(Vector3{1, 0, 0});
    ExpectNear(look * Vector3::Forward(), Vector3::Right());
    ExpectNear(look * Vector3::Up(), Vector3::Up());
    ExpectNear(Quaternion::FromToRotation(Vector3::Up(), Vector3::Forward()) * Vector3::Up(), Vector3::Forward());
    // Opposite vectors have a zero cross product and so no unique axis. Any half turn across up
    // will do, so the test checks where up lands and not which rotation was chosen.
    ExpectNear(Quaternion::FromToRotation(Vector3::Up(), Vector3::Down()) * Vector3::Up(), Vector3::Down());
    Quaternion half = Quaternion::Slerp(Quaternion::Identity(), Quaternion::Euler(0, 90, 0), 0.5f);
    EXPECT_TRUE(SameRotation(half, Quaternion::Euler(0, 45, 0)));
    // Along the shorter arc even when the second is given with the opposite sign.
    Quaternion b = Quaternion::Euler(0, 90, 0);
    // The negated quaternion is the same turn. Interpolating to it without flipping the sign would
    // take the long way and be at -135 degrees halfway instead of 45.
    EXPECT_TRUE(SameRotation(Quaternion::Slerp(Quaternion::Identity(), Quaternion{-b.x, -b.y, -b.z, -b.w}, 0.5f),
                             Quaternion::Euler(0, 45, 0)));
}

TEST(MatrixTest, TrsAgreesWithRotateAndInverseUndoesIt) {
    Vector3 p{1, 2, 3}, s{2, 3, 4};
    Quaternion r = Quaternion::Euler(10, 200, -35);
    Matrix4x4 m = Matrix4x4::TRS(p, r, s);
    Vector3 v{0.5f, -0.25f, 2};
    // A point is scaled, then rotated, then moved. Here the scaling gives 1, -0.75, 8; unequal
    // factors make a wrong order show up.
    ExpectNear(m.MultiplyPoint(v), p + r * Scale(s, v));
    // A vector is a direction with a length, so the translation p plays no part.
    ExpectNear(m.MultiplyVector(v), r * Scale(s, v));
    ExpectNear(Inverse(m).MultiplyPoint(m.MultiplyPoint(v)), v);
    Matrix4x4 id = m * Inverse(m);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(id.m[i][j], i == j ? 1.0f : 0.0f, 1e-5f);
    // Singular: the zero matrix, never NaNs.
    EXPECT_EQ(Inverse(Matrix4x4::TRS(p, r, {0, 1, 1})), Matrix4x4{});
    // The determinant of such a matrix is the product of its scale factors, so one zero factor
    // makes it zero and leaves nothing to invert.
    EXPECT_EQ(Matrix4x4::TRS(p, r, {1, 0, 1}).Determinant(), 0.0f);
}

TEST(VectorTest, OperationsAndNormalizingTinyVectors) {
    Vector3 a{1, 2, 3}, b{-4, 5, 0.5f};
    EXPECT_EQ(a + b, (Vector3{-3, 7, 3.5f}));
    EXPECT_EQ(a - b, (Vector3{5, -3, 2.5f}));
    EXPECT_EQ(a * 2.0f, (Vector3{2, 4, 6}));
    EXPECT_FLOAT_EQ(Dot(a, b), -4 + 10 + 1.5f);
    EXPECT_EQ(Cross(Vector3::Right(), Vector3::Up()), Vector3::Forward());
    EXPECT_FLOAT_EQ(Length(Vector3{3, 4, 0}), 5.0f);
    EXPECT_FLOAT_EQ(Normalized(Vector3{0, 0, 9}).z, 1.0f);
    // Too short to give a reliable direction, so the result is the zero vector. Callers cannot
    // count on a length of 1.
    EXPECT_EQ(Normalized(Vector3{1e-7f, 0, 0}), Vector3{});
    EXPECT_EQ(Repeat360(-1e-6f), 0.0f);  // 360 - tiny rounds up to 360 in float32
    EXPECT_EQ(Repeat360(-90), 270.0f);
    EXPECT_EQ(Repeat360(720), 0.0f);
    EXPECT_EQ(Repeat360(NAN), 0.0f);
    // The second value is the half size: this box runs from -1 to 1 on each axis. Taking in the
    // point at x = 3 moves that one maximum and leaves the other sides alone.
    Bounds box{{0, 0, 0}, {1, 1, 1}};
    box.Encapsulate(Vector3{3, 0, 0});
    EXPECT_EQ(box.Min(), (Vector3{-1, -1, -1}));
    EXPECT_EQ(box.Max(), (Vector3{3, 1, 1}));
}

}  // namespace
}  // namespace vela
