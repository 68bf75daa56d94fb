// TIFFFrame: the main window. It owns the menu, the zoom bar at the top, the status
// bar with its four panes and the single TIFFView. It holds no image logic: menu
// commands go to the document (or to the view for the mouse commands), the enabled
// state of every command comes from the document in updateActions(), and the
// view's signals are shown in the status bar, with a marker while the image has
// unsaved edits.
#pragma once

#include <QMainWindow>

#include <map>

class HelpWindow;
class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QToolBar;
class QToolButton;
class TIFFDoc;
class TIFFView;
class UserInteraction;

class TIFFFrame : public QMainWindow {
    Q_OBJECT
public:
    TIFFFrame(TIFFDoc& document, UserInteraction& interaction, QWidget* parent = nullptr);

    TIFFView* view() const { return m_view; }
    /// The action of a command id (kept as the action's data); null for unknown ids.
    QAction* action(int commandId) const;
    QToolBar* zoomBar() const { return m_zoomBar; }
    QComboBox* zoomList() const { return m_zoomList; }
    QLabel* zoomPercent() const { return m_zoomPercent; }
    /// Panes 1 to 3 of the status bar (pane 0 is the bar's message).
    QLabel* statusPane(int index) const;
    /// The status-bar marker shown while the image has edits not yet saved.
    QLabel* unsavedMarker() const { return m_unsavedMarker; }
    bool startupPromptShown() const { return m_promptShown; }
    /// Leaves out the start-up prompt (used when the window is only shown to be captured).
    void setStartupPromptEnabled(bool enabled) { m_promptEnabled = enabled; }

public slots:
    /// Enables every command by the document's rules.
    void updateActions();
    /// The "Open Image Database" prompt, shown at most once per run.
    void showStartupPrompt();
    void about();
    /// Help Manual (F1): the manual window, opened beside the main window.
    void showManual();
    void print();
    void printPreview();
    void zoomChosen(int index);
    /// Ctrl+plus / Ctrl+minus: the next zoom level up or down, about the view's centre.
    void stepZoom(int steps);
    /// "Fit" and Ctrl+0: the whole image in the view.
    void zoomToFit();
    /// Shows a zoom factor in the zoom bar: its list entry, or a percentage beside it.
    void showZoom(double factor);

protected:
    /// Closing the window asks about the image's unsaved edits; Cancel keeps it open.
    void closeEvent(QCloseEvent* event) override;

private:
    void createActions();
    void createZoomBar();
    void createStatusBar();
    QAction* addCommand(QMenu* menu, const QString& text, int commandId, const QString& prompt);
    void updateTitle();

    TIFFDoc& m_document;
    UserInteraction& m_interaction;
    TIFFView* m_view = nullptr;
    std::map<int, QAction*> m_actions;
    QToolBar* m_zoomBar = nullptr;
    QComboBox* m_zoomList = nullptr;
    QToolButton* m_fitButton = nullptr;
    QLabel* m_zoomPercent = nullptr;
    QLabel* m_panes[3] = {};
    QLabel* m_unsavedMarker = nullptr;
    HelpWindow* m_help = nullptr;
    bool m_promptShown = false;
    bool m_promptEnabled = true;
};
