// libtiff's warnings and errors shown as message boxes. libtiff may report from any
// thread (a tiling worker writes TIFF tiles), so each message is queued to the
// window's thread and the box is shown there.
#pragma once

class QObject;
class UserInteraction;

/// Routes libtiff's messages to `interaction`, shown on the thread of `context`:
/// "<module> Warning" with the information icon, "<module> Error" with the warning icon.
void InstallTiffMessageHandler(QObject* context, UserInteraction& interaction);
/// Stops showing libtiff's messages.
void RemoveTiffMessageHandler();
