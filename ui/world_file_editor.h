// The World File Editor and its Set World File Scale Factor dialog. The editor shows
// the six values of a world file (pixel sizes, the two rotation terms, the ground
// position of the upper-left pixel), fills them from any world file (Import World
// Files), multiplies them by a scale factor, and on OK asks "Save World File" and
// writes the six values to its save target through the core's world-file writer,
// which refuses values that place no image, with the ".prj" of the coordinate system in
// the unit the scale factor took the values to. Opened by the World File Editor command and at the end of Geo-reference
// by User Points; the caller applies the values after OK. Window thread.
//
// Values are held at full precision: a field shows its value with four decimals at
// least and every further digit it has (up to ten, as the world file holds it), and
// only text the user types into a field replaces the value held (Y Resolution by its
// magnitude), so the values filled in by the program or imported reach the world file
// with every digit they had.
#pragma once

#include <QDialog>

#include <array>
#include <string>

class QLineEdit;
class QPushButton;
class DialogPrompts;

/// The edits of the World File Editor, in the order of the world file's lines.
enum class WorldFileField { XResolution = 0, Translation, Rotation, YResolution, XCoordinate, YCoordinate };

class SetScaleFactorDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr double kMeterToUsFeet = 3.2808333333;
    static constexpr double kUsFeetToMeter = 0.3048006096;

    explicit SetScaleFactorDialog(double factor, QWidget* parent = nullptr);

    /// The factor after OK: the edit's text read by the leading-number rule.
    double factor() const { return m_factor; }
    QLineEdit* factorEdit() const { return m_edit; }
    QPushButton* meterToFeetButton() const { return m_meterToFeet; }
    QPushButton* feetToMeterButton() const { return m_feetToMeter; }

public slots:
    void accept() override;

private:
    void preset(double factor);

    double m_factor;
    QLineEdit* m_edit = nullptr;
    QPushButton* m_meterToFeet = nullptr;
    QPushButton* m_feetToMeter = nullptr;
};

class WorldFileEditor : public QDialog {
    Q_OBJECT
public:
    /// `values` in world-file order (line 4 is shown and held by its magnitude);
    /// `saveTarget` is the world file OK writes, empty when none can be named.
    WorldFileEditor(DialogPrompts& interaction, const std::array<double, 6>& values, const std::string& saveTarget,
                    QWidget* parent = nullptr);

    /// The values held, in world-file order.
    const std::array<double, 6>& values() const { return m_values; }
    /// The coordinate system of the image (GeoReference::crs); when known, OK also
    /// writes its ".prj" beside the world file.
    void setCoordinateSystem(const std::string& crs) { m_crs = crs; }
    /// The coordinate system of the values held: the image's, in the unit the scale
    /// factors applied have taken the values to.
    const std::string& coordinateSystem() const { return m_crs; }
    double scaleFactor() const { return m_factor; }
    QLineEdit* field(WorldFileField which) const { return m_edits[static_cast<size_t>(which)]; }
    QPushButton* scaleButton() const { return m_scale; }
    QPushButton* importButton() const { return m_import; }
    QPushButton* okButton() const { return m_ok; }

public slots:
    /// OK: asks "Save World File"; No cancels the editor, Yes writes the world file and
    /// ends with OK, or shows "Unable to Create World File" and stays open.
    void accept() override;

private:
    void showValues();
    void fieldTyped(size_t index, const QString& text);
    void importWorldFile();
    void changeScaleFactor();

    DialogPrompts& m_interaction;
    std::array<double, 6> m_values;
    std::string m_saveTarget;
    std::string m_crs;
    double m_factor = 1.0;
    std::array<QLineEdit*, 6> m_edits{};
    QPushButton* m_scale = nullptr;
    QPushButton* m_import = nullptr;
    QPushButton* m_ok = nullptr;
};
