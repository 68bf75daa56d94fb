/*
 * Keeps a single number, m_brightness, in step with two controls. sliderMoved() derives it from
 * the position and rewrites the edit, while editTyped() parses the text and moves the slider with
 * its signals blocked. The two directions must not trigger each other, or a typed value outside
 * the slider's range would be lost.
 */
#include "ui/brightness_dialog.h"

#include <algorithm>

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include "base/c_format.h"
#include "ui/window_texts.h"

BrightnessDialog::BrightnessDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(WindowText(WindowTexts::kImageBrightness));

    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setObjectName(QStringLiteral("brightnessSlider"));
    m_slider->setRange(0, 200);
    m_slider->setValue(100);
    m_slider->setTickPosition(QSlider::TicksBothSides);
    m_slider->setTickInterval(25);
    m_slider->setPageStep(25);
    m_slider->setMinimumWidth(190);

    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("brightnessEdit"));
    m_edit->setAlignment(Qt::AlignCenter);
    m_edit->setFixedWidth(60);

    auto* scale = new QGridLayout;
    auto* darker = new QLabel(tr("Darker"), this);
    auto* lighter = new QLabel(tr("Lighter"), this);
    auto* minimum = new QLabel(tr("-100"), this);
    auto* middle = new QLabel(tr("0"), this);
    auto* maximum = new QLabel(tr("+100"), this);
    middle->setAlignment(Qt::AlignCenter);
    maximum->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    scale->addWidget(darker, 0, 0, Qt::AlignLeft);
    scale->addWidget(lighter, 0, 2, Qt::AlignRight);
    scale->addWidget(minimum, 1, 0);
    scale->addWidget(middle, 1, 1);
    scale->addWidget(maximum, 1, 2);
    scale->addWidget(m_slider, 2, 0, 1, 3);
    scale->addWidget(m_edit, 3, 1, Qt::AlignCenter);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(WindowText(WindowTexts::kOk));
    buttons->button(QDialogButtonBox::Cancel)->setText(WindowText(WindowTexts::kCancel));
    buttons->setCenterButtons(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(scale);
    layout->addWidget(buttons);

    connect(m_slider, &QSlider::valueChanged, this, &BrightnessDialog::sliderMoved);
    // textEdited is emitted for the user's typing only, so the setText() in sliderMoved() does not
    // come back through editTyped().
    connect(m_edit, &QLineEdit::textEdited, this, &BrightnessDialog::editTyped);

    // The slider was set to 100 before its signal was connected, so sliderMoved() has not run and
    // the first text is written here.
    m_edit->setText(QString::fromStdString(CFormat("%d", 0)));
    m_slider->setFocus();
}

void BrightnessDialog::sliderMoved(int position)
{
    // Position 125 gives 25 and the text "+25"; position 100 gives a plain "0".
    m_brightness = position - 100;
    // Positive values carry their sign so the edit reads +25, 0 or -40.
    const char* format = position > 100 ? "+%d" : "%d";
    m_edit->setText(QString::fromStdString(CFormat(format, m_brightness)));
}

void BrightnessDialog::editTyped(const QString& text)
{
    // The typed value is taken as it stands; the slider shows it within its range.
    // The edit is not rewritten while the user types into it.
    m_brightness = ParseLeadingInteger(text.toStdString());
    // Without the blocker, setValue() would run sliderMoved(), which replaces both the number and
    // the text. Typing 250 clamps the position to 200, and the brightness would drop to 100.
    const QSignalBlocker blocker(m_slider);
    // The sum is made in long long because adding 100 to a number near the top of int would
    // overflow; the clamp then makes the cast back to int exact.
    const long long position = static_cast<long long>(m_brightness) + 100;
    m_slider->setValue(static_cast<int>(std::clamp<long long>(position, 0, 200)));
}
