/*
 * Checks the point-list reader and writer against each other and against fixed text. Two
 * table-driven tests feed the parser literal lists: one compares every parsed point with expected
 * values, the other compares the exact error message, line number included. A third writes points
 * in both forms, with a real fit for the residual columns, parses the text again and compares it
 * with the start. No file is opened, so reading from disk and its size limit are not exercised
 * here.
 */
#include "geo/control_point_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A point as the parser should return it: pixel-centre column and row, whatever form the text
// used.
struct Expected {
    double column, row, x, y;
    bool enabled;
};

TEST(ParseControlPointList, ReadsBothFormsAsTheyAreExchanged)
{
    struct Case {
        const char* name;
        const char* text;
        ControlPointListForm form;
        const char* crs;
        std::vector<Expected> points;
    };
    // The expected positions show the conversion: sourceX 100.75 gives column 100.25 and sourceY
    // -0.5 gives row 0. Halves and quarters are exact in binary, so the comparisons below can ask
    // for equality. An empty list is a success with no points and the default form.
    const Case kCases[] = {
        {"georeferencer list with its CRS, CR LF, blank lines and spaces",
         "#CRS: PROJCS[\"NAD83 / UTM zone 17N\",GEOGCS[\"NAD83\"]]\r\n"
         "mapX,mapY,sourceX,sourceY,enable,dX,dY,residual\r\n"
         "\r\n"
         " 500010.5 , 4400020.25,10.5,-20.5,1,0.1,-0.2,0.22\r\n"
         "500100,4400000,100.75,-0.5,0,0,0,0\r\n",
         ControlPointListForm::kGeoreferencer,
         "PROJCS[\"NAD83 / UTM zone 17N\",GEOGCS[\"NAD83\"]]",
         {{10, 20, 500010.5, 4400020.25, true}, {100.25, 0, 500100, 4400000, false}}},
        {"older list: pixelX, pixelY, no residual columns",
         "mapX,mapY,pixelX,pixelY,enable\n1,2,0.5,-0.5,1\n3,4,2.5,-1.5,1\n",
         ControlPointListForm::kGeoreferencer,
         "",
         {{0, 0, 1, 2, true}, {2, 1, 3, 4, true}}},
        {"CSV without a header, enable left out",
         "10,20,500000,4400000\n30,40,500020,4399980\n",
         ControlPointListForm::kCsv,
         "",
         {{10, 20, 500000, 4400000, true}, {30, 40, 500020, 4399980, true}}},
        {"CSV with a header in its own order",
         "x,y,col,row,enable\n500000,4400000,1.5,2.5,0\n",
         ControlPointListForm::kCsv,
         "",
         {{1.5, 2.5, 500000, 4400000, false}}},
        {"an empty list", "\n\n", ControlPointListForm::kCsv, "", {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const ControlPointList list = ParseControlPointList(c.text, "p.points");
        ASSERT_TRUE(list.status.ok()) << list.status.message();
        EXPECT_EQ(list.form, c.form);
        EXPECT_EQ(list.crs, c.crs);
        // Stops the test here on a wrong count, since the loop indexes both lists.
        ASSERT_EQ(list.points.size(), c.points.size());
        for (size_t i = 0; i < c.points.size(); ++i) {
            EXPECT_EQ(list.points[i].column, c.points[i].column);
            EXPECT_EQ(list.points[i].row, c.points[i].row);
            EXPECT_EQ(list.points[i].groundX, c.points[i].x);
            EXPECT_EQ(list.points[i].groundY, c.points[i].y);
            EXPECT_EQ(list.points[i].enabled, c.points[i].enabled);
        }
    }
}

TEST(ParseControlPointList, RefusesMalformedLinesByNumber)
{
    struct Case {
        const char* text;
        const char* message;
    };
    const Case kCases[] = {
        {"1,2,3,4\n\n1,2,x3,4\n", "p.points: line 3: x \"x3\" is not a number"},
        {"1,2,3\n", "p.points: line 1: 4 to 5 fields, not 3"},
        {"1,2,3,4,1,9\n", "p.points: line 1: 4 to 5 fields, not 6"},
        {"1,2,3,4,2\n", "p.points: line 1: enable \"2\" is not 1 or 0"},
        {"mapX,mapY,enable\n",
         "p.points: line 1: the header names no mapX, mapY, sourceX (or pixelX) and "
         "sourceY (or pixelY)"},
        {"a,b,c,d\n1,2,3,4\n", "p.points: line 1: the header names no column, row, x and y"},
        {"mapX,mapY,sourceX,sourceY,enable\r\n1,2,3,nan,1\r\n", "p.points: line 2: sourceY \"nan\" is not a number"},
        {"col,row,x,y\n1,2,3,4\ncol,row,x,y\n", "p.points: line 3: col \"col\" is not a number"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        const ControlPointList list = ParseControlPointList(c.text, "p.points");
        EXPECT_TRUE(list.status.isCorrupt());
        EXPECT_EQ(list.status.message(), c.message);
        EXPECT_TRUE(list.points.empty());
    }
}

TEST(ControlPointListText, ReadsBackAsWritten)
{
    // Values such as 1/3 and 500000.1234567891 need nearly all digits of a double, so writing
    // fewer would fail the comparison. The disabled point checks that the flag survives.
    const std::vector<ControlPoint> points = {
        {10.25, 20.0, 500000.1234567891, 4400000.000000001, true},
        {-3.0, 1e-3, 0.1, -7.0, false},
        {123.456, 789.012, 1.0 / 3.0, 2.0 / 3.0, true},
    };
    // Two enabled points are enough for a similarity. The fit returns a result for the disabled
    // point as well, which gives it the one result per point that the writer requires.
    const ControlPointFit fit = FitControlPoints(points, ControlTransform::kSimilarity);
    ASSERT_TRUE(fit.status.ok());
    for (const ControlPointListForm form : {ControlPointListForm::kCsv, ControlPointListForm::kGeoreferencer}) {
        const std::string text = ControlPointListText(points, form, "GEOGCS[\"WGS 84\"]", &fit);
        const ControlPointList list = ParseControlPointList(text);
        ASSERT_TRUE(list.status.ok()) << list.status.message();
        EXPECT_EQ(list.form, form);
        // The same CRS is passed for both forms, but CSV has no place for it.
        EXPECT_EQ(list.crs, form == ControlPointListForm::kCsv ? "" : "GEOGCS[\"WGS 84\"]");
        ASSERT_EQ(list.points.size(), points.size());
        for (size_t i = 0; i < points.size(); ++i) {
            // The georeferencer form moves positions by half a pixel and back.
            const double slack = form == ControlPointListForm::kCsv ? 0.0 : 1e-12;
            // Adding 0.5 to row 0.001 rounds off its lowest bits, so that form is allowed a tiny
            // difference; a slack of 0 asks CSV for equality.
            EXPECT_NEAR(list.points[i].column, points[i].column, slack);
            EXPECT_NEAR(list.points[i].row, points[i].row, slack);
            EXPECT_EQ(list.points[i].groundX, points[i].groundX);
            EXPECT_EQ(list.points[i].groundY, points[i].groundY);
            EXPECT_EQ(list.points[i].enabled, points[i].enabled);
        }
    }
    // The residual columns hold each point's residual in pixels, Y upward.
    const std::string text = ControlPointListText(points, ControlPointListForm::kGeoreferencer, {}, &fit);
    // With an empty CRS no "#CRS:" line is written, so the header comes first.
    EXPECT_EQ(text.substr(0, text.find('\n')), "mapX,mapY,sourceX,sourceY,enable,dX,dY,residual");
    // The first point, column 10.25 and row 20, after the half-pixel shift and the change of sign.
    EXPECT_NE(text.find("10.75,-20.5,1,"), std::string::npos) << text;
}

}  // namespace
