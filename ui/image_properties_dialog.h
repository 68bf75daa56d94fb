// The Image Properties dialog: a read-only summary of the current image's size in
// pixels, its pixel scale and the ground position of its upper-left corner. Window thread.
#pragma once

#include <QDialog>

#include <cstdint>

class QLabel;

class ImagePropertiesDialog : public QDialog {
    Q_OBJECT
public:
    ImagePropertiesDialog(uint32_t width, uint32_t height, double pixelSizeX, double originX, double originY,
                          QWidget* parent = nullptr);

    /// The four texts in the order width, height, pixel scale, corner.
    QStringList texts() const;

private:
    QLabel* m_width = nullptr;
    QLabel* m_height = nullptr;
    QLabel* m_scale = nullptr;
    QLabel* m_corner = nullptr;
};
