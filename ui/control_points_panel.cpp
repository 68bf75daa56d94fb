/*
 * Builds the panel that pairs image pixels with ground positions, fits a transformation to the
 * pairs and writes the result as a geo-reference for the image. The point list and the fit are
 * shared with the table model, which reads both by reference. Changes to the points end in
 * refit(), which recomputes the fit and then brings the table, texts, buttons and marks into line
 * with it. As refit() also rewrites the message line, a text meant to stay must be shown after it.
 * Changing the coordinate system does not convert ground values already entered.
 */
#include "ui/control_points_panel.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QItemSelectionModel>
#include <QTableView>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

#include "base/c_format.h"
#include "base/file.h"
#include "geo/control_point_georef.h"
#include "geo/crs.h"
#include "geo/go_to_position.h"
#include "geo/projection.h"
#include "geo/world_file.h"
#include "raster/image_format.h"
#include "ui/buddy_label.h"
#include "ui/dialog_prompts.h"
#include "ui/window_texts.h"

namespace {

// The values are the item positions in the entry form list and are compared with its
// currentIndex(), so they must follow the order in which the constructor adds the items.
enum class EntryForm { Ground = 0, Geographic = 1 };

// Twelve significant digits with a decimal point whatever the user's locale, which is the form
// ReadNumber takes back: 1234.56789012345 becomes "1234.56789012".
QString PixelText(double value) { return QString::number(value, 'g', 12); }

// Takes numbers in the C locale: "12.5" is read, while "12,5" and an empty field are refused.
// `value` is overwritten even when the result is false, so callers must not count on its former
// content.
bool ReadNumber(const QLineEdit* edit, double& value)
{
    bool ok = false;
    value = edit->text().trimmed().toDouble(&ok);
    return ok && std::isfinite(value);
}

}  // namespace

