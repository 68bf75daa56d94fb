// What the two image-set processor dialogs show before any run: the items of their
// output-format lists, the quality and averaging choices, and the batch's skipped-files
// log, whose reasons are read whole without scrolling sideways.
#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTextBlock>
#include <QTextLayout>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>

#include <memory>

#include "raster/raster_image.h"
#include "ui/add_image_to_set_dialog.h"
#include "ui/process_multiple_images_dialog.h"
#include "ui/tiling_options.h"

namespace {

QStringList Items(QComboBox* list)
{
    QStringList items;
    for (int i = 0; i < list->count(); ++i)
        items << list->itemText(i);
    return items;
}

}  // namespace

class ImageSetDialogsTest : public QObject {
    Q_OBJECT

private slots:
    void outputFormatItems();
    void skippedFilesLogWraps();
    void qualityAndAveragingChoices();
};

void ImageSetDialogsTest::outputFormatItems()
{
    // Regression: the items read "JPG", "TIF" and "BMP".
    const QStringList expected{"JPEG \"JPG\"", "TIFF \"TIF\"", "BitMap \"BMP\""};
    CRasterImage image;
    QVERIFY(image.Create(8, 8, 24));
    OpenImageSet set;
    AddImageToSetDialog single(MemoryPixels(image, false), "/photos/a.tif", set);
    QCOMPARE(Items(single.options()->formatList()), expected);
    ProcessMultipleImagesDialog batch(nullptr, set);
    QCOMPARE(Items(batch.options()->formatList()), expected);
}

void ImageSetDialogsTest::qualityAndAveragingChoices()
{
    OpenImageSet set;
    ProcessMultipleImagesDialog batch(nullptr, set);
    TilingOptions* options = batch.options();
    // The defaults make the tiles sets always had.
    QCOMPARE(options->output(), TileOutputOptions{});
    QVERIFY(options->qualityBox()->isEnabled());
    QCOMPARE(options->qualityBox()->accessibleName(), QStringLiteral("JPEG Quality:"));
    QVERIFY(!options->averageLevelsBox()->accessibleName().isEmpty());
    QVERIFY(options->qualityBox()->focusPolicy() & Qt::TabFocus);
    QVERIFY(options->averageLevelsBox()->focusPolicy() & Qt::TabFocus);
    options->qualityBox()->setValue(40);
    options->averageLevelsBox()->setChecked(true);
    QCOMPARE(options->output().jpegQuality, 40);
    QVERIFY(options->output().averageLevels);
    // The quality is a JPEG tile's only: offered and given for JPEG alone.
    options->formatList()->setCurrentIndex(1);
    QVERIFY(!options->qualityBox()->isEnabled());
    QCOMPARE(options->output().jpegQuality, kJpegQuality);
    options->tractlogButton()->setChecked(true);
    QVERIFY(!options->qualityBox()->isEnabled());
    QVERIFY(options->output().averageLevels);
}

void ImageSetDialogsTest::skippedFilesLogWraps()
{
    // Regression: a long reason could only be read by scrolling the log sideways.
    OpenImageSet set;
    ProcessMultipleImagesDialog batch(nullptr, set);
    QPlainTextEdit* log = nullptr;
    for (QPlainTextEdit* edit : batch.findChildren<QPlainTextEdit*>())
        if (edit->accessibleName() == QStringLiteral("Skipped Files:"))
            log = edit;
    QVERIFY(log);
    QVERIFY(log->isReadOnly());
    const QString folder = QStringLiteral("/survey/2024/county north orthophotos delivery batch seven");
    log->appendPlainText(folder + QStringLiteral("/tile_0042.gif: No support for this type of file"));
    log->appendPlainText(folder + QStringLiteral("/a_file_name_that_is_longer_than_any_log_is_wide_in_any_font.gif: "
                                                 "No support for this type of file"));
    batch.show();
    QVERIFY(QTest::qWaitForWindowExposed(&batch));
    QTRY_COMPARE(log->horizontalScrollBar()->maximum(), 0);
    for (QTextBlock block = log->document()->begin(); block.isValid(); block = block.next()) {
        QVERIFY2(block.layout()->lineCount() > 1, qPrintable(block.text()));
        for (int i = 0; i < block.layout()->lineCount(); ++i)
            QVERIFY2(block.layout()->lineAt(i).naturalTextWidth() <= log->viewport()->width(),
                     qPrintable(block.text()));
    }
    QCOMPARE(batch.logLines().size(), 2);
}

QTEST_MAIN(ImageSetDialogsTest)
#include "image_set_dialogs_test.moc"
