// The Options of Save Image File: the JPEG quality (of a JPEG file, or of a
// JPEG-compressed TIFF), the TIFF compression, strips or tiles, and overviews (offered
// in tiles only). The choices are kept in the settings ([save] group) and hold for
// every later save until changed; the defaults write the files of before. Window thread.
#pragma once

#include <QDialog>

#include "raster/write_options.h"

class QCheckBox;
class QComboBox;
class QSpinBox;

/// The options kept in the settings; the defaults where none are kept or a value is
/// not one the options take.
WriteOptions LoadSaveOptions();
/// Keeps `options` in the settings for the next saves.
void StoreSaveOptions(const WriteOptions& options);

class SaveOptionsDialog : public QDialog {
    Q_OBJECT
public:
    explicit SaveOptionsDialog(const WriteOptions& options, QWidget* parent = nullptr);

    /// The options as the controls stand.
    WriteOptions options() const;

    QSpinBox* qualityBox() const { return m_quality; }
    QComboBox* compressionList() const { return m_compression; }
    QComboBox* layoutList() const { return m_layout; }
    QCheckBox* overviewsBox() const { return m_overviews; }

private:
    void updateEnabled();

    QSpinBox* m_quality;
    QComboBox* m_compression;
    QComboBox* m_layout;
    QCheckBox* m_overviews;
};
