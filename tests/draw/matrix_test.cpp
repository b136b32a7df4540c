// The 4 x 4 matrix helpers and the camera.
#include <gtest/gtest.h>

#include <cmath>

#include "draw/OGL_extensions.h"

namespace {
// Elements are compared by flat index, so a failure names the index. The translation tests below
// find x, y and z at 12, 13 and 14, which is column-major order.
void expect_matrix(const double* got, const double* want, double tol, const char* what) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(got[i], want[i], tol) << what << " element " << i;
}
}  // namespace

TEST(Matrices, OrthoAndFrustum) {
  double m[16];
  buildOrthoMatrix(m, 0, 1024, 0, 768, -1, 1);
  // Derivation: x scale is 2/(1024-0) = 1/512 and y scale is 2/768 = 1/384. z is -2/(1-(-1)) = -1.
  // The offsets at 12..14 are -(r+l)/(r-l) = -1, -1 and -(f+n)/(f-n) = 0.
  const double ortho[16] = {1.0 / 512, 0, 0, 0, 0, 1.0 / 384, 0, 0, 0, 0, -1, 0, -1, -1, 0, 1};
  expect_matrix(m, ortho, 1e-15, "ortho");

  buildFrustumMatrix(m, -1, 1, -0.75, 0.75, 1, 100);
  // With n=1 and f=100: 2n/(r-l) = 1 and 2n/(t-b) = 2/1.5 = 1/0.75. Element 10 is -(f+n)/(f-n) =
  // -101/99, element 11 is -1, and element 14 is -2fn/(f-n) = -200/99.
  const double frustum[16] = {1, 0, 0, 0, 0, 1.0 / 0.75, 0, 0, 0, 0, -101.0 / 99.0, -1,
                              0, 0, -200.0 / 99.0, 0};
  expect_matrix(m, frustum, 1e-12, "frustum");

  double p[16];
  buildPerspectiveMatrix(p, 90.0, 4.0 / 3.0, 1, 100);
  // A 90 degree angle with n=1 gives top = tan(45) = 1, and aspect 4/3 widens right to 4/3. So the
  // angle is the full vertical field in degrees and must equal this frustum.
  buildFrustumMatrix(m, -4.0 / 3.0, 4.0 / 3.0, -1, 1, 1, 100);
  expect_matrix(p, m, 1e-12, "perspective");
}

TEST(Matrices, RotationCases) {
  struct Case {
    double angle, x, y, z;
    double in[3], out[3];
  } cases[] = {
      {90, 0, 0, 1, {1, 0, 0}, {0, 1, 0}},
      {90, 0, 0, -1, {1, 0, 0}, {0, -1, 0}},  // the axis' sign turns the sense
      {90, 1, 0, 0, {0, 1, 0}, {0, 0, 1}},
      {90, 0, -2, 0, {1, 0, 0}, {0, 0, 1}},
      {120, 1, 1, 1, {1, 0, 0}, {0, 1, 0}},   // general axis
      {45, 0, 0, 0, {1, 2, 3}, {1, 2, 3}},    // no axis: identity
      {45, 0.00001, 0.00001, 0.00001, {1, 2, 3}, {1, 2, 3}},
  };
  // Each case pushes a vector through the rotation and checks where it lands. The (0,-2,0) case
  // checks that the axis is normalised and its sign obeyed: x goes to +z, not -z. An axis of
  // length about 1.7e-5 must act like a zero axis.
  for (const auto& c : cases) {
    double m[16];
    buildRotation(m, c.angle, c.x, c.y, c.z);
    for (int r = 0; r < 3; ++r) {
      // Row r of the upper 3 x 3 in column-major layout: column j sits at m[4j], m[4j+1], m[4j+2].
      const double v = m[r] * c.in[0] + m[4 + r] * c.in[1] + m[8 + r] * c.in[2];
      EXPECT_NEAR(v, c.out[r], 1e-12) << c.angle << " about " << c.x << "," << c.y << "," << c.z;
    }
  }
}

TEST(Matrices, MultiplyTranslateInvertTranspose) {
  double a[16], b[16], out[16];
  buildRotation(a, 30, 0, 1, 0);
  setIdentityMatrix(b);
  applyTranslation(b, 1, 2, 3);
  EXPECT_DOUBLE_EQ(b[12], 1);
  EXPECT_DOUBLE_EQ(b[13], 2);
  EXPECT_DOUBLE_EQ(b[14], 3);
  // Comparing this product with applyTranslation on a copy of a pins applyTranslation down as
  // multiplying the translation in on the right, M = M x T.
  multMatrices(out, a, b);
  // a x translation = the translation applied through a.
  double c[16];
  copyMatrix(c, a);
  applyTranslation(c, 1, 2, 3);
  expect_matrix(out, c, 1e-12, "a x T");

  double inv[16], prod[16];
  // A return of 1 means the inverse was written. The identity check works with any rotation plus
  // translation, because such a matrix is never singular.
  ASSERT_EQ(invertMatrix(inv, out), 1);
  multMatrices(prod, out, inv);
  expect_matrix(prod, gIdentity, 1e-12, "M x inverse");

  // A zero row: singular, the output untouched.
  double sing[16];
  setIdentityMatrix(sing);
  // In column-major layout, indices 1, 5, 9 and 13 are the whole second row. Zeroing them makes
  // the matrix singular.
  sing[1] = sing[5] = sing[9] = sing[13] = 0;
  double keep[16];
  for (double& v : keep) v = 7;
  // A failed inversion must leave the destination as it was, so the 7s that were filled in first
  // must all survive.
  EXPECT_EQ(invertMatrix(keep, sing), 0);
  for (double v : keep) EXPECT_EQ(v, 7);

  double t[16];
  transposeMatrix(t, out);
  for (int r = 0; r < 4; ++r)
    for (int col = 0; col < 4; ++col) EXPECT_EQ(t[4 * col + r], out[4 * r + col]);
  double sum[16];
  addMatrices(sum, gIdentity, gIdentity);
  // Addition works element by element: the diagonal doubles to 2 and the off-diagonal stays 0.
  EXPECT_EQ(sum[0], 2);
  EXPECT_EQ(sum[1], 0);
}

