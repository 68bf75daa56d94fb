// The window's questions answered for a benchmark: choosers cancel, dialogs are
// rejected, waits never cancel, and each message is printed with the figures.
#pragma once

#include <cstdio>
#include <memory>

#include "app/user_interaction.h"

class PrintingInteraction : public UserInteraction {
public:
    QString openFileName(const QString&, const QString&) override { return {}; }
    QString saveFileName(const QString&, const QString&, const QString&, QString&) override { return {}; }
    QMessageBox::StandardButton message(const QString& text, const QString&, QMessageBox::Icon,
                                        QMessageBox::StandardButtons) override
    {
        std::printf("  (message: %s)\n", qPrintable(text));
        return QMessageBox::Ok;
    }
    int runDialog(QDialog&) override { return 0; }
    std::unique_ptr<CancellableWait> beginCancellableWait(const QString&) override
    {
        struct NeverCancelled : CancellableWait {
            bool cancelled() override { return false; }
        };
        return std::make_unique<NeverCancelled>();
    }
};
