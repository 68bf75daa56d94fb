// The Point Coordinates dialog of Geo-reference by User Points: shows the pixel the
// user clicked and takes the ground X and Y typed for it. Cancel, Escape or the close
// box cancels. Window thread.
#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

class PointCoordinatesDialog : public QDialog {
    Q_OBJECT
public:
    /// `pointNumber` is 1 or 2; `groundX`, `groundY` the values held so far for it.
    PointCoordinatesDialog(int pointNumber, int column, int row, double groundX, double groundY,
                           QWidget* parent = nullptr);

    /// The typed values, read by the leading-number rule when the dialog was accepted.
    double groundX() const { return m_groundX; }
    double groundY() const { return m_groundY; }
    QLineEdit* xEdit() const { return m_xEdit; }
    QLineEdit* yEdit() const { return m_yEdit; }
    QPushButton* cancelButton() const { return m_cancel; }

public slots:
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    double m_groundX;
    double m_groundY;
    bool m_moved = false;
    QLineEdit* m_xEdit = nullptr;
    QLineEdit* m_yEdit = nullptr;
    QPushButton* m_cancel = nullptr;
};
