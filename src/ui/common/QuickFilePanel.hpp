#pragma once

class QObject;
class QString;

namespace ruvo {

// Qt's own file panel (QtQuick.Dialogs' stand-in where the desktop offers no chooser of its own)
// as this Qt has it: a popup in the window that opens under a sheet's modal shade, forgets the
// name to save under when the folder changes, takes no Return in its name field and answers a
// typed name without a scheme. These mends reach it through its objects' names and properties;
// with the desktop's chooser there is nothing to mend. Main thread only.
namespace QuickFilePanel {

// Takes a FileDialog that has just been shown, whether it saves and the name it offers; mends
// Qt's own panel behind it (nothing for a desktop's chooser).
void tend(QObject* fileDialog, bool save, const QString& suggestedName);

}  // namespace QuickFilePanel

}  // namespace ruvo
