// The Image Brightness dialog: a slider from -100 to +100 (positions 0..200) and an
// edit showing the value; moving one moves the other. OK gives the value to add to
// every colour channel.
#pragma once

#include <QDialog>

class QLineEdit;
class QSlider;

class BrightnessDialog : public QDialog {
    Q_OBJECT
public:
    explicit BrightnessDialog(QWidget* parent = nullptr);

    /// The brightness value: the slider position minus 100, or the number typed into
    /// the edit (not limited to -100..100).
    int brightness() const { return m_brightness; }

    QSlider* slider() const { return m_slider; }
    QLineEdit* edit() const { return m_edit; }

private:
    void sliderMoved(int position);
    void editTyped(const QString& text);

    QSlider* m_slider = nullptr;
    QLineEdit* m_edit = nullptr;
    int m_brightness = 0;
};
