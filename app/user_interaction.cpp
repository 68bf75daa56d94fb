#include "app/user_interaction.h"

#include <QCoreApplication>
#include <QDialog>
#include <QFileDialog>
#include <QProgressDialog>
#include <QRegularExpression>

#include "ui/window_texts.h"

QStringList ConvertFilterString(const QString& pipeFilter)
{
    // "Desc|pat1;pat2|Desc|pat|" : descriptions and patterns alternate; an empty
    // description (the closing "|") ends the list.
    QStringList result;
    const QStringList parts = pipeFilter.split(QLatin1Char('|'));
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString& description = parts[i];
        if (description.isEmpty())
            break;
        QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        result << description + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return result;
}

QString FirstExtensionOfFilter(const QString& qtFilter)
{
    // The patterns are the last parenthesised group, as QFileDialog reads them.
    static const QRegularExpression lastGroup(QStringLiteral("\\(([^()]*)\\)\\s*$"));
    const QRegularExpressionMatch match = lastGroup.match(qtFilter);
    if (!match.hasMatch())
        return {};
    const QString first = match.captured(1).split(QLatin1Char(' '), Qt::SkipEmptyParts).value(0);
    const qsizetype dot = first.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || first.mid(dot).contains(QLatin1Char('*')))
        return {};
    return first.mid(dot);
}

QString QtUserInteraction::openFileName(const QString& title, const QString& filter)
{
    return QFileDialog::getOpenFileName(m_parent, title, QString(), filter);
}

QStringList QtUserInteraction::openFileNames(const QString& title, const QString& filter)
{
    return QFileDialog::getOpenFileNames(m_parent, title, QString(), filter);
}

QString QtUserInteraction::saveFileName(const QString& title, const QString& proposedName, const QString& filter,
                                        QString& selectedFilter)
{
    // No overwrite prompt: the user chooses the name knowingly, as in the open dialog.
    return QFileDialog::getSaveFileName(m_parent, title, proposedName, filter, &selectedFilter,
                                        QFileDialog::DontConfirmOverwrite);
}

QMessageBox::StandardButton QtUserInteraction::message(const QString& text, const QString& title,
                                                       QMessageBox::Icon icon, QMessageBox::StandardButtons buttons)
{
    QMessageBox box(icon, title, text, buttons, m_parent);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

int QtUserInteraction::runDialog(QDialog& dialog) { return dialog.exec(); }

namespace {

/// A small modal progress dialog with a Cancel button. The waiting code asks it
/// every 50 ms, which is when the window gets to process its events.
class ProgressWait : public CancellableWait {
public:
    ProgressWait(QWidget* parent, const QString& text) : m_dialog(text, WindowText(WindowTexts::kCancel), 0, 0, parent)
    {
        m_dialog.setWindowTitle(WindowText(WindowTexts::kApplicationTitle));
        m_dialog.setWindowModality(Qt::ApplicationModal);
        m_dialog.setMinimumDuration(0);
        m_dialog.setAutoClose(false);
        m_dialog.setAutoReset(false);
        m_dialog.show();
    }
    bool cancelled() override
    {
        QCoreApplication::processEvents();
        return m_dialog.wasCanceled();
    }

private:
    QProgressDialog m_dialog;
};

}  // namespace

std::unique_ptr<CancellableWait> QtUserInteraction::beginCancellableWait(const QString& text)
{
    return std::make_unique<ProgressWait>(m_parent, text);
}