// Widgets and layouts come first, the connections after them, and last the two calls that fill in
// the texts and button states. `chooseSave` may be empty; choosePointsToSave() then does nothing.
ControlPointsPanel::ControlPointsPanel(DialogPrompts& prompts, SaveChooser chooseSave, QWidget* parent)
    : QWidget(parent), m_prompts(prompts), m_chooseSave(std::move(chooseSave))
{
    setObjectName(QStringLiteral("controlPointsPanel"));

    // The next point: where it is on the image, and where on the ground.
    m_column = new QLineEdit(this);
    m_row = new QLineEdit(this);
    m_entryForm = new QComboBox(this);
    m_entryForm->addItem(tr("Ground X/Y"));
    m_entryForm->addItem(tr("Latitude/Longitude"));
    m_first = new QLineEdit(this);
    m_second = new QLineEdit(this);
    m_add = new QPushButton(tr("&Add Point"), this);
    auto* pointForm = new QFormLayout;
    pointForm->addRow(BuddyLabel(tr("C&olumn:"), m_column, this), m_column);
    pointForm->addRow(BuddyLabel(tr("Ro&w:"), m_row, this), m_row);
    pointForm->addRow(BuddyLabel(tr("&Enter as:"), m_entryForm, this), m_entryForm);
    // These two labels are kept as members because entryFormChosen() changes their text when the
    // entry form changes.
    m_firstLabel = BuddyLabel(tr("Ground &X:"), m_first, this);
    m_secondLabel = BuddyLabel(tr("Ground &Y:"), m_second, this);
    pointForm->addRow(m_firstLabel, m_first);
    pointForm->addRow(m_secondLabel, m_second);

    // The model keeps references to m_points and m_fit, so the panel assigns to these members in
    // place and never swaps them for other objects. A cell edit comes back through pointEdited(),
    // and typed text that is no number ends in the message line.
    m_model = new ControlPointTableModel(
        m_points, m_fit, [this](int row, const ControlPoint& point) { pointEdited(row, point); },
        [this](const QString& text) { showMessage(tr("\"%1\" is not a number.").arg(text)); }, this);
    m_table = new QTableView(this);
    m_table->setModel(m_model);
    m_table->setAccessibleName(tr("Control points"));
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->verticalHeader()->setVisible(false);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Column widths are measured from a limited number of rows, so that a long list does not have
    // every cell measured at each resize.
    m_table->horizontalHeader()->setResizeContentsPrecision(100);
    // Tab leaves the table for the next control instead of stepping through its cells, which would
    // hold keyboard users in a long list.
    m_table->setTabKeyNavigation(false);
    m_delete = new QPushButton(tr("&Delete Point"), this);
    auto* deleteKey = new QAction(m_table);
    deleteKey->setShortcut(QKeySequence::Delete);
    // The shortcut works only while the table itself has the focus. With a wider context, Delete
    // pressed in one of the text fields could remove a point instead of a character.
    deleteKey->setShortcutContext(Qt::WidgetShortcut);
    m_table->addAction(deleteKey);
    connect(deleteKey, &QAction::triggered, this, &ControlPointsPanel::deleteCurrentPoint);

    m_transform = new QComboBox(this);
    // Each item carries its ControlTransform as data, which transform() reads back, so the order
    // of the items is free. The point counts come from MinimumControlPoints() and stay in step
    // with the fit's own rule.
    m_transform->addItem(tr("Shift and Scale (%1+ points)").arg(MinimumControlPoints(ControlTransform::kShiftScale)),
                         static_cast<int>(ControlTransform::kShiftScale));
    m_transform->addItem(tr("Similarity (%1+ points)").arg(MinimumControlPoints(ControlTransform::kSimilarity)),
                         static_cast<int>(ControlTransform::kSimilarity));
    m_transform->addItem(tr("Affine (%1+ points)").arg(MinimumControlPoints(ControlTransform::kAffine)),
                         static_cast<int>(ControlTransform::kAffine));
    m_crsEdit = new QLineEdit(this);
    m_crsEdit->setPlaceholderText(tr("EPSG code"));
    m_prj = new QPushButton(tr("From .&prj File..."), this);
    m_crsName = new QLabel(this);
    m_crsName->setWordWrap(true);
    auto* crsRow = new QHBoxLayout;
    crsRow->addWidget(m_crsEdit, 1);
    crsRow->addWidget(m_prj);
    auto* fitForm = new QFormLayout;
    fitForm->addRow(BuddyLabel(tr("&Transformation:"), m_transform, this), m_transform);
    fitForm->addRow(BuddyLabel(tr("Coordinate &system:"), m_crsEdit, this), crsRow);
    fitForm->addRow(QString(), m_crsName);

    m_rms = new QLabel(this);
    m_rms->setObjectName(QStringLiteral("rmsLabel"));
    m_rms->setWordWrap(true);
    m_rms->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_rms->setFocusPolicy(Qt::TabFocus);
    m_rms->setAccessibleName(tr("RMS error"));
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("messageLabel"));
    m_message->setWordWrap(true);
    // A label takes no focus by default; with this, the keyboard and a screen reader can reach the
    // message.
    m_message->setFocusPolicy(Qt::TabFocus);
    m_message->setAccessibleName(tr("Message"));

    m_load = new QPushButton(tr("&Load Points..."), this);
    m_save = new QPushButton(tr("Sa&ve Points..."), this);
    m_apply = new QPushButton(tr("Appl&y"), this);
    m_apply->setToolTip(tr("Write the world file and .prj of the fit; the image is not resampled"));
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(m_load);
    fileRow->addWidget(m_save);
    fileRow->addStretch(1);
    fileRow->addWidget(m_apply);
    auto* tableRow = new QHBoxLayout;
    tableRow->addWidget(m_add);
    tableRow->addWidget(m_delete);
    tableRow->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(pointForm);
    layout->addLayout(tableRow);
    layout->addWidget(m_table, 1);
    layout->addLayout(fitForm);
    layout->addWidget(m_rms);
    layout->addWidget(m_message);
    layout->addLayout(fileRow);

    // Signals are connected once every widget exists. Adding the first item to a combo box already
    // changes its current index, and an earlier connection would have run refit() before the
    // labels and buttons it writes to were created.
    connect(m_entryForm, &QComboBox::currentIndexChanged, this, &ControlPointsPanel::entryFormChosen);
    connect(m_add, &QPushButton::clicked, this, &ControlPointsPanel::addPoint);
    // Return in the first field moves on to the second, and Return there adds the point, so a
    // point placed by a click can be finished from the keyboard.
    connect(m_first, &QLineEdit::returnPressed, m_second, qOverload<>(&QWidget::setFocus));
    connect(m_second, &QLineEdit::returnPressed, this, &ControlPointsPanel::addPoint);
    connect(m_delete, &QPushButton::clicked, this, &ControlPointsPanel::deleteCurrentPoint);
    // The selection model belongs to the view and is replaced by setModel(), so this connection
    // has to follow that call.
    connect(m_table->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { m_delete->setEnabled(currentRow() >= 0); });
    connect(m_transform, &QComboBox::currentIndexChanged, this, &ControlPointsPanel::refit);
    connect(m_crsEdit, &QLineEdit::editingFinished, this, &ControlPointsPanel::crsTyped);
    connect(m_prj, &QPushButton::clicked, this, &ControlPointsPanel::choosePrjFile);
    connect(m_load, &QPushButton::clicked, this, &ControlPointsPanel::choosePointsToLoad);
    connect(m_save, &QPushButton::clicked, this, &ControlPointsPanel::choosePointsToSave);
    connect(m_apply, &QPushButton::clicked, this, &ControlPointsPanel::apply);

    // With no system and no points, these calls set the first texts: the note on the missing
    // coordinate system, "no fit yet" and the hint to click the image. They also disable Apply,
    // Save and Delete.
    setCoordinateSystem({});
    refit();
}

