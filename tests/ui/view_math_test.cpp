// Table tests of the view's arithmetic: zoom list and the 0.01 rule, zoomed sizes,
// drag clamping, view pixel -> image pixel -> ground -> status texts, the crop
// selection, print fitting, and the drawing of an image held whole (the block cache's
// mapping) against a full resample.
#include <QtTest>

#include <cmath>
#include <cstring>
#include <vector>

#include "geo/projection.h"
#include "raster/display_cache.h"
#include "raster/raster_image.h"
#include "raster/region_source.h"
#include "ui/view_math.h"

namespace {

// An image whose pixels all differ, so a wrong row or column shows.
CRasterImage PatternImage(uint32_t width, uint32_t height, uint32_t seed)
{
    CRasterImage image;
    image.Create(width, height, 24);
    uint32_t state = seed;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // The unsigned arithmetic wraps modulo 2^32, so a seed gives the same image on each
            // run and a failure can be repeated. The low bits of such a sequence have short cycles
            // (the lowest just alternates, as both constants are odd), so the shift drops the
            // lowest eight and leaves 24 for the pixel.
            state = state * 1664525u + 1013904223u;
            image.SetPixel(x, y, state >> 8);
        }
    return image;
}

// What the screen showed when the view kept a resampled copy: the copy blitted from
// the scroll position over a white window.
std::vector<uint8_t> ReferenceWindow(const CRasterImage& source, int zoomedWidth, int zoomedHeight, int x, int y,
                                     int windowWidth, int windowHeight)
{
    // Four bytes per pixel, with rows packed without padding. Whatever the blit leaves untouched
    // right of or below the zoomed image keeps this 0xFF fill and so becomes the expected margin.
    // The cast comes first so that the product is formed in size_t and not in int.
    std::vector<uint8_t> window(static_cast<size_t>(windowWidth) * windowHeight * 4, 0xFF);
    CRasterImage zoomed;
    source.ResampleTo(zoomed, zoomedWidth, zoomedHeight);
    zoomed.BlitTo(window.data(), windowWidth, windowHeight, windowWidth * 4, 4, x, y);
    return window;
}

// A window's worth of the zoomed image drawn as the view draws an image held whole.
void RenderWhole(const CRasterImage& source, int displayWidth, int displayHeight, int displayX, int displayY,
                 uint8_t* target, int targetWidth, int targetHeight, int targetStride)
{
    // The cache object is local, so each call starts with a new one and no table row can depend on
    // what an earlier row drew. The default-constructed PixelEdits means that the result is
    // compared for the source's pixels alone.
    DisplayCache cache(std::make_shared<MemoryRegionSource>(source), 0, 1, {});
    cache.render(displayWidth, displayHeight, displayX, displayY, 1.0, PixelEdits(), target, targetWidth, targetHeight,
                 targetStride);
}

}  // namespace

// QtTest runs the private slots in order of declaration. A slot named like another plus "_data" is
// not a test itself: it fills the table, and its partner then runs once per row, reading the
// columns with QFETCH by name and exact type. A failed check returns from the slot, which ends
// that row only; the next row still runs. The last slot has no table and runs once.
class ViewMathTest : public QObject {
    Q_OBJECT

private slots:
    void zoomList_data();
    void zoomList();
    void zoomChangeRule_data();
    void zoomChangeRule();
    void zoomSteps_data();
    void zoomSteps();
    void zoomedSize_data();
    void zoomedSize();
    void dragClamping_data();
    void dragClamping();
    void viewToImagePixel_data();
    void viewToImagePixel();
    void positionTexts_data();
    void positionTexts();
    void worldTextToATenthOfAPixel_data();
    void worldTextToATenthOfAPixel();
    void cropSelectionIgnoresDragDirection_data();
    void cropSelectionIgnoresDragDirection();
    void fitToPage_data();
    void fitToPage();
    void renderMatchesFullResample_data();
    void renderMatchesFullResample();
    void renderKeepsToItsTargetRectangle();
};

