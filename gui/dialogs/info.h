// The information window: logo, version and the information text of the
// user's language from the program directory. Opened by the tray menu "Infos",
// never modally, a new window each time; it asks nothing of the backend:
//
//     new Info(tray);   // shows itself; "Ok" or the close box hides it
//
// The window is never destroyed by the program; hidden ones stay until the
// process ends. GUI thread only.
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
};