ControlTransform ControlPointsPanel::transform() const
{
    return static_cast<ControlTransform>(m_transform->currentData().toInt());
}

// The image's coordinate system replaces the one chosen before, and an empty `crs` clears it. The
// path is stored before clearPoints() because the refit in there reads it to decide on the Apply
// button.
void ControlPointsPanel::setImage(const std::string& imagePath, const std::string& crs)
{
    m_imagePath = imagePath;
    setCoordinateSystem(crs);
    clearPoints();
}

// The index in m_moving would point into the emptied list, so a drag under way ends here too.
// Ground values typed for the next point are left in their fields.
void ControlPointsPanel::clearPoints()
{
    m_points.clear();
    m_placed = false;
    m_moving = -1;
    m_column->clear();
    m_row->clear();
    refit();
}

// Changes the labels and accessible names but not the text typed: a value already in a field is
// read by the new meaning when the point is added.
void ControlPointsPanel::entryFormChosen()
{
    const bool geographic = m_entryForm->currentIndex() == static_cast<int>(EntryForm::Geographic);
    // The visible label names the control for screen readers as well.
    const QString first = geographic ? tr("Lati&tude:") : tr("Ground &X:");
    const QString second = geographic ? tr("Lo&ngitude:") : tr("Ground &Y:");
    m_firstLabel->setText(first);
    m_secondLabel->setText(second);
    // The "&" that marks the shortcut letter is taken out, as it would otherwise become part of
    // the spoken name.
    m_first->setAccessibleName(QString(first).remove(QLatin1Char('&')));
    m_second->setAccessibleName(QString(second).remove(QLatin1Char('&')));
}

// Stores the string as given and shows what DescribeCrs() makes of it. A system without an EPSG
// code, such as one read from a .prj file, leaves the edit field empty and appears by name below
// it. Neither the points nor the fit are touched.
void ControlPointsPanel::setCoordinateSystem(const std::string& crs)
{
    m_crs = crs;
    const CrsDescription description = DescribeCrs(crs);
    m_crsEdit->setText(description.epsg > 0 ? QStringLiteral("EPSG:%1").arg(description.epsg) : QString());
    if (crs.empty())
        m_crsName->setText(tr("No coordinate system: no .prj is written and latitude/longitude cannot be entered."));
    else if (!description.known)
        m_crsName->setText(tr("Unknown coordinate system"));
    else
        m_crsName->setText(QString::fromStdString(description.name));
}