// The valid indexes are 0 to 16; -1 and 17 probe both sides of the list and must give 0.0, which
// serves as "no factor". The 100% row goes through kDefaultZoomIndex, so a list entry inserted
// below it fails here unless the constant moves along.
void ViewMathTest::zoomList_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<double>("factor");
    QTest::newRow("10%") << 0 << 0.1;
    QTest::newRow("33% is 0.33, not a third") << 3 << 0.33;
    QTest::newRow("67% is 0.67, not two thirds") << 5 << 0.67;
    QTest::newRow("100%") << kDefaultZoomIndex << 1.0;
    QTest::newRow("133%") << 10 << 1.33;
    QTest::newRow("400%") << 16 << 4.0;
    QTest::newRow("no selection") << -1 << 0.0;
    QTest::newRow("past the list") << 17 << 0.0;
}

void ViewMathTest::zoomList()
{
    QFETCH(int, index);
    QFETCH(double, factor);
    // QCOMPARE allows doubles a relative difference of about 1e-12. That forgives rounding noise
    // but still tells 0.33 from a third, and against an expected 0.0 it accepts nothing but zero.
    QCOMPARE(ZoomFactorForIndex(index), factor);
}

// Differences of 0.008 and 0.005 count as no change, while the closest list neighbours used here,
// 0.05 and 0.08 apart, do. No row sits at a difference of exactly 0.01, where the binary rounding
// of the factors would decide the outcome.
void ViewMathTest::zoomChangeRule_data()
{
    QTest::addColumn<double>("current");
    QTest::addColumn<double>("requested");
    QTest::addColumn<bool>("changes");
    QTest::newRow("same factor") << 1.0 << 1.0 << false;
    QTest::newRow("within 0.01 above") << 1.0 << 1.008 << false;
    QTest::newRow("within 0.01 below") << 0.33 << 0.325 << false;
    QTest::newRow("next list entry up") << 1.25 << 1.33 << true;
    QTest::newRow("next list entry down") << 0.25 << 0.2 << true;
    QTest::newRow("far") << 4.0 << 0.1 << true;
}

void ViewMathTest::zoomChangeRule()
{
    QFETCH(double, current);
    QFETCH(double, requested);
    QFETCH(bool, changes);
    QCOMPARE(IsZoomChange(current, requested), changes);
}

// A step leads to the nearest list level in its direction, and each further step moves one level
// on: from 0.41, one step in gives 0.5 and two give 0.67. A factor between levels is therefore not
// snapped to a level before the step is counted, and zero steps return it unchanged.
void ViewMathTest::zoomSteps_data()
{
    QTest::addColumn<double>("current");
    QTest::addColumn<int>("steps");
    QTest::addColumn<double>("expected");
    // Regression: from Fit at 41 % Zoom In went to 33 % and Zoom Out skipped to 25 %.
    QTest::newRow("in from Fit 41%") << 0.41 << 1 << 0.5;
    QTest::newRow("out from Fit 41%") << 0.41 << -1 << 0.33;
    QTest::newRow("in from a level") << 0.5 << 1 << 0.67;
    QTest::newRow("out from a level") << 0.5 << -1 << 0.33;
    QTest::newRow("two in from Fit") << 0.41 << 2 << 0.67;
    QTest::newRow("two out from Fit") << 0.41 << -2 << 0.25;
    // Within 0.01 of a level, the factor counts as being on it. A step from 0.999 to 1.0 would be
    // no change under the rule of zoomChangeRule, so the step has to go on to 1.25. The next two
    // rows show the same from below and from above 0.33.
    QTest::newRow("in from just below a level") << 0.999 << 1 << 1.25;
    QTest::newRow("in from within 0.01 under 33%") << 0.326 << 1 << 0.5;
    QTest::newRow("out from within 0.01 over 33%") << 0.335 << -1 << 0.25;
    QTest::newRow("in from Fit below 10%") << 0.034 << 1 << 0.1;
    // A step out must never enlarge. No level lies below 0.034, so the factor stays as it is and
    // is not pulled up to 0.1. On the other side 12.5 lies above the whole list, so a step out
    // lands on its top level, 4.0.
    QTest::newRow("out from Fit below 10% stays") << 0.034 << -1 << 0.034;
    QTest::newRow("out from Fit above 400%") << 12.5 << -1 << 4.0;
    QTest::newRow("in at 400% stays") << 4.0 << 1 << 4.0;
    QTest::newRow("out at 10% stays") << 0.1 << -1 << 0.1;
    QTest::newRow("no step") << 0.41 << 0 << 0.41;
}

