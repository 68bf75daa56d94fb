#include "app/tiff_messages.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include "app/user_interaction.h"
#include "raster/tiff_file.h"
#include "ui/window_texts.h"

void InstallTiffMessageHandler(QObject* context, UserInteraction& interaction)
{
    QPointer<QObject> guard(context);
    SetTiffMessageHandler([guard, &interaction](const TiffMessage& message) {
        // Only the copied texts cross to the window's thread. A message that arrives
        // after the window has gone is dropped.
        // The module is often the file's path; the title is worded here, at the window's edge.
        const QString module = ShownPath(message.module);
        const QString title = message.isError ? QCoreApplication::translate("TiffMessages", "%1 Error").arg(module)
                                              : QCoreApplication::translate("TiffMessages", "%1 Warning").arg(module);
        const QString text = QString::fromStdString(message.text);
        const QMessageBox::Icon icon = message.isError ? QMessageBox::Warning : QMessageBox::Information;
        // Posted to the application object, which outlives the window; whether the window
        // is still there is checked on its own thread, where it could go.
        QCoreApplication* application = QCoreApplication::instance();
        if (!application || guard.isNull())
            return;
        QMetaObject::invokeMethod(
            application,
            [guard, &interaction, title, text, icon] {
                if (!guard.isNull())
                    interaction.message(text, title, icon, QMessageBox::Ok);
            },
            Qt::QueuedConnection);
    });
}

void RemoveTiffMessageHandler() { SetTiffMessageHandler({}); }