// Runs on Return and also whenever the field loses the focus, so it must do nothing when the text
// is unchanged.
void ControlPointsPanel::crsTyped()
{
    QString text = m_crsEdit->text().trimmed();
    const CrsDescription current = DescribeCrs(m_crs);
    const QString shown = current.epsg > 0 ? QStringLiteral("EPSG:%1").arg(current.epsg) : QString();
    // A system without an EPSG code is shown as an empty field. Without this test, just tabbing
    // through that field would reach the empty case below and discard the system.
    if (text == shown)
        return;
    if (text.isEmpty()) {
        setCoordinateSystem({});
        return;
    }
    bool number = false;
    text.toInt(&number);
    // A bare number is taken as an EPSG code: "32617" becomes "EPSG:32617" before it is parsed.
    if (number)
        text.prepend(QStringLiteral("EPSG:"));
    int32_t code = 0;
    if (!ParseEpsgCode(text.toStdString(), code) || !DescribeCrs(text.toStdString()).known) {
        showMessage(tr("%1 is not a coordinate system that is known. Type an EPSG code such as EPSG:32617.")
                        .arg(m_crsEdit->text().trimmed()));
        // The field goes back to the system still in force, after the message has quoted what was
        // typed. The next loss of focus then finds the text unchanged and does not complain again.
        m_crsEdit->setText(shown);
        return;
    }
    // The string is rebuilt from the parsed code, so m_crs has one spelling however the code was
    // typed.
    setCoordinateSystem(QStringLiteral("EPSG:%1").arg(code).toStdString());
    // The fit does not depend on the coordinate system; the refit here replaces a message left
    // from an earlier entry.
    refit();
}

// A cancelled chooser or a file without a known system leaves the present system in force.
void ControlPointsPanel::choosePrjFile()
{
    const QString chosen =
        m_prompts.openFileName(WindowText(WindowTexts::kOpenTitle),
                               tr("Projection Files (*.prj)") + QStringLiteral(";;") + tr("All Files (*)"));
    if (chosen.isEmpty())
        return;
    // The ".prj" beside a file of that name is the file itself.
    GeoReference read;
    if (!LookUpPrjFile(QDir::fromNativeSeparators(chosen).toStdString(), read) || !DescribeCrs(read.crs).known) {
        m_prompts.message(tr("%1 holds no coordinate system that is known.").arg(ShownPath(chosen)),
                          WindowText(WindowTexts::kApplicationTitle), QMessageBox::Warning);
        return;
    }
    setCoordinateSystem(read.crs);
    refit();
}

void ControlPointsPanel::showMessage(const QString& text) { m_message->setText(text); }

// Checks the pixel, then the ground position, and returns with a message at the first problem.
// Until everything is valid the point exists only in a local variable, so a refused entry changes
// neither the list nor the fields.
void ControlPointsPanel::addPoint()
{
    ControlPoint point;
    if (!ReadNumber(m_column, point.column) || !ReadNumber(m_row, point.row)) {
        showMessage(tr("Click the image where the point is, or type its column and row."));
        return;
    }
    double first = 0.0;
    double second = 0.0;
    if (m_entryForm->currentIndex() == static_cast<int>(EntryForm::Geographic)) {
        std::string error;
        // Both fields are joined into one "latitude, longitude" text, so they are read by the same
        // parser as a position typed as a whole.
        const std::string text =
            (m_first->text().trimmed() + QStringLiteral(", ") + m_second->text().trimmed()).toStdString();
        if (!ParseGeographicPosition(text, first, second, &error)) {
            showMessage(tr("The latitude and longitude cannot be read: %1").arg(QString::fromStdString(error)));
            return;
        }
        if (m_crs.empty()) {
            showMessage(tr("Choose the coordinate system first: latitude and longitude are converted through it."));
            return;
        }
        const UtmProjectionHandle projection = CreateCrsProjection(m_crs);
        // The parser gives latitude first, while the projection takes longitude first, hence
        // `second` before `first`. Swapping them would put the point in the wrong place.
        if (!GeographicToProjected(projection.get(), second, first, point.groundX, point.groundY)) {
            showMessage(tr("The latitude and longitude cannot be converted to the coordinate system chosen."));
            return;
        }
    } else {
        if (!ReadNumber(m_first, point.groundX) || !ReadNumber(m_second, point.groundY)) {
            showMessage(tr("Type the ground X and Y of the point as numbers."));
            return;
        }
    }
    m_points.push_back(point);
    // The placed position is dropped before refit() signals new marks; otherwise the point would
    // be marked twice, once from the list and once as the next point.
    m_placed = false;
    m_column->clear();
    m_row->clear();
    m_first->clear();
    m_second->clear();
    refit();
    // The new row can be made current only after refit(), because the model does not count it
    // until it has been refreshed.
    setCurrentRow(static_cast<int>(m_points.size()) - 1);
}