void ViewMathTest::zoomSteps()
{
    QFETCH(double, current);
    QFETCH(int, steps);
    QFETCH(double, expected);
    QCOMPARE(SteppedZoomFactor(current, steps), expected);
}

// Each side is multiplied by the zoom and rounded to the nearest whole pixel by itself, with
// halves going up: 1001 * 0.5 = 500.5 gives 501, and 7 * 1.67 = 11.69 gives 12.
void ViewMathTest::zoomedSize_data()
{
    QTest::addColumn<uint>("width");
    QTest::addColumn<uint>("height");
    QTest::addColumn<double>("zoom");
    QTest::addColumn<int>("zoomedWidth");
    QTest::addColumn<int>("zoomedHeight");
    QTest::newRow("half") << 1000u << 1000u << 0.5 << 500 << 500;
    QTest::newRow("halves round up") << 1001u << 3u << 0.5 << 501 << 2;
    QTest::newRow("0.33 of 3 rounds down") << 3u << 1000u << 0.33 << 1 << 330;
    QTest::newRow("1.67 of 3 is 5.51") << 3u << 7u << 1.67 << 5 << 12;
    // A side may come out as zero, since nothing raises it to one pixel: 4 * 0.1 = 0.4 gives 0,
    // while 5 * 0.1 = 0.5 gives 1. Users of the size have to cope with an empty side.
    QTest::newRow("tiny image at 10% vanishes") << 4u << 5u << 0.1 << 0 << 1;
    QTest::newRow("large image at 400%") << 20000u << 16000u << 4.0 << 80000 << 64000;
}

void ViewMathTest::zoomedSize()
{
    QFETCH(uint, width);
    QFETCH(uint, height);
    QFETCH(double, zoom);
    QFETCH(int, zoomedWidth);
    QFETCH(int, zoomedHeight);
    const PixelSize size = ZoomedImageSize(width, height, zoom);
    QCOMPARE(size.width, zoomedWidth);
    QCOMPARE(size.height, zoomedHeight);
}

// The rows fit an upper limit that is the smaller of zoomed and display - client, with the floor
// at zero applied last. For 700 the limit is min(1000, 1000 - 400) = 600. For an image of 300 in a
// client of 400 the limit is -100, and only the final floor brings the result to 0; applied first,
// it would let a negative position through.
void ViewMathTest::dragClamping_data()
{
    QTest::addColumn<int>("wanted");
    QTest::addColumn<int>("zoomed");
    QTest::addColumn<int>("display");
    QTest::addColumn<int>("client");
    QTest::addColumn<int>("expected");
    QTest::newRow("never below zero") << -5 << 1000 << 1000 << 400 << 0;
    QTest::newRow("inside") << 300 << 1000 << 1000 << 400 << 300;
    QTest::newRow("right edge of the image") << 600 << 1000 << 1000 << 400 << 600;
    QTest::newRow("never past the right edge") << 700 << 1000 << 1000 << 400 << 600;
    QTest::newRow("image smaller than the client") << 50 << 300 << 300 << 400 << 0;
    QTest::newRow("image as wide as the client") << 1 << 400 << 400 << 400 << 0;
    // After an update without an image the scroll size is the client size while the
    // old image stays on screen.
    QTest::newRow("scroll size below the image") << 550 << 400 << 1000 << 400 << 400;
}

void ViewMathTest::dragClamping()
{
    QFETCH(int, wanted);
    QFETCH(int, zoomed);
    QFETCH(int, display);
    QFETCH(int, client);
    QFETCH(int, expected);
    QCOMPARE(ClampScrollPosition(wanted, zoomed, display, client), expected);
}

