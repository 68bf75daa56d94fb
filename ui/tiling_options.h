// The tiling options both image-set processors offer: the layout ("CAD Format" or
// "Tractlog Format" in a group box), the maximum-dimension list and the output-format
// list, with the rules that tie them together (the layout refills the list and keeps
// its index; Tractlog forces and locks BMP), and the output choices beyond the format:
// the quality of JPEG tiles (offered only for JPEG) and levels averaged instead of
// sampled. Window thread only.
#pragma once

#include <QWidget>

#include "imageset/tile_grid.h"
#include "imageset/tile_worker.h"

class QCheckBox;
class QComboBox;
class QRadioButton;
class QSpinBox;

class TilingOptions : public QWidget {
    Q_OBJECT
public:
    /// `labelsEndInColon`: the batch dialog's labels end in ":", the Add Image dialog's do not.
    explicit TilingOptions(bool labelsEndInColon, QWidget* parent = nullptr);

    TileLayout layout() const;
    int32_t maxDimension() const;
    TileFormat format() const;
    /// The JPEG quality (75 unless the user chose another) and the averaging choice.
    TileOutputOptions output() const;
    /// Locks or unlocks every control (a run locks them); unlocking keeps BMP locked
    /// under the Tractlog layout.
    void setLocked(bool locked);

    QRadioButton* cadButton() const { return m_cad; }
    QRadioButton* tractlogButton() const { return m_tractlog; }
    QComboBox* maxDimensionList() const { return m_maxDimension; }
    QComboBox* formatList() const { return m_format; }
    QSpinBox* qualityBox() const { return m_quality; }
    QCheckBox* averageLevelsBox() const { return m_averageLevels; }

signals:
    /// The layout or the maximum dimension changed.
    void changed();

private:
    void fillMaxDimensionList();
    void applyLayout();

    QRadioButton* m_cad;
    QRadioButton* m_tractlog;
    QComboBox* m_maxDimension;
    QComboBox* m_format;
    QSpinBox* m_quality;
    QCheckBox* m_averageLevels;
    bool m_locked = false;
};
