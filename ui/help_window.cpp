/*
 * Builds the manual window: loadPages() reads the pages once into a contents tree and a parsed
 * document for each page, and the search runs over those documents. Most navigation ends in the
 * browser's setSource, whose sourceChanged signal calls highlightMatches(), so a newly shown page
 * is marked with the current search text. m_searched ties the parts together: search() sets it,
 * highlightMatches() and findNext() read it. Code that changes it without changing the page has to
 * call highlightMatches() itself.
 */
#include "ui/help_window.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QShortcut>
#include <QSplitter>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "resources/artwork.h"

namespace {

// QFile reads resources under this ":/" form, while the browser's URLs use the "qrc:/" form of the
// same path.
const QString kManualRoot = QStringLiteral(":/manual/");

QString ReadResource(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// The text of an HTML fragment without its tags and entities, for the contents list.
QString PlainText(const QString& html)
{
    QTextDocument document;
    document.setHtml(html);
    // simplified() turns the line breaks of a wrapped heading into single spaces, so it fits one
    // row of the tree.
    return document.toPlainText().simplified();
}

// Every place `text` occurs in `document`, letter case ignored, in reading order.
QList<QTextCursor> Occurrences(const QTextDocument& document, const QString& text)
{
    QList<QTextCursor> found;
    // Searching from a cursor starts behind its selection, so places never overlap: "aa" is found
    // twice in "aaaa".
    for (QTextCursor next = document.find(text); !next.isNull(); next = document.find(text, next))
        found.append(next);
    return found;
}

}  // namespace

HelpWindow::HelpWindow(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setWindowTitle(tr("Tilvane Help Manual"));
    setWindowIcon(ApplicationIcon());

    m_contents = new QTreeWidget(this);
    m_contents->setHeaderHidden(true);
    m_contents->setAccessibleName(tr("Contents"));
    m_search = new QLineEdit(this);
    m_search->setPlaceholderText(tr("Search the manual"));
    m_search->setClearButtonEnabled(true);
    m_search->setAccessibleName(tr("Search"));
    m_results = new QListWidget(this);
    m_results->setAccessibleName(tr("Pages found"));
    m_results->hide();
    m_browser = new QTextBrowser(this);
    m_browser->setOpenExternalLinks(true);
    m_browser->setSearchPaths({kManualRoot});

    auto* back = new QPushButton(tr("&Back"), this);
    auto* forward = new QPushButton(tr("&Forward"), this);
    auto* home = new QPushButton(tr("&Contents"), this);
    // The browser's history signals, connected below, enable these two once there is somewhere to
    // go.
    back->setEnabled(false);
    forward->setEnabled(false);

    auto* searchLabel = new QLabel(tr("&Search:"), this);
    searchLabel->setBuddy(m_search);
    auto* side = new QWidget(this);
    auto* sideLayout = new QVBoxLayout(side);
    sideLayout->setContentsMargins(0, 0, 0, 0);
    sideLayout->addWidget(searchLabel);
    sideLayout->addWidget(m_search);
    sideLayout->addWidget(m_results, 1);
    sideLayout->addWidget(m_contents, 2);

    auto* page = new QWidget(this);
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(back);
    buttons->addWidget(forward);
    buttons->addWidget(home);
    buttons->addStretch();
    pageLayout->addLayout(buttons);
    pageLayout->addWidget(m_browser, 1);

    auto* splitter = new QSplitter(this);
    splitter->addWidget(side);
    splitter->addWidget(page);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({240, 660});
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(splitter);
    resize(900, 640);

    // Has to come before the first setSource below, which takes its URL from m_pages.
    loadPages();

    connect(back, &QPushButton::clicked, m_browser, &QTextBrowser::backward);
    connect(forward, &QPushButton::clicked, m_browser, &QTextBrowser::forward);
    connect(home, &QPushButton::clicked, m_browser, &QTextBrowser::home);
    connect(m_browser, &QTextBrowser::backwardAvailable, back, &QPushButton::setEnabled);
    connect(m_browser, &QTextBrowser::forwardAvailable, forward, &QPushButton::setEnabled);
    // A new page brings new content, so the marks are computed again whichever way the page was
    // reached: a link, the history buttons, the contents or the results.
    connect(m_browser, &QTextBrowser::sourceChanged, this, [this] { highlightMatches(); });
    // Activation serves the keyboard and the click handler below the mouse. Where both fire for
    // one click, showPage merely gets the same URL twice.
    connect(m_contents, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem* item) { showPage(item->data(0, Qt::UserRole).toUrl()); });
    connect(m_contents, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item) { showPage(item->data(0, Qt::UserRole).toUrl()); });
    connect(m_search, &QLineEdit::textChanged, this, &HelpWindow::search);
    connect(m_search, &QLineEdit::returnPressed, this, &HelpWindow::findNext);
    connect(m_results, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        // The item is null when the list loses its current row.
        if (item)
            showPage(item->data(Qt::UserRole).toUrl());
    });
    auto* next = new QShortcut(QKeySequence::FindNext, this);
    connect(next, &QShortcut::activated, this, &HelpWindow::findNext);
    auto* find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, [this] {
        m_search->setFocus(Qt::ShortcutFocusReason);
        m_search->selectAll();
    });

    // The first source set is also the one home() returns to, so the Contents button leads to the
    // first page.
    if (!m_pages.empty())
        m_browser->setSource(m_pages.front().url);
}

HelpWindow::~HelpWindow() = default;