void ViewMathTest::viewToImagePixel_data()
{
    QTest::addColumn<int>("viewX");
    QTest::addColumn<int>("viewY");
    QTest::addColumn<double>("zoom");
    QTest::addColumn<int>("imageX");
    QTest::addColumn<int>("imageY");
    QTest::newRow("lower right at 50%") << 499 << 499 << 0.5 << 998 << 998;
    QTest::newRow("202.5 truncates to 202") << 101 << 0 << 0.5 << 202 << 0;
    QTest::newRow("0.33") << 3 << 4 << 0.33 << 9 << 12;
    QTest::newRow("2.5 + 0.5 is 3 at 200%") << 5 << 4 << 2.0 << 3 << 2;
    QTest::newRow("identity at 100%") << 17 << 23 << 1.0 << 17 << 23;
}

void ViewMathTest::viewToImagePixel()
{
    QFETCH(int, viewX);
    QFETCH(int, viewY);
    QFETCH(double, zoom);
    QFETCH(int, imageX);
    QFETCH(int, imageY);
    const ImagePixel pixel = ViewToImagePixel(viewX, viewY, zoom);
    QCOMPARE(pixel.x, imageX);
    QCOMPARE(pixel.y, imageY);
    // A mark drawn where the pixel lies in the view is taken back to the same pixel.
    const ViewPoint mark = ImageToViewPoint(pixel, zoom);
    // Only the image pixel has to survive the round trip; the view point itself is not compared.
    // Rounding matters: a mark at 9 * 0.33 = 2.97 becomes 3 and leads back to 9, whereas a plain
    // cast would give 2, and 2 / 0.33 + 0.5 = 6.56 leads to 6.
    const ImagePixel back =
        ViewToImagePixel(static_cast<int>(std::lround(mark.x)), static_cast<int>(std::lround(mark.y)), zoom);
    QCOMPARE(back.x, imageX);
    QCOMPARE(back.y, imageY);
}

// Either of the two geo flags is enough for the ground text. Degrees need a ground position and a
// usable projection: the first row has a datum that works in other rows but no reference, so both
// texts stay empty, while datum 3 keeps the ground text and loses only the degrees.
void ViewMathTest::positionTexts_data()
{
    QTest::addColumn<bool>("imageGeo");
    QTest::addColumn<bool>("documentGeo");
    QTest::addColumn<int>("datum");
    QTest::addColumn<bool>("southern");
    QTest::addColumn<QString>("world");
    QTest::addColumn<QString>("geographic");
    // View pixel (100, 50) at 50% is image pixel (200, 100); with origin (600000, 4500000)
    // and 0.5 m pixels it lies at (600100, 4499950), zone 17.
    const QString ground = QStringLiteral("600100.00, 4499950.00");
    QTest::newRow("no geo-reference") << false << false << 1 << false << QString() << QString();
    // A world file placing an image whose coordinate system is known (a ".prj") shows degrees too.
    QTest::newRow("world file only") << false << true << 1 << false << ground
                                     << QStringLiteral("( 40-38-46.5 N, 79-48-58.0 W ) NAD27");
    QTest::newRow("UTM zone 17, Clarke 1866")
        << true << false << 1 << false << ground << QStringLiteral("( 40-38-46.5 N, 79-48-58.0 W ) NAD27");
    // The same northing means another place south of the equator, where UTM counts from 10,000,000
    // m: 4499950 lies 5500050 m south of it, hence 49 degrees S and not 40 N.
    QTest::newRow("southern zone 17S") << true << false << 1 << true << ground
                                       << QStringLiteral("( 49-38-48.0 S, 79-36-48.3 W ) NAD27");
    QTest::newRow("datum without ellipsoid: no projection") << true << false << 3 << false << ground << QString();
}