TEST(Matrices, LookAt) {
  double m[16];
  buildLookAtMatrix(m, 0, 0, 5, 0, 0, 0, 0, 1, 0);
  double want[16];
  setIdentityMatrix(want);
  want[14] = -5;
  // With the eye on +z looking at the origin and y up, the axes stay as they are. Only the eye is
  // moved to the origin, by -5 in z.
  expect_matrix(m, want, 1e-12, "look down -z from z=5");
  // The eye maps to the origin, the centre onto -z.
  buildLookAtMatrix(m, 3, 4, 5, 1, 1, 1, 0, 1, 0);
  // The eye is (3,4,5) and the centre is (1,1,1). Their offset (2,3,4) has length sqrt(29), so the
  // centre must land at z = -sqrt(29).
  const double eye[3] = {3, 4, 5}, centre[3] = {1, 1, 1};
  for (int r = 0; r < 3; ++r) {
    EXPECT_NEAR(m[r] * eye[0] + m[4 + r] * eye[1] + m[8 + r] * eye[2] + m[12 + r], 0, 1e-12);
  }
  const double cz = m[2] * centre[0] + m[6] * centre[1] + m[10] * centre[2] + m[14];
  EXPECT_NEAR(cz, -std::sqrt(4 + 9 + 16.0), 1e-12);
}

TEST(Camera, ConstructorGivesEveryFieldAValue) {
  // Build over dirty memory: every field must be set by the constructor.
  alignas(xcam_class) unsigned char raw[sizeof(xcam_class)];
  for (auto& b : raw) b = 0xAB;
  // The 0xAB fill means any field the constructor skips keeps a nonzero pattern, and the checks
  // below would catch it. Because of placement new, the destructor is called by hand at the end.
  xcam_class* c = new (raw) xcam_class();
  EXPECT_EQ(c->is_ortho, 1);
  EXPECT_EQ(c->changed, 1);
  EXPECT_EQ(c->read_back, 1);
  EXPECT_EQ(c->neg_near, 0.0);
  EXPECT_EQ(c->neg_far, 0.0);
  EXPECT_EQ(c->clip_far, 0.0);
  EXPECT_EQ(c->ortho_left, 0.0);
  EXPECT_EQ(c->ortho_top, 0.0);
  for (const auto& p : c->planes)
    for (double v : p) EXPECT_EQ(v, 0.0);
  expect_matrix(c->proj, gIdentity, 0, "proj");
  expect_matrix(c->view, gIdentity, 0, "view");
  c->~xcam_class();

  xcam_class a;
  a.SetupOrtho(0, 10, 0, 5, -1, 1);
  // The pointer constructor copies from a source camera. Given null, it falls back to the same
  // defaults as the plain constructor, so ortho_right is 0.
  const xcam_class copy(&a);
  EXPECT_EQ(copy.ortho_right, 10);
  const xcam_class from_null(nullptr);
  EXPECT_EQ(from_null.ortho_right, 0);
}

TEST(Camera, FrustumPlanesAndHalfCosines) {
  xcam_class c;
  float h = 0, v = 0;
  // A camera fresh from construction is orthographic and has no field of view, so the call returns
  // 0.
  EXPECT_EQ(c.GetFOVHalfCosines(&h, &v), 0);  // orthographic
  c.SetupFrustum(-1, 1, -0.75, 0.75, 1, 100);
  // Rows 0 and 3 are the y planes and rows 1 and 2 the x planes. Each row carries the half-angle's
  // cosine and sine, 0.8/0.6 for y and 0.7071 for x.
  const double want[4][3] = {{0, -0.8, -0.6}, {0.7071067811865476, 0, -0.7071067811865476},
                             {-0.7071067811865476, 0, -0.7071067811865476}, {0, 0.8, -0.6}};
  for (int p = 0; p < 4; ++p)
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(c.planes[p][i], want[p][i], 1e-12) << p << "," << i;
  ASSERT_EQ(c.GetFOVHalfCosines(&h, &v), 1);
  // Half cosine = near / sqrt(near^2 + half_extent^2). For x that is 1/sqrt(2) = 0.7071, and for y
  // 1/sqrt(1 + 0.5625) = 0.8.
  EXPECT_NEAR(h, 0.7071f, 1e-4);
  EXPECT_NEAR(v, 0.8f, 1e-6);
  // A null output pointer is allowed; the call still reports success.
  EXPECT_EQ(c.GetFOVHalfCosines(nullptr, &v), 1);
  EXPECT_EQ(c.is_ortho, 0);
  EXPECT_EQ(c.neg_near, -1);
  EXPECT_EQ(c.neg_far, -100);
}

