// Numeric identifiers of the menu commands. They are kept as the data of each
// QAction so that enabling and routing can be looked up by id.
#pragma once

namespace CommandId {
inline constexpr int kImageProperties = 32773;
inline constexpr int kAddImageToSet = 32780;
inline constexpr int kImageBrightness = 32781;
inline constexpr int kOpenImageDatabase = 32783;
inline constexpr int kOpenImageFile = 32785;
inline constexpr int kSaveImageFile = 32787;
inline constexpr int kViewImageSet = 32788;
inline constexpr int kWorldFileEditor = 32792;
inline constexpr int kAddMultipleImages = 32795;
inline constexpr int kImportImageDatabase = 32796;
inline constexpr int kHelpManual = 32797;
inline constexpr int kCropSelection = 32798;
inline constexpr int kGeoReferenceByPoints = 32799;
inline constexpr int kChangeResolution = 32800;
inline constexpr int kConvertToGreyscale = 32801;
inline constexpr int kGeoReferenceByControlPoints = 32802;
inline constexpr int kMeasure = 32803;
inline constexpr int kGoToCoordinate = 32804;
inline constexpr int kViewImageSetAsMap = 32805;
inline constexpr int kOverviewNavigator = 32806;
inline constexpr int kFileNew = 57600;
inline constexpr int kFileOpen = 57601;
inline constexpr int kFileSave = 57603;
inline constexpr int kFilePrint = 57607;
inline constexpr int kFilePrintPreview = 57609;
inline constexpr int kUndo = 57643;
inline constexpr int kRedo = 57644;
inline constexpr int kAppAbout = 57664;
inline constexpr int kAppExit = 57665;
}  // namespace CommandId