void ViewMathTest::positionTexts()
{
    QFETCH(bool, imageGeo);
    QFETCH(bool, documentGeo);
    QFETCH(int, datum);
    QFETCH(bool, southern);
    QFETCH(QString, world);
    QFETCH(QString, geographic);
    GeoReference geo;
    geo.originX = 600000.0;
    geo.originY = 4500000.0;
    geo.pixelSizeX = 0.5;
    geo.pixelSizeY = 0.5;
    geo.utmZone = 17;
    geo.hasUtmZone = 1;
    geo.datumFlag = datum;
    // The datum goes into both the reference and the projection so that the two agree. The
    // hemisphere goes into the projection alone, which is why the ground text is the same in the
    // southern row.
    const UtmProjectionHandle projection = CreateUtmProjection(17, datum, southern);
    const PositionTexts texts = ComposePositionTexts(100, 50, 0.5, imageGeo, documentGeo, geo, projection.get());
    QCOMPARE(QString::fromStdString(texts.viewPixel), QStringLiteral("100x50"));
    QCOMPARE(QString::fromStdString(texts.world), world);
    QCOMPARE(QString::fromStdString(texts.geographic), geographic);
}

// The number of decimals grows until one unit of the last digit is no more than a tenth of a
// pixel, and never falls below two. A pixel of 0.15625 needs steps of 0.0156 or finer, so two
// decimals (0.01) do; 0.075 needs 0.0075, so three; 0.00002 needs 0.000002, so six.
void ViewMathTest::worldTextToATenthOfAPixel_data()
{
    QTest::addColumn<QPointF>("origin");
    QTest::addColumn<double>("pixelSize");
    QTest::addColumn<QString>("world");  // of image pixel (200, 100)
    QTest::newRow("0.5 m, as always") << QPointF(600000, 4500000) << 0.5 << QStringLiteral("600100.00, 4499950.00");
    QTest::newRow("0.15625 US ft: two") << QPointF(980000.078125, 199999.921875) << 0.15625
                                        << QStringLiteral("980031.33, 199984.30");
    QTest::newRow("7.5 cm: three") << QPointF(500000, 4650000) << 0.075 << QStringLiteral("500015.000, 4649992.500");
    // Regression: a latitude/longitude image showed "-74.03, 40.78", about 1 km steps.
    QTest::newRow("0.00002 degrees: six")
        << QPointF(-74.02999, 40.78001) << 0.00002 << QStringLiteral("-74.025990, 40.778010");
}

void ViewMathTest::worldTextToATenthOfAPixel()
{
    QFETCH(QPointF, origin);
    QFETCH(double, pixelSize);
    QFETCH(QString, world);
    GeoReference geo;
    geo.originX = origin.x();
    geo.originY = origin.y();
    geo.pixelSizeX = geo.pixelSizeY = pixelSize;
    // At zoom 1.0 the view pixel is the image pixel. The document flag alone asks for the ground
    // text, and the null projection leaves no degrees to compose. Y falls as rows go down: 4650000
    // - 100 * 0.075 = 4649992.5.
    const PositionTexts texts = ComposePositionTexts(200, 100, 1.0, false, true, geo, nullptr);
    QCOMPARE(QString::fromStdString(texts.world), world);
}

// Each row describes the same selection, so the test holds one set of expected values. The corners
// are converted to image pixels and then ordered: at 50%, (150, 150) and (100, 175) become (300,
// 300) and (200, 350), which gives left 200, top 300 and a size of 100 x 50.
void ViewMathTest::cropSelectionIgnoresDragDirection_data()
{
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<double>("zoom");
    QTest::newRow("upper left to lower right") << QPoint(200, 300) << QPoint(300, 350) << 1.0;
    QTest::newRow("lower right to upper left") << QPoint(300, 350) << QPoint(200, 300) << 1.0;
    QTest::newRow("lower left to upper right") << QPoint(200, 350) << QPoint(300, 300) << 1.0;
    QTest::newRow("upper right to lower left at 50%") << QPoint(150, 150) << QPoint(100, 175) << 0.5;
    // Regression: a drag past the image's edge selected pixels outside the image.
    QTest::newRow("past the lower right edge, clamped") << QPoint(200, 300) << QPoint(900, 700) << 1.0;
    QTest::newRow("from beyond the lower right corner at 50%") << QPoint(175, 200) << QPoint(100, 150) << 0.5;
}