void ControlPointsPanel::deleteCurrentPoint()
{
    const int row = currentRow();
    if (row < 0 || row >= static_cast<int>(m_points.size()))
        return;
    m_points.erase(m_points.begin() + row);
    refit();
    // The point that followed takes over the row, or the new last point when the last was deleted:
    // with row 2 of three points gone, min(2, 1) selects row 1.
    if (!m_points.empty())
        setCurrentRow(std::min(row, static_cast<int>(m_points.size()) - 1));
}

// The model hands over a whole point, which replaces the old one. The number of rows stays the
// same, so the refresh only updates values and the current cell is kept.
void ControlPointsPanel::pointEdited(int row, const ControlPoint& point)
{
    if (row < 0 || row >= static_cast<int>(m_points.size()))
        return;
    m_points[static_cast<size_t>(row)] = point;
    refit();
}

int ControlPointsPanel::currentRow() const
{
    const QModelIndex current = m_table->currentIndex();
    return current.isValid() ? current.row() : -1;
}

// A row outside the model is ignored, so callers may pass the -1 that comes from an empty list.
void ControlPointsPanel::setCurrentRow(int row)
{
    if (row >= 0 && row < m_model->rowCount())
        m_table->setCurrentIndex(m_model->index(row, 0));
}

// Safe order matters here: the fit is renewed before the model is refreshed, since the cells are
// read from it, and the signal comes last, when points, fit and widgets agree.
void ControlPointsPanel::refit()
{
    m_fit = FitControlPoints(m_points, transform());
    // A reset (another number of points) loses the current row: it is kept where it was.
    const int current = currentRow();
    // The current row is read before this call, as a reset clears it. It is set again afterwards,
    // when the model knows the new number of rows.
    m_model->refresh();
    if (current >= 0 && currentRow() < 0)
        setCurrentRow(std::min(current, static_cast<int>(m_points.size()) - 1));
    if (m_fit.status.ok()) {
        QString text =
            tr("RMS: %1 px, %2 ground").arg(ResidualPixelsText(m_fit.rmsPixels), ResidualGroundText(m_fit.rmsGround));
        // The leave-one-out figures are added only when at least one point has such a residual.
        if (m_fit.leaveOneOutPoints > 0)
            text += tr("; leave-one-out: %1 px, %2 ground")
                        .arg(ResidualPixelsText(m_fit.leaveOneOutRmsPixels),
                             ResidualGroundText(m_fit.leaveOneOutRmsGround));
        m_rms->setText(text);
        // A successful fit empties the message line, which is why apply() shows its own message
        // without a refit after it.
        m_message->clear();
    } else {
        m_rms->setText(tr("RMS: no fit yet"));
        m_message->setText(m_points.empty() ? tr("Click the image to place a point, then type where it is.")
                                            : QString::fromStdString(m_fit.status.message()));
    }
    // Apply needs both a fit and an image, whereas Save needs just one point, so an unfinished
    // list can be kept.
    m_apply->setEnabled(m_fit.status.ok() && !m_imagePath.empty());
    m_save->setEnabled(!m_points.empty());
    // A model reset clears the current row without a signal from the selection model, so the
    // button is set here as well as in the currentChanged connection.
    m_delete->setEnabled(currentRow() >= 0);
    emit marksChanged();
}

