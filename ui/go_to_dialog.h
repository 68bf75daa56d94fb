// GoToDialog: Go to Coordinate. The user types a ground X and Y, or a latitude and
// longitude in decimal degrees or degrees-minutes-seconds; Go reads and places it
// through the core (LocateTypedPosition) and ends the dialog with the position when
// it lies on the image, or says inline why not (text that is no position, a
// coordinate system that is not known, a position outside the image) and stays open.
// The caller centres the view there. Window thread.
#pragma once

#include <QDialog>

#include <cstdint>

#include "geo/go_to_position.h"
#include "raster/raster_image.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class GoToDialog : public QDialog {
    Q_OBJECT
public:
    /// For the image of `width` x `height` pixels that `geo` places.
    GoToDialog(const GeoReference& geo, uint32_t width, uint32_t height, QWidget* parent = nullptr);

    /// The position found, after Go ended the dialog.
    const TypedPosition& position() const { return m_position; }

    QComboBox* formList() const { return m_form; }
    QLineEdit* positionEdit() const { return m_edit; }
    QLabel* messageLabel() const { return m_message; }
    QPushButton* goButton() const { return m_go; }

public slots:
    /// Go: ends the dialog when the position lies on the image, else says why.
    void accept() override;

private:
    void formChosen();

    GeoReference m_geo;
    uint32_t m_width;
    uint32_t m_height;
    TypedPosition m_position;
    QComboBox* m_form = nullptr;
    QLineEdit* m_edit = nullptr;
    QLabel* m_message = nullptr;
    QPushButton* m_go = nullptr;
};