void ViewMathTest::cropSelectionIgnoresDragDirection()
{
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    QFETCH(double, zoom);
    GeoReference geo;
    geo.originX = 500000.0;
    geo.originY = 4000000.0;
    geo.pixelSizeX = 0.5;
    geo.pixelSizeY = 0.5;
    // The image measures 300 x 350, so the selection ends exactly at its lower right edge. The end
    // is exclusive: a drag to (900, 700) is clamped to 300 and 350, not to the last pixel 299 and
    // 349, which would make the size 99 x 49. The world corner is 500000 + 200 * 0.5 and 4000000 -
    // 300 * 0.5.
    const CropSelection s = ComputeCropSelection(from.x(), from.y(), to.x(), to.y(), zoom, 300, 350, geo, geo);
    QCOMPARE(s.width, 100);
    QCOMPARE(s.height, 50);
    QCOMPARE(s.left, 200);
    QCOMPARE(s.top, 300);
    QCOMPARE(s.worldX, 500100.0);
    QCOMPARE(s.worldY, 3999850.0);
    QCOMPARE(s.pixelSizeX, 0.5);
    QCOMPARE(s.pixelSizeY, 0.5);
}

// The smaller of the two page-to-image ratios sets the scale, so the print never exceeds the page.
// For 1000 x 500 on 4000 x 6000 the ratios are 4 and 12, giving 4000 x 2000. The other side is
// cut, not rounded: 3 * 100 / 7 = 42.86 prints as 42. An image with an empty side gives 0 x 0 in
// both directions.
void ViewMathTest::fitToPage_data()
{
    QTest::addColumn<uint>("imageWidth");
    QTest::addColumn<uint>("imageHeight");
    QTest::addColumn<QSize>("page");
    QTest::addColumn<QSize>("printed");
    QTest::newRow("wide image fills the page width") << 1000u << 500u << QSize(4000, 6000) << QSize(4000, 2000);
    QTest::newRow("tall image fills the page height") << 500u << 1000u << QSize(4000, 1000) << QSize(500, 1000);
    QTest::newRow("width truncated") << 3u << 7u << QSize(100, 100) << QSize(42, 100);
    QTest::newRow("equal ratios use the height") << 100u << 200u << QSize(50, 100) << QSize(50, 100);
    QTest::newRow("empty image") << 0u << 10u << QSize(100, 100) << QSize(0, 0);
}

void ViewMathTest::fitToPage()
{
    QFETCH(uint, imageWidth);
    QFETCH(uint, imageHeight);
    QFETCH(QSize, page);
    QFETCH(QSize, printed);
    const PixelSize size = FitToPage(imageWidth, imageHeight, page.width(), page.height());
    QCOMPARE(QSize(size.width, size.height), printed);
}

void ViewMathTest::renderMatchesFullResample_data()
{
    QTest::addColumn<QSize>("image");
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QPoint>("scroll");
    QTest::addColumn<QSize>("window");
    // Widths not a multiple of 4 so the row padding is crossed; windows that run past
    // the zoomed image so the white margins are compared too.
    QTest::newRow("10%, whole image inside the window") << QSize(997, 613) << 0.1 << QPoint(0, 0) << QSize(160, 90);
    QTest::newRow("33%, scrolled") << QSize(997, 613) << 0.33 << QPoint(41, 17) << QSize(200, 150);
    QTest::newRow("67%, lower right corner") << QSize(997, 613) << 0.67 << QPoint(500, 300) << QSize(180, 120);
    QTest::newRow("100%") << QSize(997, 613) << 1.0 << QPoint(123, 45) << QSize(320, 200);
    QTest::newRow("133%, odd offsets") << QSize(257, 131) << 1.33 << QPoint(77, 33) << QSize(150, 100);
    QTest::newRow("175%, margins right and below") << QSize(257, 131) << 1.75 << QPoint(300, 150) << QSize(300, 200);
    // The offsets are not multiples of 4, so the window opens inside a repeated pixel: 513 = 128 *
    // 4 + 1 and 211 = 52 * 4 + 3. A renderer that began its repetition at the window's corner
    // would fail here.
    QTest::newRow("400%, repeated rows") << QSize(257, 131) << 4.0 << QPoint(513, 211) << QSize(240, 160);
    QTest::newRow("one pixel wide") << QSize(1, 9) << 3.0 << QPoint(0, 4) << QSize(10, 10);
}

