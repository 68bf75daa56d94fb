/*
 * Presents a set's image and sub-image records in two lists, two groups of read-only fields and a
 * coverage map, working on the dialog's own lists. Selecting an image fills the upper fields and
 * points the lower list at that image's run of sub-images; a click on the map takes the same route
 * through the list. The field texts are also the source for the file to open, since choose()
 * parses them back instead of reading the records. Deleting changes the working lists and keeps
 * what was removed for the caller. The list models look names up in those lists by position, so
 * they must be emptied before records go and refilled afterwards.
 */
#include "ui/image_set_view_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QVBoxLayout>

#include <optional>

#include "base/c_format.h"
#include "geo/ground_text.h"
#include "imageset/tile_deletion.h"
#include "resources/artwork.h"
#include "ui/buddy_label.h"
#include "ui/coverage_map.h"
#include "ui/window_texts.h"

namespace {

// Ground values as the set file holds them, positions to a tenth of their pixel at
// least: View Image reads the fields back, so they must keep every digit.
QString Real(double value, double pixelSize = 0.0)
{
    return QString::fromStdString(FormatGroundValue(value, {.pixelSize = pixelSize}));
}
QString Whole(int32_t value) { return QString::number(value); }
QString Text(const std::string& text) { return QString::fromStdString(text); }

// Upper labels: the image record's fields; lower labels: the sub-image record's.
const char* const kUpperLabels[] = {QT_TRANSLATE_NOOP("ImageSetViewDialog", "File Name:"),
                                    QT_TRANSLATE_NOOP("ImageSetViewDialog", "File Path:"),
                                    QT_TRANSLATE_NOOP("ImageSetViewDialog", "X:"),
                                    QT_TRANSLATE_NOOP("ImageSetViewDialog", "Y:"),
                                    QT_TRANSLATE_NOOP("ImageSetViewDialog", "Width:"),
                                    QT_TRANSLATE_NOOP("ImageSetViewDialog", "Height:"),
                                    QT_TRANSLATE_NOOP("ImageSetViewDialog", "Image Resolution: "),
                                    QT_TRANSLATE_NOOP("ImageSetViewDialog", "Zoom Levels:"),
                                    QT_TRANSLATE_NOOP("ImageSetViewDialog", "Number of Sub-Images:")};
// The order is a contract: selectSubImage() fills the fields by position, and choose() reads
// positions 0, 1, 2, 3 and 6 from either part, so these must mean the same in both tables. The
// image table is bound to selectImage() in the same way.
const char* const kLowerLabels[] = {QT_TRANSLATE_NOOP("ImageSetViewDialog", "File Name:"),
                                    QT_TRANSLATE_NOOP("ImageSetViewDialog", "File Path:"),
                                    QT_TRANSLATE_NOOP("ImageSetViewDialog", "X:"),
                                    QT_TRANSLATE_NOOP("ImageSetViewDialog", "Y:"),
                                    QT_TRANSLATE_NOOP("ImageSetViewDialog", "Width:"),
                                    QT_TRANSLATE_NOOP("ImageSetViewDialog", "Height:"),
                                    QT_TRANSLATE_NOOP("ImageSetViewDialog", "Pixel Size:"),
                                    QT_TRANSLATE_NOOP("ImageSetViewDialog", "Zoom Level:"),
                                    QT_TRANSLATE_NOOP("ImageSetViewDialog", "Base Pixel Scale:")};

// The minimum width is that of a sample number plus the field's own minimum hint, which leaves
// room for frame and margins.
QLineEdit* ReadOnlyField(QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setReadOnly(true);
    // Wide enough for the coordinates of a set (UTM northings have seven digits before
    // the point, degrees up to ten after it): a number cut off at its start reads as
    // another number.
    field->setMinimumWidth(field->fontMetrics().horizontalAdvance(QStringLiteral("-9999999.99999999")) +
                           field->minimumSizeHint().width());
    return field;
}

// Shows `text` from its start: a value longer than its field loses its last digits
// from view, never its first.
void ShowInField(QLineEdit* field, const QString& text)
{
    field->setText(text);
    field->setCursorPosition(0);
}

// A labelled field; the label is its buddy and its accessible name is the label's text.
QLineEdit* AddField(QFormLayout* form, const QString& label, QWidget* parent,
                    std::vector<std::pair<QString, QLineEdit*>>& fields)
{
    QLineEdit* field = ReadOnlyField(parent);
    form->addRow(BuddyLabel(label, field, parent), field);
    fields.emplace_back(label, field);
    return field;
}

// Compares with the translated label, as stored by AddField(), so callers must pass translated
// text too. Returns null when no label matches.
QLineEdit* FieldOf(const std::vector<std::pair<QString, QLineEdit*>>& fields, const QString& label)
{
    for (const auto& [text, field] : fields)
        if (text == label)
            return field;
    return nullptr;
}

}  // namespace

