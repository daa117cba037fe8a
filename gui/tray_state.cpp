/*
 * Translates English texts through the toolkit's catalogue and loads the tray's .ico icons from
 * the program directory.
 */
#include "gui/tray_state.h"

#include <wx/image.h>
#include <wx/intl.h>
#include <wx/settings.h>

#include "gui/program_dir.h"
#include "gui/wx_text.h"

namespace
{
	const char16_t kIconExtension[] = u"ico";
}

std::u16string TranslateText(const char* english)
{
	return FromWxString(wxGetTranslation(wxString::FromUTF8(english)));
}

wxIcon LoadIconFile(const std::u16string& name)
{
	const int size = wxSystemSettings::GetMetric(wxSYS_SMALLICON_X);
	// programDir already ends with "/", so name "backup-progress" gives <dir>/backup-progress.ico.
	const wxString path = ToWxString(programDir + name + u"." + kIconExtension);
	return wxIcon(path, wxBITMAP_TYPE_ICO, size, size);
}
