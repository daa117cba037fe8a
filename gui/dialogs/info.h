// The information window: logo, version and the information text of the
// user's language from the program directory. Opened by the tray menu "Infos",
// never modally; it asks nothing of the backend:
//
//     new Info(tray);   // shows itself; "Ok", Escape or the close box destroy it
//
// The window owns itself; callers that keep a pointer to it hold it weakly
// (wxWeakRef). At most one is open at a time: gui/open_windows.h.
// GUI thread only.
#pragma once

#include <string>

#include "gui/dialogs/gui_info.h"

// The information text for a language: programDirUtf8 + "info_" + code +
// ".txt", or "info.txt" when that one is missing, empty or begins with NUL;
// decoded from UTF-8 up to the first invalid sequence. "" when neither reads.
std::u16string LoadInfoText(const std::string& languageCode);

struct TrayApplication;

class Info : public GUIInfo
{
public:
	// The text of tray.languageCode.
	explicit Info(const TrayApplication& tray);

	// The shared close routine.
	void OnOk(wxCommandEvent& event) override;

private:
	// A closed window is destroyed, not kept hidden.
	void OnClose(wxCloseEvent& event);
};