// The function receives a position in the whole record list, not a row of the view, and is called
// whenever a view asks for a name.
RecordNameModel::RecordNameModel(NameAt nameAt, QObject* parent)
    : QAbstractListModel(parent), m_nameAt(std::move(nameAt))
{}

void RecordNameModel::setRange(size_t first, size_t end)
{
    // The range may change only between these two calls: the reset makes attached views drop their
    // current row and ask for the row count again.
    beginResetModel();
    m_first = first;
    // Keeps the end from lying before the start; the unsigned subtraction in rowCount() would
    // otherwise wrap. A range of 5 to 3 becomes 5 to 5 and shows no rows.
    m_end = std::max(first, end);
    endResetModel();
}

int RecordNameModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_end - m_first);
}

QVariant RecordNameModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::AccessibleTextRole))
        return {};
    // Turns the row into a list position: with a range starting at 120, row 3 shows record 123.
    return m_nameAt(m_first + static_cast<size_t>(index.row()));
}

QString UnitText(int32_t unitCode)
{
    switch (unitCode) {
    case 0:
        return QCoreApplication::translate("ImageSetViewDialog", "US Feet");
    case 1:
        return QCoreApplication::translate("ImageSetViewDialog", "Meters");
    case 2:
        return QCoreApplication::translate("ImageSetViewDialog", "International Feet");
    // Any other code gives a visible error text, so a bad record still shows in the dialog.
    default:
        return QCoreApplication::translate("ImageSetViewDialog", "Unit Error");
    }
}

QString GroundUnitText(const ImageSetLists& lists)
{
    // Stays empty until the first record that is present. Codes 1, 1 give "Meters"; 1, 0 stop at
    // the second with "ground units", as does a set with no sub-image records at the end of the
    // loop.
    std::optional<int32_t> unit;
    for (const auto& subImage : lists.subImages) {
        if (!subImage)
            continue;
        if (unit && *unit != subImage->unitCode)
            return QCoreApplication::translate("ImageSetViewDialog", "ground units");
        unit = subImage->unitCode;
    }
    return unit ? UnitText(*unit) : QCoreApplication::translate("ImageSetViewDialog", "ground units");
}