TEST(Camera, FakeFarClippingPlane) {
  struct Case {
    double far_d, d, clip;
  } cases[] = {{100, 50, -50}, {30, 50, -30}, {100, 100, -100}};
  for (const auto& c : cases) {
    xcam_class cam;
    cam.SetupFrustum(-1, 1, -1, 1, 1, c.far_d);
    cam.SetFakeFarClippingPlane(c.d);
    EXPECT_EQ(cam.clip_far, c.clip) << c.far_d << "/" << c.d;
    cam.ResetFakeFarClippingPlane();
    // Resetting restores the real far distance, negated.
    EXPECT_EQ(cam.clip_far, -c.far_d);
  }
}

TEST(Camera, OrthoSetupIdentityAndDirections) {
  xcam_class c;
  c.SetupOrtho(0, 1280, 0, 1024, -1, 1);
  EXPECT_EQ(c.ortho_right, 1280);
  EXPECT_EQ(c.ortho_top, 1024);
  // The near and far arguments are stored negated: near -1 gives neg_near 1, and far 1 gives
  // clip_far -1.
  EXPECT_EQ(c.neg_near, 1);
  EXPECT_EQ(c.clip_far, -1);
  EXPECT_NEAR(c.proj[0], 2.0 / 1280, 1e-15);
  c.Translate(1, 2, 3);
  // Identity replaces the view set up by Translate, so the view afterwards is exactly the
  // identity.
  c.Identity();
  expect_matrix(c.view, gIdentity, 0, "identity");
  c.read_back = 0;  // no GL here: the camera's own modelview
  double d[3], u[3], r[3];
  c.CalcDirection(d);
  c.CalcUp(u);
  c.CalcRight(r);
  // Under an identity view the camera looks down -z, with up +y and right +x.
  EXPECT_NEAR(d[2], -1, 1e-12);
  EXPECT_NEAR(u[1], 1, 1e-12);
  EXPECT_NEAR(r[0], 1, 1e-12);
  float br[3], bu[3];
  c.CalcBillboardGround(br, bu);
  EXPECT_NEAR(br[0], 1, 1e-6);
  EXPECT_NEAR(bu[1], 1, 1e-6);
}

TEST(Camera, FrustumBoundsOfAnOrthoBox) {
  xcam_class c;
  c.SetupOrtho(-2, 2, -1, 1, 1, 10);
  c.Identity();
  double lo[3], hi[3];
  // The first argument caps depth at 5 and the next two clip y to -0.5..0.5. So z spans -1 (near)
  // to -5, x keeps the full -2..2, and y is the slab.
  ASSERT_EQ(c.GetFrustumBounds(5, -0.5, 0.5, lo, hi), 1);
  EXPECT_NEAR(lo[0], -2, 1e-12);
  EXPECT_NEAR(hi[0], 2, 1e-12);
  EXPECT_NEAR(lo[1], -0.5, 1e-12);
  EXPECT_NEAR(hi[1], 0.5, 1e-12);
  EXPECT_NEAR(lo[2], -5, 1e-12);  // far limited to 5
  // The slab y 3..4 lies wholly above the box top at y = 1, so the call below returns 0.
  EXPECT_NEAR(hi[2], -1, 1e-12);
  // A slab outside the volume gives nothing.
  EXPECT_EQ(c.GetFrustumBounds(5, 3, 4, lo, hi), 0);
}

TEST(Matrices, AccumSegment) {
  // The lo/hi arrays start at plus and minus 9.9e9, so the first point accumulated sets both
  // bounds.
  double lo[3] = {9.9e9, 9.9e9, 9.9e9}, hi[3] = {-9.9e9, -9.9e9, -9.9e9};
  const double a[3] = {0, -1, 0}, b[3] = {4, 3, 8};
  // The segment runs from y=-1 to y=3 with x = y+1 and z = 2(y+1). The first two arguments limit
  // it to y 0..2, and only that part widens the bounds.
  accum_segment(0, 2, a, b, lo, hi);
  // Crossings at y = 0 (x 1, z 2) and y = 2 (x 3, z 6).
  EXPECT_NEAR(lo[0], 1, 1e-12);
  EXPECT_NEAR(hi[0], 3, 1e-12);
  EXPECT_NEAR(lo[1], 0, 1e-12);
  EXPECT_NEAR(hi[1], 2, 1e-12);
  EXPECT_NEAR(lo[2], 2, 1e-12);
  EXPECT_NEAR(hi[2], 6, 1e-12);
}
