/*
 * Stacks the basic part, the toggle and the advanced part in one column and folds the last by
 * hiding it. A click on the toggle passes through canToggle() and toggled(), while direct calls of
 * collapse() and expand() bypass both.
 */
#include "ui/expanding_dialog.h"

#include <QPushButton>
#include <QVBoxLayout>

ExpandingDialog::ExpandingDialog(const QString& collapsedText, const QString& expandedText,
                                 bool toggleEnabledWhenExpanded, QWidget* parent)
    : QDialog(parent),
      m_collapsedText(collapsedText),
      m_expandedText(expandedText),
      m_toggleEnabledWhenExpanded(toggleEnabledWhenExpanded)
{
    m_basic = new QWidget(this);
    m_advanced = new QWidget(this);
    m_toggle = new QPushButton(expandedText, this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_basic);
    layout->addWidget(m_toggle, 0, Qt::AlignRight);
    layout->addWidget(m_advanced);
    // The dialog is held at its layout's size hint, so it follows the advanced part's hiding and
    // showing, and the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    connect(m_toggle, &QPushButton::clicked, this, &ExpandingDialog::toggle);
}

void ExpandingDialog::collapse()
{
    m_expanded = false;
    m_advanced->setEnabled(false);
    m_advanced->hide();
    m_toggle->setText(m_collapsedText);
    // Needed because expand() may have left the toggle disabled.
    m_toggle->setEnabled(true);
    adjustSize();
}

void ExpandingDialog::expand()
{
    m_expanded = true;
    m_advanced->setEnabled(true);
    m_advanced->show();
    m_toggle->setText(m_expandedText);
    m_toggle->setEnabled(m_toggleEnabledWhenExpanded);
    adjustSize();
}

bool ExpandingDialog::canToggle(bool) { return true; }

void ExpandingDialog::toggled(bool) {}

void ExpandingDialog::toggle()
{
    if (!canToggle(!m_expanded))
        return;
    if (m_expanded)
        collapse();
    else
        expand();
    // Moves the focus on from the toggle, which expand() may just have disabled.
    focusNextChild();
    toggled(m_expanded);
}
