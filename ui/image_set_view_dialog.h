// The "Image Set View" dialog: the images of the open set and the sub-images of the
// selected one (model/view lists, so sets of tens of thousands of sub-images show at
// once), the stored fields of the selected image and sub-image, a coverage map, and
// the choice of a file to open with the set's stored geo-reference. Delete removes an
// image and its sub-images from the dialog's working lists only; the document commits
// the lists, and deletes the removed tile files through the safe deletion, when the
// dialog ends with OK. Window thread only.
#pragma once

#include <QAbstractListModel>
#include <QDialog>

#include <functional>
#include <string>
#include <vector>

#include "imageset/records.h"

class CoverageMap;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;

/// A list model of names taken from a record list: one row per record of a range.
class RecordNameModel : public QAbstractListModel {
    Q_OBJECT
public:
    using NameAt = std::function<QString(size_t position)>;
    explicit RecordNameModel(NameAt nameAt, QObject* parent = nullptr);
    /// Shows the records from `first` to `end` - 1.
    void setRange(size_t first, size_t end);
    size_t first() const { return m_first; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    NameAt m_nameAt;
    size_t m_first = 0;
    size_t m_end = 0;
};

/// The text of a sub-image's ground unit code.
QString UnitText(int32_t unitCode);
/// The unit of a set's ground coordinates: that of its sub-images when they agree,
/// else "ground units".
QString GroundUnitText(const ImageSetLists& lists);

class ImageSetViewDialog : public QDialog {
    Q_OBJECT
public:
    /// The file chosen to open, with the geo-reference to give it.
    struct Choice {
        std::string name;
        std::string folder;
        double x = 0.0;
        double y = 0.0;
        double pixelSize = 0.0;
        bool chosen() const { return !name.empty() && !folder.empty(); }
    };

    explicit ImageSetViewDialog(const ImageSetLists& document, QWidget* parent = nullptr);

    /// The set as the dialog leaves it: the document's records minus the removed ones.
    const ImageSetLists& lists() const { return m_lists; }
    /// The sub-image records of the removed images.
    const std::vector<CIMLib>& removedSubImages() const { return m_removedSubImages; }
    /// The image records removed, as the document's own record objects: the document
    /// removes these images from the set when the dialog ends with OK.
    const std::vector<const CSIMLib*>& removedImageRecords() const { return m_removedRecords; }
    const Choice& choice() const { return m_choice; }
    /// The image to show on the set's map (Show on Map, or a double-click in the coverage
    /// map), as the document's own record object; null when none was asked for.
    const CSIMLib* mapImageRecord() const { return m_mapImage; }

    QListView* imageList() const { return m_images; }
    QListView* subImageList() const { return m_subImages; }
    QPushButton* viewButton() const { return m_view; }
    QPushButton* deleteButton() const { return m_delete; }
    QPushButton* showOnMapButton() const { return m_showOnMap; }
    CoverageMap* coverageMap() const { return m_map; }
    /// The field shown beside the label `label` in the image ("upper") or sub-image part.
    QLineEdit* imageField(const QString& label) const;
    QLineEdit* subImageField(const QString& label) const;
    QLabel* nameLine() const { return m_nameLine; }

public slots:
    void selectImage(int position);
    void selectSubImage(int row);
    void viewImage();
    /// Double-clicks (and Enter) in the lists: from the sub-image or image fields only.
    void viewSubImage();
    void viewWholeImage();
    void deleteImage();
    /// Ends the dialog (as OK) asking for the selected image on the set's map.
    void showOnMap();

private:
    enum class From { Lower, Upper, Either };
    void choose(From from);
    void clearFields();

    ImageSetLists m_lists;
    std::vector<CIMLib> m_removedSubImages;
    std::vector<CSIMLib> m_removedImages;
    std::vector<const CSIMLib*> m_removedRecords;
    int m_selectedImage = -1;
    Choice m_choice;
    const CSIMLib* m_mapImage = nullptr;

    RecordNameModel* m_imageModel;
    RecordNameModel* m_subImageModel;
    QListView* m_images;
    QListView* m_subImages;
    std::vector<std::pair<QString, QLineEdit*>> m_upper;
    std::vector<std::pair<QString, QLineEdit*>> m_lower;
    QLabel* m_unitLabel;
    QLineEdit* m_unit;
    QLabel* m_nameLine;
    QPushButton* m_view;
    QPushButton* m_delete;
    QPushButton* m_showOnMap;
    CoverageMap* m_map;
};