// `pickRadius` is measured in image pixels, like the positions. A mark picked up becomes the
// current row and leaves a position placed earlier as it was.
void ControlPointsPanel::toolPressed(ImagePosition position, double pickRadius)
{
    // The nearest mark within reach is picked up; a press anywhere else places the next point.
    m_moving = -1;
    double nearest = pickRadius;
    for (size_t i = 0; i < m_points.size(); ++i) {
        const double distance = std::hypot(m_points[i].column - position.column, m_points[i].row - position.row);
        // The limit shrinks to each closer mark found. With a radius of 5 and marks at 4, 3 and
        // 4.5, the second is taken; of two marks equally near, the later in the list wins.
        if (distance <= nearest) {
            nearest = distance;
            m_moving = static_cast<int>(i);
        }
    }
    if (m_moving >= 0) {
        setCurrentRow(m_moving);
        return;
    }
    m_placed = true;
    m_column->setText(PixelText(position.column));
    m_row->setText(PixelText(position.row));
    // The focus goes to the first ground field with its text selected, so typing replaces a value
    // left there.
    m_first->setFocus(Qt::OtherFocusReason);
    m_first->selectAll();
    emit marksChanged();
}

// Does nothing unless toolPressed() picked up a mark, so dragging after a press elsewhere moves no
// point.
void ControlPointsPanel::toolDragged(ImagePosition position)
{
    if (m_moving < 0 || m_moving >= static_cast<int>(m_points.size()))
        return;
    ControlPoint& point = m_points[static_cast<size_t>(m_moving)];
    // A drag event at the same position is dropped, which spares a refit and a redraw; a plain
    // click on a mark thus need not change its point.
    if (point.column == position.column && point.row == position.row)
        return;
    point.column = position.column;
    point.row = position.row;
    refit();
}

void ControlPointsPanel::toolReleased(ImagePosition position)
{
    // The release position is applied before the drag ends, as it may differ from that of the last
    // drag event.
    toolDragged(position);
    m_moving = -1;
}

// Ends a drag but does not undo it: the point stays where it was last moved. Column and row are
// cleared only if a position was placed by a click, so typed values survive.
void ControlPointsPanel::toolEscaped()
{
    m_moving = -1;
    if (!m_placed)
        return;
    m_placed = false;
    m_column->clear();
    m_row->clear();
    emit marksChanged();
}

// Marks are numbered from 1 in list order, as opposed to the indexes from 0 used in m_moving. The
// last flag is set for points the fit does not use.
ViewMarks ControlPointsPanel::toolMarks() const
{
    ViewMarks marks;
    for (size_t i = 0; i < m_points.size(); ++i)
        marks.marks.push_back({{m_points[i].column, m_points[i].row}, QString::number(i + 1), !m_points[i].enabled});
    ImagePosition placed;
    // The position is read from the fields, so a correction typed after the click counts. It bears
    // the number the point will get: with three points in the list it is 4. Unreadable text gives
    // no mark.
    if (m_placed && ReadNumber(m_column, placed.column) && ReadNumber(m_row, placed.row))
        marks.marks.push_back({placed, QString::number(m_points.size() + 1), false});
    return marks;
}

// The points are replaced only after the list has been read, so a failure keeps the present ones.
// A list that names no coordinate system leaves the chosen one in place.
bool ControlPointsPanel::loadPoints(const QString& path)
{
    const ControlPointList list = ReadControlPointList(QDir::fromNativeSeparators(path).toStdString());
    if (!list.status.ok()) {
        m_prompts.message(tr("The point list could not be read: %1").arg(QString::fromStdString(list.status.message())),
                          WindowText(WindowTexts::kApplicationTitle), QMessageBox::Warning);
        return false;
    }
    if (!list.crs.empty())
        setCoordinateSystem(list.crs);
    m_points = list.points;
    m_placed = false;
    // An index from a drag in the old list could point at a different point in the new one.
    m_moving = -1;
    refit();
    return true;
}

