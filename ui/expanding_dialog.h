// ExpandingDialog: a dialog whose "advanced" part can be folded away. The basic part
// is always shown; collapsing hides and disables the advanced part and shrinks the
// dialog to the basic part, expanding brings it back. A toggle button switches; a
// subclass may refuse a switch (canToggle) and hear of one (toggled). The dialog
// starts expanded; a subclass calls collapse() when it has built its controls.
#pragma once

#include <QDialog>

class QPushButton;
class QVBoxLayout;

class ExpandingDialog : public QDialog {
    Q_OBJECT
public:
    /// `collapsedText` and `expandedText` are the toggle's texts in the two states;
    /// `toggleEnabledWhenExpanded` false disables the toggle once expanded.
    ExpandingDialog(const QString& collapsedText, const QString& expandedText, bool toggleEnabledWhenExpanded,
                    QWidget* parent = nullptr);

    bool isExpanded() const { return m_expanded; }
    void collapse();
    void expand();

    QWidget* basicPart() const { return m_basic; }
    QWidget* advancedPart() const { return m_advanced; }
    QPushButton* toggleButton() const { return m_toggle; }

protected:
    /// Asked before each switch; true lets it happen.
    virtual bool canToggle(bool expanding);
    /// Told after each switch made by the toggle.
    virtual void toggled(bool expanded);

private:
    void toggle();

    QString m_collapsedText;
    QString m_expandedText;
    bool m_toggleEnabledWhenExpanded;
    bool m_expanded = true;
    QWidget* m_basic;
    QWidget* m_advanced;
    QPushButton* m_toggle;
};