ImageSetViewDialog::ImageSetViewDialog(const ImageSetLists& document, QWidget* parent)
    : QDialog(parent), m_lists(MakeWorkingCopy(document))
{
    setWindowTitle(tr("Image Set View"));
    setWindowIcon(ApplicationIcon());

    // An absent record gives an empty name instead of being left out, so that row and list
    // position stay equal. The functions read m_lists at each call and so follow later deletions.
    m_imageModel = new RecordNameModel(
        [this](size_t k) { return m_lists.images[k] ? Text(m_lists.images[k]->fileName) : QString(); }, this);
    m_subImageModel = new RecordNameModel(
        [this](size_t s) { return m_lists.subImages[s] ? Text(m_lists.subImages[s]->fileName) : QString(); }, this);
    // All images are listed from the start; the sub-image model keeps its empty range until an
    // image is selected.
    m_imageModel->setRange(0, m_lists.images.size());

    auto makeList = [this](RecordNameModel* model, const QString& label, QVBoxLayout* column) {
        auto* view = new QListView(this);
        view->setModel(model);
        // Lets the view assume one size for all rows instead of measuring each, which matters with
        // very long lists.
        view->setUniformItemSizes(true);
        view->setEditTriggers(QAbstractItemView::NoEditTriggers);
        column->addWidget(BuddyLabel(label, view, this));
        column->addWidget(view, 1);
        return view;
    };

    auto* upperBox = new QGroupBox(tr("Image"), this);
    auto* upperForm = new QFormLayout(upperBox);
    auto* lowerBox = new QGroupBox(tr("Sub Image"), this);
    auto* lowerForm = new QFormLayout(lowerBox);
    for (const char* label : kUpperLabels) {
        // Tests the untranslated label, so the heading lands above X in any language. The heading
        // row is not entered in m_upper, which keeps the field positions unchanged.
        if (QLatin1String(label) == QLatin1String("X:"))
            upperForm->addRow(new QLabel(tr("Image Insertion Pt:"), upperBox));
        AddField(upperForm, tr(label), upperBox, m_upper);
    }
    for (const char* label : kLowerLabels) {
        if (QLatin1String(label) == QLatin1String("X:"))
            lowerForm->addRow(new QLabel(tr("Image Insertion Pt:"), lowerBox));
        AddField(lowerForm, tr(label), lowerBox, m_lower);
    }
    // Kept apart from m_lower, so the nine positions there match the values in selectSubImage().
    // Hidden until a sub-image is shown, since an image record has no unit to display here.
    m_unit = ReadOnlyField(lowerBox);
    m_unitLabel = BuddyLabel(tr("Image Unit:"), m_unit, lowerBox);
    lowerForm->addRow(m_unitLabel, m_unit);
    m_unitLabel->hide();
    m_unit->hide();

    auto* listsColumn = new QVBoxLayout;
    m_images = makeList(m_imageModel, tr("&Images"), listsColumn);
    m_subImages = makeList(m_subImageModel, tr("&Sub Images"), listsColumn);
    auto* fieldsColumn = new QVBoxLayout;
    fieldsColumn->addWidget(upperBox);
    fieldsColumn->addWidget(lowerBox);
    m_map = new CoverageMap(this);
    // The map gets the addresses of these two members, not temporaries; deleteImage() later
    // changes both.
    m_map->setSet(&m_lists, &m_removedImages);
    m_map->setGroundUnit(GroundUnitText(m_lists));

    m_nameLine = new QLabel(this);
    m_view = new QPushButton(tr("View Image"), this);
    m_delete = new QPushButton(tr("&Delete Image"), this);
    // Enabled by selectImage() and disabled again by deleteImage(), as is the map button below:
    // both need a selected image.
    m_delete->setEnabled(false);
    m_showOnMap = new QPushButton(tr("Show on &Map"), this);
    m_showOnMap->setToolTip(tr("Close the view and show the selected image on the map of the set"));
    m_showOnMap->setEnabled(false);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(WindowText(WindowTexts::kOk));
    buttons->button(QDialogButtonBox::Cancel)->setText(WindowText(WindowTexts::kCancel));

    auto* body = new QHBoxLayout;
    body->addLayout(listsColumn, 1);
    body->addLayout(fieldsColumn, 1);
    body->addWidget(m_map, 2);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(m_nameLine, 1);
    bottom->addWidget(m_view);
    bottom->addWidget(m_delete);
    bottom->addWidget(m_showOnMap);
    bottom->addWidget(buttons);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(body, 1);
    layout->addLayout(bottom);

    // Must come after makeList(), because setModel() creates the selection model. The models are
    // later reset, not replaced, so the connection holds. An invalid index means that there is no
    // current row.
    connect(m_images->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& index) {
        if (index.isValid())
            selectImage(index.row());
    });
    connect(m_subImages->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& index) {
                if (index.isValid())
                    selectSubImage(index.row());
            });
    // Activation passes an index that the slots ignore: they read the fields, which the change of
    // the current row has already filled.
    connect(m_images, &QListView::activated, this, &ImageSetViewDialog::viewWholeImage);
    connect(m_subImages, &QListView::activated, this, &ImageSetViewDialog::viewSubImage);
    connect(m_view, &QPushButton::clicked, this, &ImageSetViewDialog::viewImage);
    connect(m_delete, &QPushButton::clicked, this, &ImageSetViewDialog::deleteImage);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_showOnMap, &QPushButton::clicked, this, &ImageSetViewDialog::showOnMap);
    // Goes through the list instead of calling selectImage() directly, so list, fields and map
    // selection stay in step.
    connect(m_map, &CoverageMap::imageClicked, this,
            [this](int k) { m_images->setCurrentIndex(m_imageModel->index(k)); });
    connect(m_map, &CoverageMap::imageDoubleClicked, this, [this](int k) {
        // Making the row current runs selectImage() at once, so showOnMap() finds the clicked
        // image as the selected one.
        m_images->setCurrentIndex(m_imageModel->index(k));
        showOnMap();
    });
    resize(1000, 600);
}