void HelpWindow::loadPages()
{
    // contents.txt: one page file a line, in reading order. Each page's title is its
    // <title>, its sections the <h2> headings that carry an anchor.
    static const QRegularExpression title(QStringLiteral("<title>(.*?)</title>"),
                                          QRegularExpression::DotMatchesEverythingOption);
    // Capture 1 is the anchor, capture 2 the heading text. The lazy match ends at the nearest
    // closing tag, so neighbouring headings stay separate. A heading that does not begin with its
    // anchor gets no entry in the tree.
    static const QRegularExpression section(QStringLiteral("<h2[^>]*>\\s*<a name=\"([^\"]+)\"[^>]*>\\s*</a>(.*?)</h2>"),
                                            QRegularExpression::DotMatchesEverythingOption);
    const QStringList files = ReadResource(kManualRoot + QStringLiteral("contents.txt")).split(QLatin1Char('\n'));
    for (const QString& line : files) {
        // Trimming also removes the carriage return of a file with Windows line ends.
        const QString file = line.trimmed();
        if (file.isEmpty())
            continue;
        const QString html = ReadResource(kManualRoot + file);
        Page page;
        page.url = QUrl(QStringLiteral("qrc:/manual/") + file);
        const QRegularExpressionMatch titleMatch = title.match(html);
        // A page without a title, or one that could not be read, is listed under its file name.
        page.title = titleMatch.hasMatch() ? PlainText(titleMatch.captured(1)) : file;
        // Searching the parsed text rather than the HTML keeps tags and attributes out of the
        // counts. The window owns the document as its parent, so copies of Page may share the
        // pointer.
        page.text = new QTextDocument(this);
        page.text->setHtml(html);

        auto* item = new QTreeWidgetItem(m_contents, {page.title});
        item->setData(0, Qt::UserRole, page.url);
        for (auto it = section.globalMatch(html); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            QUrl url = page.url;
            // Anchor "tiles" in index.html gives "qrc:/manual/index.html#tiles", which showPage
            // can split again.
            url.setFragment(match.captured(1));
            auto* child = new QTreeWidgetItem(item, {PlainText(match.captured(2))});
            child->setData(0, Qt::UserRole, url);
        }
        m_pages.push_back(page);
    }
    m_contents->expandToDepth(0);
}

QList<QUrl> HelpWindow::pages() const
{
    QList<QUrl> urls;
    for (const Page& page : m_pages)
        urls << page.url;
    return urls;
}

void HelpWindow::showPage(const QUrl& url)
{
    if (!url.isValid())
        return;
    // Within the page already shown only the view moves. No sourceChanged follows, so
    // highlightMatches() does not pull the view away from the section to the first match.
    if (url.adjusted(QUrl::RemoveFragment) == m_browser->source().adjusted(QUrl::RemoveFragment) && url.hasFragment()) {
        m_browser->scrollToAnchor(url.fragment());
        return;
    }
    m_browser->setSource(url);
}

void HelpWindow::search(const QString& text)
{
    m_searched = text.trimmed();
    // clear() and setCurrentRow() would otherwise emit currentItemChanged and load pages through
    // showPage while the list is being rebuilt. The block lasts to the end of the method, which
    // shows the first result itself.
    const QSignalBlocker blocker(m_results);
    m_results->clear();
    m_results->setVisible(!m_searched.isEmpty());
    if (m_searched.isEmpty()) {
        // With no search text this only removes the old marks; the page stays where it is.
        highlightMatches();
        return;
    }
    for (const Page& page : m_pages) {
        const qsizetype count = Occurrences(*page.text, m_searched).size();
        if (count == 0)
            continue;
        auto* item = new QListWidgetItem(tr("%1 (%2)").arg(page.title).arg(count), m_results);
        item->setData(Qt::UserRole, page.url);
    }
    if (m_results->count() == 0) {
        // This row carries no URL, so choosing it passes an invalid one to showPage, which ignores
        // it.
        new QListWidgetItem(tr("Not found"), m_results);
        highlightMatches();
        return;
    }
    m_results->setCurrentRow(0);
    const QUrl first = m_results->item(0)->data(Qt::UserRole).toUrl();
    // On the page already shown the marks are renewed directly; otherwise setSource leads there
    // through sourceChanged. Results carry no fragment, so a page shown at a section counts as
    // different and is set again.
    if (first == m_browser->source())
        highlightMatches();
    else
        m_browser->setSource(first);
}

void HelpWindow::highlightMatches()
{
    QList<QTextEdit::ExtraSelection> selections;
    const QList<QTextCursor> found = m_searched.isEmpty() ? QList<QTextCursor>()
                                                          : Occurrences(*m_browser->document(), m_searched);
    QTextCharFormat marked;
    marked.setBackground(QColor(255, 230, 90));
    marked.setForeground(Qt::black);
    for (const QTextCursor& place : found)
        selections.append({place, marked});
    // Counted from the selections, so it falls back to 0 when the search is cleared or the page
    // has no match.
    m_highlights = static_cast<int>(selections.size());
    m_browser->setExtraSelections(selections);
    // The first place is selected, so Enter and F3 go on from it.
    if (!found.isEmpty()) {
        // Moving the cursor comes first, because ensureCursorVisible() scrolls to wherever the
        // cursor stands.
        m_browser->setTextCursor(found.front());
        m_browser->ensureCursorVisible();
    }
}

void HelpWindow::findNext()
{
    if (m_searched.isEmpty())
        return;
    QTextDocument* document = m_browser->document();
    // The current match is the cursor's selection, so the search goes on behind it. At the end of
    // the page the second call starts again from the top; with a single match it finds the same
    // one. Other pages are not searched.
    QTextCursor found = document->find(m_searched, m_browser->textCursor());
    if (found.isNull())
        found = document->find(m_searched);
    if (found.isNull())
        return;
    m_browser->setTextCursor(found);
    m_browser->ensureCursorVisible();
}
