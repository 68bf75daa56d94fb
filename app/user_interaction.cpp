#include "app/user_interaction.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QSpacerItem>
#include <QDialog>
#include <QFileDialog>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>

#include "ui/save_options_dialog.h"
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

QString QtUserInteraction::openOrNewFileName(const QString& title, const QString& filter)
{
    QFileDialog dialog(m_parent, title, QString(), filter);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Any name is accepted: one that does not exist is a new file, not an error.
    dialog.setFileMode(QFileDialog::AnyFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().front();
}

QString QtUserInteraction::saveFileName(const QString& title, const QString& proposedName, const QString& filter,
                                        QString& selectedFilter)
{
    // The caller asks before replacing a file, after it has added any missing extension,
    // so the question is asked once and about the file that would really be replaced.
    return QFileDialog::getSaveFileName(m_parent, title, proposedName, filter, &selectedFilter,
                                        QFileDialog::DontConfirmOverwrite);
}

QString QtUserInteraction::saveImageFileName(const QString& title, const QString& proposedName, const QString& filter,
                                             QString& selectedFilter, WriteOptions& options)
{
    // Qt's own chooser, which takes a button of ours; the platform's would not.
    QFileDialog dialog(m_parent, title, QString(), filter);
    dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.selectFile(proposedName);
    if (!selectedFilter.isEmpty())
        dialog.selectNameFilter(selectedFilter);
    auto* button = new QPushButton(QCoreApplication::translate("QtUserInteraction", "Options..."), &dialog);
    button->setAccessibleName(QCoreApplication::translate("QtUserInteraction", "Save options"));
    button->setAutoDefault(false);
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
        grid->addWidget(button, grid->rowCount(), 0);
    QObject::connect(button, &QPushButton::clicked, &dialog, [&dialog, &options] {
        SaveOptionsDialog choices(options, &dialog);
        if (choices.exec() != QDialog::Accepted)
            return;
        options = choices.options();
        StoreSaveOptions(options);
    });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    selectedFilter = dialog.selectedNameFilter();
    return dialog.selectedFiles().front();
}

namespace {

/// Widens a dialog so its whole title shows in the title bar, in the platform's font
/// (window managers cut a title that is wider than its window).
void FitTitle(QDialog& dialog)
{
    // Room for the icon and the buttons a title bar carries beside the text.
    constexpr int kTitleBarExtras = 160;
    const int wanted =
        QFontMetrics(QApplication::font("QMdiSubWindowTitleBar")).horizontalAdvance(dialog.windowTitle()) +
        kTitleBarExtras;
    // A message box sizes itself from its layout and ignores a minimum width; a
    // spacer across its grid widens it instead.
    if (qobject_cast<QMessageBox*>(&dialog)) {
        if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
            grid->addItem(new QSpacerItem(wanted, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0,
                          1, grid->columnCount());
        return;
    }
    if (dialog.minimumWidth() < wanted)
        dialog.setMinimumWidth(wanted);
}

}  // namespace

QMessageBox::StandardButton QtUserInteraction::message(const QString& text, const QString& title,
                                                       QMessageBox::Icon icon, QMessageBox::StandardButtons buttons)
{
    QMessageBox box(icon, title, text, buttons, m_parent);
    FitTitle(box);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

int QtUserInteraction::runDialog(QDialog& dialog)
{
    FitTitle(dialog);
    return dialog.exec();
}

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
