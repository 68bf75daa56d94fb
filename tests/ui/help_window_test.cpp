// The manual window: Help Manual opens it beside the main window (one window, however
// often the command runs), every page of the contents loads from the resources with its
// pictures, every menu entry is described, and a search lists the pages that hold a
// word and highlights it.
#include <QAction>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QStandardPaths>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QTreeWidget>

#include "app/command_ids.h"
#include "app/tiff_doc.h"
#include "app/tiff_frame.h"
#include "scripted_interaction.h"
#include "ui/help_window.h"

// Every case works a HelpWindow through its own accessors and compares what the browser, the
// contents tree and the results list then hold. Only the first case gets its window from
// TIFFFrame's command; the others build a HelpWindow directly, and the menu case feeds the frame's
// menu texts into such a window as searches. Each case makes its own objects, so nothing carries
// over from one to the next.
class HelpWindowTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void helpManualOpensTheManual();
    void everyPageLoadsWithItsPictures();
    void everyMenuEntryIsInTheManual();
    void searchFindsAndHighlights_data();
    void searchFindsAndHighlights();
};

void HelpWindowTest::helpManualOpensTheManual()
{
    ScriptedInteraction ui;
    TIFFDoc doc(ui);
    TIFFFrame frame(doc, ui);
    // Turned off before show(), as the case ends by requiring that ui recorded no dialog at all.
    frame.setStartupPromptEnabled(false);
    frame.show();
    QAction* manual = frame.action(CommandId::kHelpManual);
    QVERIFY(manual->isEnabled());
    QCOMPARE(manual->shortcut(), QKeySequence(QKeySequence::HelpContents));
    manual->trigger();
    // findChild walks the frame's object tree, so the manual must be a child of the frame and yet,
    // by isWindow() below, a window of its own.
    auto* help = frame.findChild<HelpWindow*>();
    QVERIFY(help);
    QVERIFY(help->isVisible());
    QVERIFY(help->isWindow());
    QCOMPARE(help->browser()->source(), QUrl("qrc:/manual/index.html"));
    QVERIFY(help->browser()->toPlainText().contains("Tilvane"));
    // Closed and asked for again: the same window comes back, with no modal dialog run.
    help->close();
    manual->trigger();
    // Hidden children are counted too, so a second window made by the second trigger would give 2.
    // Closing must also not delete the first one, since help is used again below.
    QCOMPARE(frame.findChildren<HelpWindow*>().size(), 1);
    QVERIFY(help->isVisible());
    QVERIFY(ui.dialogTitles.isEmpty());
}

void HelpWindowTest::everyPageLoadsWithItsPictures()
{
    HelpWindow help;
    const QList<QUrl> pages = help.pages();
    QVERIFY(pages.size() >= 5);
    QCOMPARE(help.contents()->topLevelItemCount(), pages.size());
    int pictures = 0;
    for (const QUrl& page : pages) {
        help.showPage(page);
        QCOMPARE(help.browser()->source(), page);
        QVERIFY2(!help.browser()->documentTitle().isEmpty(), qPrintable(page.toString()));
        const QTextDocument* document = help.browser()->document();
        // A text document is a chain of blocks, each made of fragments; a picture is a fragment
        // whose character format is an image format.
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat format = it.fragment().charFormat();
                if (!format.isImageFormat())
                    continue;
                // The name is resolved against the page's address, so "a.png" in
                // qrc:/manual/x.html becomes qrc:/manual/a.png.
                const QUrl image = page.resolved(QUrl(format.toImageFormat().name()));
                QVERIFY2(!help.browser()->loadResource(QTextDocument::ImageResource, image).isNull(),
                         qPrintable(image.toString()));
                ++pictures;
            }
    }
    // Without this, pages that held no image at all would pass the loop above.
    QVERIFY(pictures > 0);
}

void HelpWindowTest::everyMenuEntryIsInTheManual()
{
    ScriptedInteraction ui;
    TIFFDoc doc(ui);
    TIFFFrame frame(doc, ui);
    HelpWindow help;
    int entries = 0;
    for (QAction* top : frame.menuBar()->actions())
        for (QAction* entry : top->menu()->actions()) {
            if (entry->isSeparator())
                continue;
            // The ampersand only marks the shortcut letter; left in, "&Open" would never match
            // "Open" in a page.
            const QString text = QString(entry->text()).remove(QLatin1Char('&'));
            help.search(text);
            // A search without a hit still leaves one row, "Not found", so a row alone proves
            // nothing: it must carry a page address.
            QVERIFY2(help.results()->item(0)->data(Qt::UserRole).toUrl().isValid(), qPrintable(text));
            ++entries;
        }
    QVERIFY(entries >= 15);
}

void HelpWindowTest::searchFindsAndHighlights_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("found");
    QTest::newRow("a word of one page") << "subImageCount" << true;
    QTest::newRow("letter case ignored") << "WORLD FILE" << true;
    QTest::newRow("a message text") << "Georefence File not Found" << true;
    QTest::newRow("nowhere") << "xylophonequark" << false;
}

void HelpWindowTest::searchFindsAndHighlights()
{
    QFETCH(QString, text);
    QFETCH(bool, found);
    HelpWindow help;
    // A child widget counts as visible only when its window is shown, and the checks on results()
    // depend on that.
    help.show();
    // Typed key by key with no Enter, so the search has to follow the field's changes.
    QTest::keyClicks(help.searchField(), text);
    QVERIFY(help.results()->isVisible());
    if (!found) {
        QCOMPARE(help.results()->count(), 1);
        QCOMPARE(help.results()->item(0)->text(), QStringLiteral("Not found"));
        QCOMPARE(help.highlightCount(), 0);
        return;
    }
    QVERIFY(help.results()->count() >= 1);
    // The first result's page is already shown, though no row was clicked.
    QCOMPARE(help.browser()->source(), help.results()->item(0)->data(Qt::UserRole).toUrl());
    QVERIFY(help.highlightCount() >= 1);
    // Both sides are lowered because the selection keeps the page's own letter case.
    QCOMPARE(help.browser()->textCursor().selectedText().toLower(), text.toLower());
    QCOMPARE(help.browser()->extraSelections().size(), help.highlightCount());

    // Another page of the results shows with its own occurrences marked; clearing the
    // search removes the marks.
    if (help.results()->count() > 1) {
        help.results()->setCurrentRow(1);
        QCOMPARE(help.browser()->source(), help.results()->item(1)->data(Qt::UserRole).toUrl());
        QVERIFY(help.highlightCount() >= 1);
    }
    help.searchField()->clear();
    QVERIFY(!help.results()->isVisible());
    QCOMPARE(help.highlightCount(), 0);
}

QTEST_MAIN(HelpWindowTest)
#include "help_window_test.moc"
