// What the window tells the user about set files: why a chosen database was refused,
// and, while a change waits for the set file's lock, that another program holds it.
#pragma once

#include <QCoreApplication>
#include <QMessageBox>

#include <string>

#include "app/user_interaction.h"
#include "base/status.h"
#include "imageset/image_set_file.h"
#include "imageset/set_file_lock.h"
#include "ui/window_texts.h"

/// Words why a chosen database file was refused or could not be read.
inline void ReportRefusedSetFile(UserInteraction& interaction, const Status& status)
{
    if (status.isNotSupported()) {
        // Nothing is adopted, so there is nothing to decide: OK only.
        interaction.message(WindowText(kNotAnImageSetFileMessage), WindowText(WindowTexts::kApplicationTitle),
                            QMessageBox::Critical);
    } else if (!status.ok()) {
        interaction.message(QCoreApplication::translate("TIFFDoc", "The image database could not be read: %1")
                                .arg(QString::fromStdString(status.message())),
                            WindowText(WindowTexts::kApplicationTitle), QMessageBox::Warning);
    }
}

// Tells the user, before the window waits, that another program holds the set file,
// and once per run that its file system cannot lock.
class SetFileLockNotices : public SetFileLockListener {
public:
    SetFileLockNotices(UserInteraction& interaction, const std::string& setPath)
        : m_interaction(interaction), m_setPath(setPath)
    {}
    void waitingForSetFile(const std::string&) override
    {
        m_interaction.message(
            QCoreApplication::translate("TIFFDoc", "waiting for another program to finish with the image set file %1")
                .arg(ShownPath(m_setPath)),
            WindowText(WindowTexts::kApplicationTitle), QMessageBox::Information);
    }
    void setFileNotLocked(const std::string&) override
    {
        m_interaction.message(QCoreApplication::translate("TIFFDoc",
                                                          "The image set file %1 cannot be locked against other "
                                                          "programs; it is changed without the lock.")
                                  .arg(ShownPath(m_setPath)),
                              WindowText(WindowTexts::kApplicationTitle), QMessageBox::Warning);
    }

private:
    UserInteraction& m_interaction;
    const std::string& m_setPath;
};
