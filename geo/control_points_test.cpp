/*
 * Checks the least-squares fit of pixel positions to ground positions, and its inverse, against
 * known answers. One table compares six-point fits with independently computed values, point by
 * point. The next tests cover a point that is switched off, fits from the fewest points they can
 * use, and inputs that must be refused with an exact message. The last test goes from pixel to
 * ground and back. The first two tests share one set of six points; the tests keep no state
 * between them and can run in any order.
 */
#include "geo/control_points.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geo/reference_points.h"

namespace {

// A scan turned 12 degrees at 0.5 m a pixel, clicked with errors of a few tenths of a
// pixel; `bad` moves the fifth click 15 pixels away. Expected values below come from
// tests/fixtures/control_points/expected_values.py (GDAL's GCPsToGeoTransform for the
// affine fit, numpy's least squares for the others, residuals and leave-one-out
// residuals recomputed there).
std::vector<ControlPoint> TurnedScan(bool bad)
{
    // Each row is column, row, ground X, ground Y; the omitted fifth member leaves the point
    // enabled. The order matters, because the expected arrays and the index 4 used below refer to
    // points by position.
    std::vector<ControlPoint> points = {
        {10.3, 19.8, 500006.96985491185, 4399991.2580824466},
        {949.6, 40.1, 500468.77834416489, 4400079.1951011233},
        {900.2, 700.35, 500512.93551211641, 4399751.2086006114},
        {29.75, 679.7, 500085.36218888906, 4399670.5484911129},
        {480.1, 350.2, 500271.13997006923, 4399878.7229756676},
        {699.85, 200.05, 500363.14282933861, 4399974.9543317128},
    };
    // Only the pixel position moves, by +12 columns and -9 rows, a distance of 15; the ground
    // position stays. The ground coordinates are therefore the same in the good and the bad set.
    if (bad) {
        points[4].column = 492.1;
        points[4].row = 341.2;
    }
    return points;
}

// The three transformations run on the same good points, then the two that can follow a turn run
// again with the bad click. A change in the solver, the residuals or the averaging shows up as a
// different field failing under the case's name.
TEST(FitControlPoints, MatchesIndependentLeastSquaresWithResidualsAndLeaveOneOut)
{
    struct Case {
        const char* name;
        bool bad;
        ControlTransform transform;
        double world[6];  // file order: lines 1 to 6
        // Ground lengths are in ground units and pixel lengths in pixels, so for a similarity they
        // differ by the scale: 0.113587 / 0.500039 gives 0.227156 for the first point of the good
        // set.
        double ground[6], pixels[6], looGround[6], looPixels[6];
        // The mean divides by the number of points, not by the degrees of freedom: the squares of
        // the six shift-scale ground residuals sum to about 14289, and the root of a sixth of that
        // is 48.80.
        double rms[4];  // ground, pixels, leave-one-out ground, leave-one-out pixels
    };
    // The shift-scale case has residuals of up to 63 m on good clicks because it has no rotation
    // term to follow the 12 degree turn. Those large values are the right answer for that model.
    const Case kCases[] = {
        {"shift-scale of a turned scan",
         false,
         ControlTransform::kShiftScale,
         {0.48656296437847929, 0, 0, -0.49383500816060816, 500035.77961857349, 4400054.7863359861},
         {63.505759435, 52.8967652451, 57.6232412582, 59.9363378397, 3.58493997234, 23.0781197981},
         {129.145160906, 107.59930649, 117.493514833, 121.994553598, 7.28573024349, 46.9606319255},
         {106.762930971, 83.2147603388, 98.7930408381, 105.726723427, 4.30630184939, 29.0515683209},
         {209.154847377, 177.978370612, 191.717633367, 232.362772906, 8.75347137607, 59.5303368331},
         {48.8011324827, 99.3326593605, 81.7758752016, 168.221403725}},
        {"similarity of a turned scan",
         false,
         ControlTransform::kSimilarity,
         {0.48908105632040133, 0.10411089598525791, 0.10411089598525791, -0.48908105632040133, 499999.95769460127,
          4399999.9428454107},
         {0.113587047794, 0.214432692825, 0.219524165695, 0.11013637188, 0.111966578502, 0.0750233399279},
         {0.227156215321, 0.428831630798, 0.439013775066, 0.22025540668, 0.223915531821, 0.150034870081},
         {0.199562123546, 0.343882635615, 0.356396437358, 0.194717605171, 0.134523381863, 0.0945642461165},
         {0.39912839524, 0.687843343113, 0.712535197311, 0.389396121988, 0.269025835969, 0.189117217413},
         {0.151310548844, 0.302597279188, 0.241541097769, 0.483030004264}},
        {"affine of a turned scan",
         false,
         ControlTransform::kAffine,
         {0.48911118624883709, 0.10421901099170509, 0.10391147135147363, -0.4890099351804254, 500000.00842827663,
          4399999.8639392881},
         {0.133901237259, 0.145410898759, 0.145284817508, 0.177741247063, 0.109892561435, 0.0472895480014},
         {0.267791863963, 0.290839426919, 0.290560023641, 0.355509422491, 0.219850811217, 0.0945993171364},
         {0.429483447268, 0.331836697718, 0.421090615307, 0.561416221101, 0.132163034259, 0.0624762902933},
         {0.859483821887, 0.6638115639, 0.841688167777, 1.12266653314, 0.264404279497, 0.124979203426},
         {0.13297003192, 0.265955993061, 0.367071169193, 0.734132909535}},
        {"similarity with one bad click",
         true,
         ControlTransform::kSimilarity,
         {0.48920843601945307, 0.10416326949722077, 0.10416326949722077, -0.48920843601945307, 499999.05297863955,
          4399999.0161620304},
         {1.18188345148, 1.33095821921, 1.17636382969, 1.34629156545, 6.24941755257, 1.26240475488},
         {2.36294058257, 2.66098589158, 2.35190519807, 2.69164186368, 12.4944657901, 2.52392689246},
         {2.08010356837, 2.12814741267, 1.90924308739, 2.39051727378, 7.50329275766, 1.58953676971},
         {4.15559563862, 4.26198861003, 3.81672785879, 4.76906203853, 15.0054182306, 3.17970258609},
         {2.79921169334, 5.59646630227, 3.58333302987, 7.16493743994}},
        {"affine with one bad click",
         true,
         ControlTransform::kAffine,
         {0.48923061438278415, 0.10435805593620863, 0.10379964654098364, -0.48914121208267836, 499999.16165539308,
          4399998.8939158777},
         {1.20782929729, 1.20169948532, 1.15703027193, 1.49468727379, 6.24385167052, 1.20694294013},
         {2.41368499807, 2.40140210339, 2.31217843119, 2.98688983684, 12.4772807396, 2.41186956519},
         {3.87757569705, 2.72183049977, 3.35946586819, 4.79763992334, 7.49962960922, 1.59123393788},
         {7.7501790004, 5.4609910036, 6.70374380277, 9.51007035787, 14.9942129647, 3.18313850668},
         {2.79637078208, 5.58808161449, 4.38793391074, 8.7581210851}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const ControlPointFit fit = FitControlPoints(TurnedScan(c.bad), c.transform);
        ASSERT_TRUE(fit.status.ok()) << fit.status.message();
        const double world[6] = {fit.geo.pixelSizeX,  fit.geo.rotationY, fit.geo.rotationX,
                                 -fit.geo.pixelSizeY, fit.geo.originX,   fit.geo.originY};
        // The scale and rotation terms are below 1, so 1e-12 is attainable. The origin needs the
        // looser bound below: near 4.4 million, neighbouring doubles are already about 1e-9 apart.
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(world[i], c.world[i], 1e-12) << "line " << i + 1;
        for (int i = 4; i < 6; ++i)
            EXPECT_NEAR(world[i], c.world[i], 1e-7) << "line " << i + 1;
        // This must stop the test when it fails, since the loop below indexes six results.
        ASSERT_EQ(fit.points.size(), 6u);
        for (int i = 0; i < 6; ++i) {
            const ControlPointFitResult& point = fit.points[i];
            EXPECT_NEAR(point.residual.ground, c.ground[i], 1e-8) << "point " << i + 1;
            EXPECT_NEAR(point.residual.pixels, c.pixels[i], 1e-8) << "point " << i + 1;
            // Leaving out one of six points leaves five, enough for each of the three
            // transformations, so a leave-one-out residual must exist before its lengths are
            // compared.
            ASSERT_TRUE(point.hasLeaveOneOut);
            EXPECT_NEAR(point.leaveOneOut.ground, c.looGround[i], 1e-8) << "point " << i + 1;
            EXPECT_NEAR(point.leaveOneOut.pixels, c.looPixels[i], 1e-8) << "point " << i + 1;
        }
        EXPECT_NEAR(fit.rmsGround, c.rms[0], 1e-8);
        EXPECT_NEAR(fit.rmsPixels, c.rms[1], 1e-8);
        EXPECT_NEAR(fit.leaveOneOutRmsGround, c.rms[2], 1e-8);
        EXPECT_NEAR(fit.leaveOneOutRmsPixels, c.rms[3], 1e-8);
        EXPECT_EQ(fit.leaveOneOutPoints, 6);
        // The affine case passes narrowly: 14.994 pixels against 1.5 times 9.510, which is 14.265.
        // For the similarity the limit is only 7.154 against 15.005. Changing the points or the
        // factor can break the affine case first.
        if (c.bad) {
            // The bad click stands out: its leave-one-out residual is half again any other's.
            for (int i = 0; i < 6; ++i)
                if (i != 4)
                    EXPECT_GT(fit.points[4].leaveOneOut.pixels, 1.5 * fit.points[i].leaveOneOut.pixels);
        }
    }
}

// The same fit is reached in two ways, by disabling the fifth point and by erasing it, and the two
// must agree. The disabled point keeps its place in the results, so index 4 still finds it.
TEST(FitControlPoints, PointSwitchedOffIsNotFittedButMeasured)
{
    std::vector<ControlPoint> points = TurnedScan(true);
    points[4].enabled = false;
    std::vector<ControlPoint> others = TurnedScan(true);
    others.erase(others.begin() + 4);
    const ControlPointFit fit = FitControlPoints(points, ControlTransform::kSimilarity);
    const ControlPointFit expected = FitControlPoints(others, ControlTransform::kSimilarity);
    ASSERT_TRUE(fit.status.ok());
    EXPECT_EQ(fit.enabledPoints, 5);
    EXPECT_NEAR(fit.geo.pixelSizeX, expected.geo.pixelSizeX, 1e-15);
    EXPECT_NEAR(fit.geo.originX, expected.geo.originX, 1e-8);
    // The mean covers enabled points only; counting the disabled one, about 15 pixels off, would
    // raise it far above the expected value.
    EXPECT_NEAR(fit.rmsPixels, expected.rmsPixels, 1e-12);
    // Its residual is measured against the fit of the others: about the 15 pixels it is off.
    EXPECT_NEAR(fit.points[4].residual.pixels, 15.0, 0.5);
    EXPECT_TRUE(fit.points[4].hasLeaveOneOut);
    // The point took no part in the fit, so leaving it out changes nothing and the two residuals
    // must be exactly equal, not merely close.
    EXPECT_EQ(fit.points[4].leaveOneOut.pixels, fit.points[4].residual.pixels);
    // The disabled point has a leave-one-out residual too, yet it is not counted: six results
    // carry one, and five enter the count.
    EXPECT_EQ(fit.leaveOneOutPoints, 5);
}

TEST(FitControlPoints, ExactFitsFromTheFewestPoints)
{
    // Two points of a turned image: the similarity fit recovers scale and turn exactly;
    // the two-point shift-scale rule is SolveTwoPointGeoReference's, bit for bit.
    const double angle = 30.0 * 3.14159265358979323846 / 180.0;
    // p is about 1.732 and q is 1, the column and row terms of a 2-unit pixel turned by 30
    // degrees.
    const double p = 2.0 * std::cos(angle), q = 2.0 * std::sin(angle);
    // Builds a control point lying exactly on the known transformation, so a correct fit has no
    // residual. For example, at(3, 4) gives X = 1000 + 5.196 + 4 = 1009.196 and Y = 2000 + 3 -
    // 6.928 = 1996.072.
    const auto at = [&](double c, double r) {
        return ControlPoint{c, r, 1000.0 + p * c + q * r, 2000.0 + q * c - p * r};
    };
    // Two points give four equations for the four unknowns p, q and the two shifts, so the
    // solution passes through both points.
    const ControlPointFit similarity = FitControlPoints({at(3, 4), at(250, 130)}, ControlTransform::kSimilarity);
    ASSERT_TRUE(similarity.status.ok());
    EXPECT_NEAR(similarity.geo.pixelSizeX, p, 1e-12);
    EXPECT_NEAR(similarity.geo.rotationX, q, 1e-12);
    EXPECT_NEAR(similarity.geo.originY, 2000.0, 1e-9);
    EXPECT_NEAR(similarity.rmsPixels, 0.0, 1e-9);
    EXPECT_EQ(similarity.leaveOneOutPoints, 0);  // one point determines nothing
    EXPECT_FALSE(similarity.points[0].hasLeaveOneOut);

    // The third point must lie off the line through the first two; three such points give six
    // equations for the six affine parameters.
    const ControlPointFit affine = FitControlPoints({at(3, 4), at(250, 130), at(40, 300)}, ControlTransform::kAffine);
    ASSERT_TRUE(affine.status.ok());
    EXPECT_NEAR(affine.geo.rotationY, q, 1e-12);
    EXPECT_NEAR(affine.geo.pixelSizeY, p, 1e-12);

    // The column difference is 233 and the row difference 201, with 199.8 on the ground both ways,
    // so the resolutions differ: about 0.8575 in X and 0.9940 in Y. Mixing up the axes would fail.
    const ReferencePoint first{100, 50, 1000.3, 5000.7}, second{333, 251, 1200.1, 4800.9};
    const TwoPointGeoReference two = SolveTwoPointGeoReference(first, second);
    const ControlPointFit shift =
        FitControlPoints({{100, 50, 1000.3, 5000.7}, {333, 251, 1200.1, 4800.9}}, ControlTransform::kShiftScale);
    ASSERT_TRUE(shift.status.ok());
    EXPECT_EQ(shift.geo.pixelSizeX, two.geo.pixelSizeX);
    EXPECT_EQ(shift.geo.pixelSizeY, two.geo.pixelSizeY);
    EXPECT_EQ(shift.geo.originX, two.geo.originX);
    EXPECT_EQ(shift.geo.originY, two.geo.originY);
    // With three points, one of them switched off, the two-point rule is used again.
    const ControlPointFit third = FitControlPoints(
        {{100, 50, 1000.3, 5000.7}, {7, 7, 0, 0, false}, {333, 251, 1200.1, 4800.9}}, ControlTransform::kShiftScale);
    // The disabled point sits between the two enabled ones, so the rule has to pick points by
    // their enabled flag and not by position or by the length of the list.
    EXPECT_EQ(third.geo.originX, two.geo.originX);
}

TEST(FitControlPoints, RefusesPointsThatDetermineNothing)
{
    struct Case {
        const char* name;
        std::vector<ControlPoint> points;
        ControlTransform transform;
        // The full message is compared, so rewording one in the fit means changing it here as
        // well.
        const char* reason;
    };
    // Several cases pass the count check and fail on geometry. Far from the origin, the offsets
    // (1, 2) and (3, 6) are parallel, which must be noticed despite the large coordinates. In the
    // case with ground positions on one line the pixels do span an area, but the fit is X = c +
    // 2r, Y = 0, whose determinant is 0.
    const Case kCases[] = {
        {"one point",
         {{1, 2, 3, 4}},
         ControlTransform::kSimilarity,
         "the similarity fit needs at least 2 enabled control points, not 1"},
        {"two points for an affine fit",
         {{1, 2, 3, 4}, {5, 6, 7, 1}},
         ControlTransform::kAffine,
         "the affine fit needs at least 3 enabled control points, not 2"},
        {"three points, two switched off",
         {{1, 2, 3, 4}, {5, 6, 7, 1, false}, {9, 9, 9, 0, false}},
         ControlTransform::kShiftScale,
         "the shift-scale fit needs at least 2 enabled control points, not 1"},
        {"all on one pixel",
         {{5, 5, 0, 0}, {5, 5, 10, 10}, {5, 5, 20, 0}},
         ControlTransform::kSimilarity,
         "the control points all lie on one pixel, so they give no scale"},
        {"on one line",
         {{0, 0, 0, 0}, {10, 10, 10, -10}, {20, 20, 20, -20}, {35, 35, 35, -35}},
         ControlTransform::kAffine,
         "the control points all lie on one line, so they determine no affine fit"},
        {"on one line, far from the origin",
         {{100000, 200000, 0, 0}, {100001, 200002, 10, -10}, {100003, 200006, 20, -20}},
         ControlTransform::kAffine,
         "the control points all lie on one line, so they determine no affine fit"},
        {"one pixel column",
         {{4, 0, 0, 0}, {4, 10, 10, -10}, {4, 20, 20, -20}},
         ControlTransform::kShiftScale,
         "the control points all lie in one pixel column, so they give no X resolution"},
        {"one ground position",
         {{0, 0, 7, 7}, {10, 0, 7, 7}, {0, 10, 7, 7}},
         ControlTransform::kSimilarity,
         "the control points all have the same ground position, so they give a pixel size of 0"},
        {"ground positions on one line",
         {{0, 0, 0, 0}, {10, 0, 10, 0}, {0, 10, 20, 0}},
         ControlTransform::kAffine,
         "the ground positions of the control points lie on one line, so they give the pixels no area"},
        {"turned upside down",
         {{0, 0, 0, 0}, {10, 0, -10, 0}, {0, 10, 0, 10}},
         ControlTransform::kSimilarity,
         "the control points put ground Y growing down the image (a scan turned a quarter turn or more, or "
         "mirrored), which a world file with a negative line 4 cannot hold"},
        {"X growing to the left",
         {{0, 0, 0, 0}, {10, 0, -10, 0}, {0, 10, 0, -10}},
         ControlTransform::kShiftScale,
         "the control points put ground X growing to the left of the image; a shift-scale fit takes X growing to "
         "the right (a similarity or affine fit follows a turned image)"},
        {"two-point rule: same pixel row",
         {{1, 5, 0, 0}, {9, 5, 10, 10}},
         ControlTransform::kShiftScale,
         "the two reference points lie in the same pixel row, so they give no Y resolution"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const ControlPointFit fit = FitControlPoints(c.points, c.transform);
        EXPECT_EQ(fit.status.code(), StatusCode::kInvalidArgument);
        EXPECT_EQ(fit.status.message(), c.reason);
        // A refused fit returns no per-point results, so code using the fit must check the status
        // before it indexes points.
        EXPECT_TRUE(fit.points.empty());
    }
}

// The two pixel sizes and the two rotations all differ, so swapping any pair in the inverse would
// show. The determinant's size is 0.48 * 0.51 - 0.1 * 0.07 = 0.2378, well away from zero.
TEST(PixelOfGround, InvertsGroundOfPixelWithRotation)
{
    GeoReference geo;
    geo.originX = 500000.0;
    geo.originY = 4400000.0;
    geo.pixelSizeX = 0.48;
    geo.pixelSizeY = 0.51;
    geo.rotationX = 0.1;
    geo.rotationY = -0.07;
    double column = 0.0, row = 0.0;
    ASSERT_TRUE(PixelOfGround(geo, GroundX(geo, 123.25, 456.5), GroundY(geo, 123.25, 456.5), column, row));
    // The bound allows for rounding in the ground values: a step of about 1e-9 in Y is roughly
    // 2e-9 pixels at this resolution.
    EXPECT_NEAR(column, 123.25, 1e-8);
    EXPECT_NEAR(row, 456.5, 1e-8);
    // With the four terms at zero, each pixel falls on the origin and no inverse exists, so the
    // function has to return false rather than divide by a zero determinant.
    geo.pixelSizeX = geo.pixelSizeY = geo.rotationX = geo.rotationY = 0.0;
    EXPECT_FALSE(PixelOfGround(geo, 1.0, 1.0, column, row));
}

}  // namespace
