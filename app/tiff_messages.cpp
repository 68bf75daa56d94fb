#include "app/tiff_messages.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include "app/user_interaction.h"
#include "raster/tiff_file.h"

void InstallTiffMessageHandler(QObject* context, UserInteraction& interaction)
{
    QPointer<QObject> guard(context);
    SetTiffMessageHandler([guard, &interaction](const TiffMessage& message) {
        // Only the copied texts cross to the window's thread. A message that arrives
        // after the window has gone is dropped.
        const QString title = QString::fromStdString(message.title());
        const QString text = QString::fromStdString(message.text);
        const QMessageBox::Icon icon = message.isError ? QMessageBox::Warning : QMessageBox::Information;
        QObject* target = guard.data();
        if (!target)
            return;
        QMetaObject::invokeMethod(
            target, [&interaction, title, text, icon] { interaction.message(text, title, icon, QMessageBox::Ok); },
            Qt::QueuedConnection);
    });
}

void RemoveTiffMessageHandler() { SetTiffMessageHandler({}); }
