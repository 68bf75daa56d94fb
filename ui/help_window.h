// HelpWindow: the manual, read from the application's own resources (":/manual"), so
// it needs no network and no files beside the executable. On the left the contents
// (the pages in the order of contents.txt, each with its sections) and a search field
// whose results list every page that holds the text; on the right the page, with every
// occurrence of the searched text highlighted. One window per main window, kept when
// closed; everything runs on the user-interface thread.
#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>

#include <vector>

class QLineEdit;
class QListWidget;
class QTextBrowser;
class QTextDocument;
class QTreeWidget;

class HelpWindow : public QWidget {
    Q_OBJECT
public:
    explicit HelpWindow(QWidget* parent = nullptr);
    ~HelpWindow() override;

    QTextBrowser* browser() const { return m_browser; }
    QLineEdit* searchField() const { return m_search; }
    QListWidget* results() const { return m_results; }
    QTreeWidget* contents() const { return m_contents; }
    /// The page URLs in contents order ("qrc:/manual/index.html", ...).
    QList<QUrl> pages() const;
    /// How many occurrences of the searched text the page shown holds (and highlights).
    int highlightCount() const { return m_highlights; }

public slots:
    /// Shows a page, or a section of one ("page.html#section").
    void showPage(const QUrl& url);
    /// Lists the pages that hold `text` (letter case ignored), shows the first of them
    /// and highlights the text in it; an empty text clears the search.
    void search(const QString& text);
    /// Moves to the next occurrence in the page shown, wrapping at its end.
    void findNext();

private:
    struct Page {
        QUrl url;
        QString title;
        QTextDocument* text = nullptr;  // the page's text, for the search
    };

    void loadPages();
    void highlightMatches();

    std::vector<Page> m_pages;
    QTreeWidget* m_contents = nullptr;
    QLineEdit* m_search = nullptr;
    QListWidget* m_results = nullptr;
    QTextBrowser* m_browser = nullptr;
    QString m_searched;
    int m_highlights = 0;
};
