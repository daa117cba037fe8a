// Layout of the status window: job line, estimated time, progress gauge, last
// backup, the server list and the Internet connection status. Widgets and
// Escape as the close box (UseDialogKeys) only, no handlers; behaviour is in Status (gui/dialogs/status.h). Widgets are
// children of the dialog and freed with it. GUI thread only.
#pragma once

#include <wx/dialog.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

class GUIStatus : public wxDialog
{
public:
	// title: already translated. Centred on the screen, fitted to its texts.
	explicit GUIStatus(const wxString& title);

	wxStaticText* statusLabel = nullptr;      // job and progress, or the idle text
	wxStaticText* etaLabel = nullptr;
	wxGauge* progressGauge = nullptr;         // range 100
	wxStaticText* serversCaption = nullptr;
	wxStaticText* serversLabel = nullptr;     // one line per server
	wxStaticText* spacerLabel = nullptr;      // always empty
	wxStaticText* internetCaption = nullptr;
	wxStaticText* internetStatusLabel = nullptr;
	wxStaticText* lastBackupLabel = nullptr;
};
