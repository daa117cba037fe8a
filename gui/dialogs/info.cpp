#include "gui/dialogs/info.h"

#include "gui/dialogs/window_pattern.h"
#include "gui/program_dir.h"
#include "gui/core/tray_helpers.h"
#include "gui/tray_application.h"
#include "gui/wx_text.h"

std::u16string LoadInfoText(const std::string& code)
{
	std::string text = tray::ReadWholeFile(programDirUtf8 + "info_" + code + ".txt");
	if (text.empty())
		text = tray::ReadWholeFile(programDirUtf8 + "info.txt");
	return Utf8ToWide(text);
}

Info::Info(const TrayApplication& tray)
	: GUIInfo(TranslateLabel("Informations"), wxSize(420, 265))
{
	SetWindowIcon(*this);
	infoText->SetValue(ToWxString(LoadInfoText(tray.languageCode)));
	Bind(wxEVT_CLOSE_WINDOW, &Info::OnClose, this);
	// Opens with the focus on "Ok", so Enter closes it as Escape does.
	okButton->SetFocus();
	Show(true);
}

void Info::OnClose(wxCloseEvent&)
{
	// Hidden at once: the toolkit frees it only at its next idle time.
	Show(false);
	Destroy();
}

void Info::OnOk(wxCommandEvent&)
{
	CloseWindow(*this);
}