QLineEdit* ImageSetViewDialog::imageField(const QString& label) const { return FieldOf(m_upper, label); }

QLineEdit* ImageSetViewDialog::subImageField(const QString& label) const
{
    // The unit field is not in m_lower, so the lookup below would not find it.
    if (label == tr("Image Unit:"))
        return m_unit;
    return FieldOf(m_lower, label);
}

void ImageSetViewDialog::selectImage(int position)
{
    // Tested before anything changes, so a position outside the list leaves the dialog as it was.
    if (position < 0 || static_cast<size_t>(position) >= m_lists.images.size() || !m_lists.images[position])
        return;
    m_delete->setEnabled(true);
    m_showOnMap->setEnabled(true);
    m_selectedImage = position;
    const CSIMLib& image = *m_lists.images[static_cast<size_t>(position)];
    // Same order and count as kUpperLabels. The loop below runs over the fields, so a label added
    // without a value here would make it read past the array.
    const QString values[] = {Text(image.fileName),
                              Text(image.filePath),
                              Real(image.insertionX, image.pixelSize),
                              Real(image.insertionY, image.pixelSize),
                              Whole(image.width),
                              Whole(image.height),
                              Real(image.pixelSize),
                              Whole(image.zoomLevels),
                              Whole(image.subImageCount)};
    for (size_t i = 0; i < m_upper.size(); ++i)
        ShowInField(m_upper[i].second, values[i]);
    m_nameLine->setText(Text(image.fileName));
    // The sub-images of an image form one unbroken run of the list, so a start and an end are
    // enough for the model. The reset also drops the current sub-image row, and -1 tells the map
    // that none is selected.
    const SubImageRange range = SubImagesOf(m_lists, static_cast<size_t>(position));
    m_subImageModel->setRange(range.first, range.end);
    m_map->setSelection(position, -1);
}

void ImageSetViewDialog::selectSubImage(int row)
{
    // Row to list position: with a range starting at 40, row 2 is record 42. A negative row is
    // raised to 0 before the unsigned conversion and refused in the next line.
    const size_t s = m_subImageModel->first() + static_cast<size_t>(std::max(row, 0));
    if (row < 0 || s >= m_lists.subImages.size() || !m_lists.subImages[s])
        return;
    const CIMLib& tile = *m_lists.subImages[s];
    // Same order and count as kLowerLabels, for the same reason as in selectImage().
    const QString values[] = {Text(tile.fileName),
                              Text(tile.filePath),
                              Real(tile.insertionX, tile.pixelSize),
                              Real(tile.insertionY, tile.pixelSize),
                              Whole(tile.width),
                              Whole(tile.height),
                              Real(tile.pixelSize),
                              Whole(tile.zoomLevels),
                              Real(tile.basePixelScale)};
    for (size_t i = 0; i < m_lower.size(); ++i)
        ShowInField(m_lower[i].second, values[i]);
    m_unit->setText(UnitText(tile.unitCode));
    m_unitLabel->show();
    m_unit->show();
    m_nameLine->setText(Text(tile.fileName));
    // The map is given the position in the whole sub-image list, not the row within the selected
    // image.
    m_map->setSelection(m_selectedImage, static_cast<int>(s));
}

