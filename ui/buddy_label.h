// The label of a dialog control: made its buddy (so its mnemonic moves the focus
// there) and giving the control its accessible name, the label's visible text.
#pragma once

#include <QLabel>
#include <QString>

inline QLabel* BuddyLabel(const QString& text, QWidget* control, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setBuddy(control);
    control->setAccessibleName(QString(text).remove(QLatin1Char('&')).simplified());
    return label;
}
