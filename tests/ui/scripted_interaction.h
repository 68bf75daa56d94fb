// A UserInteraction for tests: file choosers answer from a script, message boxes
// and dialogs are recorded, and nothing modal waits for a user. The Save Image File
// progress window, which ends by itself, runs as the window runs it unless a handler
// takes it.
#pragma once

#include <QDialog>
#include <QList>
#include <QQueue>

#include <functional>

#include "app/user_interaction.h"
#include "ui/save_progress_dialog.h"

class ScriptedInteraction : public UserInteraction {
public:
    struct Message {
        QString text;
        QString title;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
    };
    struct SaveCall {
        QString proposedName;
        QStringList filters;
        QString initialFilter;
    };
    struct SaveAnswer {
        QString fileName;  // empty: the user cancels
        QString selectedFilter;
    };

    // Answers for the next choosers, in order; an empty queue answers "cancelled".
    QQueue<QString> openAnswers;
    QQueue<QStringList> openManyAnswers;
    QQueue<SaveAnswer> saveAnswers;
    // Buttons pressed in the next message boxes, in order; when empty, Yes where offered, else OK.
    QQueue<QMessageBox::StandardButton> messageAnswers;
    // Decides each dialog's result (after it may set the dialog's controls); without one,
    // dialogs are rejected, save progress windows run to their end.
    std::function<int(QDialog&)> dialogHandler;
    bool cancelWaits = false;

    // What was asked.
    QList<Message> messages;
    QStringList openFilters;
    QList<SaveCall> saveCalls;
    QStringList dialogTitles;
    int waitsStarted = 0;
    int openOrNewCalls = 0;  // choosers that accept new names (they answer from openAnswers)

    QString openFileName(const QString&, const QString& filter) override
    {
        openFilters << filter;
        return openAnswers.isEmpty() ? QString() : openAnswers.dequeue();
    }
    QStringList openFileNames(const QString&, const QString& filter) override
    {
        openFilters << filter;
        return openManyAnswers.isEmpty() ? QStringList() : openManyAnswers.dequeue();
    }
    QString openOrNewFileName(const QString& title, const QString& filter) override
    {
        ++openOrNewCalls;
        return openFileName(title, filter);
    }
    QString saveFileName(const QString&, const QString& proposedName, const QString& filter,
                         QString& selectedFilter) override
    {
        saveCalls.append(
            {proposedName, filter.isEmpty() ? QStringList() : filter.split(QStringLiteral(";;")), selectedFilter});
        if (saveAnswers.isEmpty())
            return {};
        const SaveAnswer answer = saveAnswers.dequeue();
        if (!answer.selectedFilter.isEmpty())
            selectedFilter = answer.selectedFilter;
        return answer.fileName;
    }
    QMessageBox::StandardButton message(const QString& text, const QString& title, QMessageBox::Icon icon,
                                        QMessageBox::StandardButtons buttons) override
    {
        messages.append({text, title, icon, buttons});
        if (!messageAnswers.isEmpty())
            return messageAnswers.dequeue();
        return (buttons & QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
    }
    int runDialog(QDialog& dialog) override
    {
        dialogTitles << dialog.windowTitle();
        if (dialogHandler)
            return dialogHandler(dialog);
        return qobject_cast<SaveProgressDialog*>(&dialog) ? dialog.exec() : int(QDialog::Rejected);
    }
    std::unique_ptr<CancellableWait> beginCancellableWait(const QString&) override
    {
        ++waitsStarted;
        struct Wait : CancellableWait {
            bool cancel;
            explicit Wait(bool c) : cancel(c) {}
            bool cancelled() override { return cancel; }
        };
        return std::make_unique<Wait>(cancelWaits);
    }

    QStringList messageTexts() const
    {
        QStringList texts;
        for (const Message& m : messages)
            texts << m.text;
        return texts;
    }
};
