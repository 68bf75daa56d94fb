// The coordinate system of an image set: every image of a set lies in one, kept in a
// ".prj" beside the set file once an image that names one has been added. An image
// in another system would be placed among the others by numbers that mean something
// else, so it is refused. Any thread; file access only.
#pragma once

#include <string>

#include "base/status.h"

/// The set's coordinate-system file: the ".prj" beside its ".idb".
std::string ImageSetCrsPath(const std::string& setPath);
/// The set's coordinate system as its ".prj" holds it; empty when it has none yet.
std::string ImageSetCrs(const std::string& setPath);
/// Whether an image in `imageCrs` may join the set: yes when either is unknown or both
/// are the same system; otherwise false, with kInvalidArgument and a message naming both
/// in `status`.
bool CheckImageSetCrs(const std::string& setPath, const std::string& imageCrs, Status* status = nullptr);
/// Keeps `imageCrs` as the set's coordinate system when the set has none yet and the
/// system is known; nothing otherwise. False (the reason in `status`) when the ".prj"
/// cannot be written.
bool RecordImageSetCrs(const std::string& setPath, const std::string& imageCrs, Status* status = nullptr);