// Lower and Upper take all from one part. Either prefers the sub-image and falls back to the
// image, first for name and folder, then separately for the numbers. The dialog ends only when
// both a name and a folder were found.
void ImageSetViewDialog::choose(From from)
{
    auto text = [](QLineEdit* field) { return field->text().toStdString(); };
    Choice choice;
    if (from != From::Upper) {
        choice.name = text(m_lower[0].second);
        choice.folder = text(m_lower[1].second);
    }
    // Name and folder are replaced together, so the name of one record is never joined with the
    // folder of the other. With the sub-image fields empty, View Image thus opens the whole image.
    if (from == From::Upper || (from == From::Either && (choice.name.empty() || choice.folder.empty()))) {
        choice.name = text(m_upper[0].second);
        choice.folder = text(m_upper[1].second);
    }
    // Fields 2, 3 and 6 hold X, Y and the pixel size in both parts.
    auto readFrom = [&](const std::vector<std::pair<QString, QLineEdit*>>& fields) {
        choice.x = ParseLeadingNumber(text(fields[2].second));
        choice.y = ParseLeadingNumber(text(fields[3].second));
        choice.pixelSize = ParseLeadingNumber(text(fields[6].second));
    };
    readFrom(from == From::Upper ? m_upper : m_lower);
    // One positive number is enough to keep the sub-image's values: X -95.3 and Y 29.7 stay.
    // Longitudes and latitudes can both be negative, and then the pixel size decides.
    if (from == From::Either && !(choice.x > 0 || choice.y > 0 || choice.pixelSize > 0))
        readFrom(m_upper);
    // With nothing to open the dialog stays up and the previous choice is untouched.
    if (!choice.chosen())
        return;
    // Stored before accept(), because whoever reacts to the end of the dialog reads it through
    // choice().
    m_choice = choice;
    accept();
}

void ImageSetViewDialog::viewImage() { choose(From::Either); }
void ImageSetViewDialog::viewSubImage() { choose(From::Lower); }
void ImageSetViewDialog::viewWholeImage() { choose(From::Upper); }

// Emptied fields also take away what choose() reads, so a deleted image cannot be opened from
// texts left behind.
void ImageSetViewDialog::clearFields()
{
    for (auto& field : m_upper)
        field.second->clear();
    for (auto& field : m_lower)
        field.second->clear();
    m_unit->clear();
}

void ImageSetViewDialog::deleteImage()
{
    if (m_selectedImage < 0 || static_cast<size_t>(m_selectedImage) >= m_lists.images.size())
        return;
    clearFields();
    // Saved before the removal, while the entry can still be reached by its position. The copy
    // goes to the list the map was given, the pointer to the list the caller reads.
    if (m_lists.images[m_selectedImage]) {
        m_removedImages.push_back(*m_lists.images[m_selectedImage]);
        m_removedRecords.push_back(m_lists.images[m_selectedImage].get());
    }
    // Both models are emptied while the lists are still whole. Their name functions index the
    // lists unchecked, so a view asking for a name with the old row count after the removal could
    // read past the end.
    m_subImageModel->setRange(0, 0);
    m_imageModel->setRange(0, 0);
    // Takes the image out of the working lists and passes its sub-image records to
    // m_removedSubImages, which the caller reads after the dialog.
    RemoveImageRecords(m_lists, static_cast<size_t>(m_selectedImage), &m_removedSubImages);
    m_imageModel->setRange(0, m_lists.images.size());
    // Later images move up, so the old position would name another one: after deleting 3, the
    // former 4 is at 3. With -1, a further delete returns at the check above until a new image is
    // selected.
    m_selectedImage = -1;
    m_delete->setEnabled(false);
    m_showOnMap->setEnabled(false);
    m_map->setSelection(-1, -1);
}

void ImageSetViewDialog::showOnMap()
{
    if (m_selectedImage < 0 || static_cast<size_t>(m_selectedImage) >= m_lists.images.size())
        return;
    // The only place that sets this, so ending with OK alone leaves it null and the caller can
    // tell the two apart. Set before accept() for the same reason as the choice.
    m_mapImage = m_lists.images[m_selectedImage].get();
    accept();
}