// The list can be written without a fit; the fit is then passed as null. A system for which no WKT
// is available is written as the string held in m_crs.
bool ControlPointsPanel::savePoints(const QString& path, ControlPointListForm form)
{
    // The "#CRS:" line holds WKT, as the programs that read the list expect.
    std::string crs;
    if (!m_crs.empty()) {
        const CrsDescription description = DescribeCrs(m_crs);
        crs = description.esriWkt.empty() ? m_crs : description.esriWkt;
    }
    const std::string text = ControlPointListText(m_points, form, crs, m_fit.status.ok() ? &m_fit : nullptr);
    Status status;
    if (!WriteFileReplacing(QDir::fromNativeSeparators(path).toStdString(), text, &status)) {
        m_prompts.message(tr("The point list could not be written: %1").arg(QString::fromStdString(status.message())),
                          WindowText(WindowTexts::kApplicationTitle), QMessageBox::Warning);
        return false;
    }
    return true;
}

void ControlPointsPanel::choosePointsToLoad()
{
    const QString chosen =
        m_prompts.openFileName(WindowText(WindowTexts::kOpenTitle),
                               tr("Point Lists (*.points *.csv *.txt)") + QStringLiteral(";;") + tr("All Files (*)"));
    // The result is not needed here, since loadPoints() has already told the user of a failure.
    if (!chosen.isEmpty())
        loadPoints(chosen);
}

void ControlPointsPanel::choosePointsToSave()
{
    if (!m_chooseSave)
        return;
    const QString pointList = tr("Georeferencer Point List (*.points)");
    const QString csv = tr("CSV File (*.csv)");
    // Proposes the point list filter; the chooser overwrites this with the filter the user picked.
    QString selected = pointList;
    QString chosen =
        m_chooseSave(WindowText(WindowTexts::kSaveAsTitle), pointList + QStringLiteral(";;") + csv, selected);
    if (chosen.isEmpty())
        return;
    // Either the filter or the file name can ask for CSV: "survey.csv" is written as CSV even
    // under the point list filter.
    const bool asCsv = selected == csv || chosen.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive);
    // A suffix is added only when the name has none: "survey" becomes "survey.csv" or
    // "survey.points", while "survey.txt" is kept.
    if (QFileInfo(chosen).suffix().isEmpty())
        chosen += asCsv ? QStringLiteral(".csv") : QStringLiteral(".points");
    savePoints(chosen, asCsv ? ControlPointListForm::kCsv : ControlPointListForm::kGeoreferencer);
}

// Repeats the conditions of the Apply button, because this is a public slot that can be called
// without it.
void ControlPointsPanel::apply()
{
    if (m_imagePath.empty() || !m_fit.status.ok())
        return;
    const QString title = WindowText(WindowTexts::kApplicationTitle);
    // A world file there already is replaced only when the user says so, as the World
    // File Editor asks.
    const std::string worldFile = WorldFileName(m_imagePath, ClassifyImageFile(m_imagePath));
    // The question comes up only when there is a file to replace; any answer but Yes returns
    // before anything is written.
    if (!worldFile.empty() && QFileInfo::exists(QString::fromStdString(worldFile)) &&
        m_prompts.message(WindowText(WindowTexts::kSaveWorldFile), title, QMessageBox::Question,
                          QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    // The request carries the points and the transformation, not m_fit, so the core works from the
    // same input that refit() used.
    ControlPointGeoReferenceRequest request;
    request.imagePath = m_imagePath;
    request.points = m_points;
    request.transform = transform();
    request.crs = m_crs;
    const ControlPointGeoReferenceResult result = GeoReferenceByControlPoints(request);
    if (!result.status.ok()) {
        // Values that place no image are named; a file that cannot be created gets the
        // usual message.
        m_prompts.message(result.status.isInvalidArgument() || result.status.isNotSupported()
                              ? QString::fromStdString(result.status.message())
                              : WindowText(WindowTexts::kUnableToCreateWorldFile),
                          title, QMessageBox::Warning);
        return;
    }
    // Reports the path returned by the write, and listeners then receive the geo-reference as
    // written.
    showMessage(tr("World file written: %1").arg(ShownPath(result.written.worldFilePath)));
    emit geoReferenceWritten(result.written);
}