void ViewMathTest::renderMatchesFullResample()
{
    QFETCH(QSize, image);
    QFETCH(double, zoom);
    QFETCH(QPoint, scroll);
    QFETCH(QSize, window);
    const CRasterImage source =
        PatternImage(static_cast<uint32_t>(image.width()), static_cast<uint32_t>(image.height()), 7u);
    // Both drawings get this one size, so a difference can come only from the drawing and not from
    // the rounding of the zoomed size.
    const PixelSize zoomed = ZoomedImageSize(source.width, source.height, zoom);
    const std::vector<uint8_t> expected =
        ReferenceWindow(source, zoomed.width, zoomed.height, scroll.x(), scroll.y(), window.width(), window.height());
    // The fill differs from the reference's 0xFF on purpose of the check: the renderer must paint
    // the white margins itself, all four bytes of them, or the comparison finds the zeros.
    std::vector<uint8_t> rendered(expected.size(), 0x00);
    RenderWhole(source, zoomed.width, zoomed.height, scroll.x(), scroll.y(), rendered.data(), window.width(),
                window.height(), window.width() * 4);
    for (size_t i = 0; i < expected.size(); ++i) {
        if (rendered[i] != expected[i]) {
            // The byte index is turned into a window position, since rows are packed: in a window
            // 160 wide, byte 1284 is pixel 321, which is reported as (1, 2). QFAIL leaves the
            // slot, so one message appears per row and not one for each differing byte.
            const size_t pixel = i / 4;
            QFAIL(qPrintable(QStringLiteral("first difference at window pixel (%1, %2)")
                                 .arg(pixel % static_cast<size_t>(window.width()))
                                 .arg(pixel / static_cast<size_t>(window.width()))));
        }
    }
}

void ViewMathTest::renderKeepsToItsTargetRectangle()
{
    // The paint renders the exposed rectangle into the middle of a window-sized buffer:
    // the rows' stride is wider than the rectangle and nothing outside may change.
    const CRasterImage source = PatternImage(50, 40, 3u);
    // A buffer row is 256 bytes, while the rectangle uses 30 * 4 = 120 of them. A renderer that
    // derived the step between rows from the target width would place the second row wrongly.
    const int stride = 64 * 4;
    std::vector<uint8_t> buffer(static_cast<size_t>(stride) * 48, 0x11);
    uint8_t* corner = buffer.data() + 5 * stride + 7 * 4;
    RenderWhole(source, 100, 80, 10, 20, corner, 30, 25, stride);

    const std::vector<uint8_t> expected = ReferenceWindow(source, 100, 80, 10, 20, 30, 25);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            const uint8_t* got = buffer.data() + y * stride + x * 4;
            const bool inside = x >= 7 && x < 37 && y >= 5 && y < 30;
            if (inside) {
                // The reference is packed in rows of 30 pixels with its origin at the rectangle's
                // corner, so buffer position (8, 6) is compared with pixel 1 * 30 + 1 = 31, at
                // byte 124.
                QVERIFY2(std::memcmp(got, expected.data() + ((y - 5) * 30 + (x - 7)) * 4, 4) == 0,
                         qPrintable(QStringLiteral("wrong pixel at (%1, %2)").arg(x).arg(y)));
            } else {
                QVERIFY2(got[0] == 0x11 && got[1] == 0x11 && got[2] == 0x11 && got[3] == 0x11,
                         qPrintable(QStringLiteral("written outside at (%1, %2)").arg(x).arg(y)));
            }
        }
}

// This main() creates no application object, so the tests must stay clear of widgets and pixmaps.
// As the Q_OBJECT class is declared in a source file, its moc output has to be included after it,
// or the meta-object would be undefined at link time.
QTEST_APPLESS_MAIN(ViewMathTest)
#include "view_math_test.moc"
