// TIFFFrame: the main window. It owns the menu, the zoom bar at the top, the status
// bar with its four panes and the single TIFFView. It holds no image logic: menu
// commands go to the document (or to the view for the mouse commands), the enabled
// state of every command comes from the document in updateActions(), and the
// view's signals are shown in the status bar, with a marker while the image has
// unsaved edits. The point tools (Geo-reference by Control Points, Measure) are panels
// in docks beside the view, each given the view's left button while it is shown; Go to
// Coordinate centres the view on the position its dialog returns.
#pragma once

#include <QMainWindow>

#include <cstdint>
#include <map>

class ControlPointsPanel;
class HelpWindow;
class MeasurePanel;
class OverviewNavigator;
class QAction;
class QComboBox;
class QDockWidget;
class QLabel;
class QMenu;
class QToolBar;
class QToolButton;
class TIFFDoc;
class TIFFView;
class UserInteraction;
class ViewPointTool;

class TIFFFrame : public QMainWindow {
    Q_OBJECT
public:
    TIFFFrame(TIFFDoc& document, UserInteraction& interaction, QWidget* parent = nullptr);
    ~TIFFFrame() override;

    TIFFView* view() const { return m_view; }
    /// The action of a command id (kept as the action's data); null for unknown ids.
    QAction* action(int commandId) const;
    QToolBar* zoomBar() const { return m_zoomBar; }
    QComboBox* zoomList() const { return m_zoomList; }
    QLabel* zoomPercent() const { return m_zoomPercent; }
    /// Panes 1 to 3 of the status bar (pane 0 is the bar's message).
    QLabel* statusPane(int index) const;
    /// The status-bar panes of the map: the image under the pointer, and how many of the
    /// set's files are missing. Shown only while the map is.
    QLabel* mapImagePane() const { return m_mapImagePane; }
    QLabel* mapMissingPane() const { return m_mapMissingPane; }
    /// The status-bar marker shown while the image has edits not yet saved.
    QLabel* unsavedMarker() const { return m_unsavedMarker; }
    bool startupPromptShown() const { return m_promptShown; }
    /// The tools beside the view; null until first opened.
    QDockWidget* controlPointsDock() const { return m_controlDock; }
    ControlPointsPanel* controlPointsPanel() const { return m_controlPanel; }
    QDockWidget* measureDock() const { return m_measureDock; }
    MeasurePanel* measurePanel() const { return m_measurePanel; }
    QDockWidget* navigatorDock() const { return m_navigatorDock; }
    OverviewNavigator* navigator() const { return m_navigator; }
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
    /// Geo-reference by Control Points: the control-point tool beside the view, on the
    /// points placed on this image so far.
    void showControlPoints();
    /// Measure: the measuring tool beside the view, from no position.
    void showMeasure();
    /// Go to Coordinate (Ctrl+G): its dialog, then the view centred on the position
    /// with a marker.
    void goToCoordinate();

protected:
    /// Closing the window asks about the image's unsaved edits; Cancel keeps it open.
    void closeEvent(QCloseEvent* event) override;

private:
    void createActions();
    void createZoomBar();
    void createStatusBar();
    QAction* addCommand(QMenu* menu, const QString& text, int commandId, const QString& prompt);
    void updateTitle();
    /// The dock of a point tool, kept when closed.
    QDockWidget* makeToolDock(const QString& title, const QString& name, QWidget* panel);
    /// The view's left button goes back to dragging the image when `tool` had it.
    void endPointTool(ViewPointTool* tool);
    /// The control points belong to the image open: another image starts from none.
    void controlPointsFollowImage();
    /// After a document change: tools whose command is no longer enabled end, and
    /// Measure follows a changed geo-reference.
    void followDocument();
    /// The map's panes after the map was shown, read again or left.
    void followMap();
    /// The navigator draws the image shown while it is open, and nothing while closed.
    void followNavigator();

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
    QLabel* m_mapImagePane = nullptr;
    QLabel* m_mapMissingPane = nullptr;
    HelpWindow* m_help = nullptr;
    QDockWidget* m_controlDock = nullptr;
    ControlPointsPanel* m_controlPanel = nullptr;
    uint64_t m_controlImageOpening = 0;  // the image the control points were placed on
    QDockWidget* m_measureDock = nullptr;
    MeasurePanel* m_measurePanel = nullptr;
    QDockWidget* m_navigatorDock = nullptr;
    OverviewNavigator* m_navigator = nullptr;
    bool m_promptShown = false;
    bool m_promptEnabled = true;
};
