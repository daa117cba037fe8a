#include "gui/dialogs/window_pattern.h"

#include <wx/dirdlg.h>
#include <wx/icon.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>

#include "gui/program_dir.h"
#include "gui/wx_text.h"

namespace
{
	int ToolkitMessageBox(const wxString& message, const wxString& caption, long style)
	{
		return wxMessageBox(message, caption, style, nullptr);
	}

	bool ToolkitDirectoryPicker(wxWindow* parent, const wxString& message, wxString* path)
	{
		wxDirDialog picker(parent, message, wxEmptyString, wxCAPTION | wxSYSTEM_MENU | wxRESIZE_BORDER);
		if (picker.ShowModal() != wxID_OK)
			return false;
		*path = picker.GetPath();
		return true;
	}
}

MessageBoxFunction showMessageBox = ToolkitMessageBox;
DirectoryPickerFunction pickDirectory = ToolkitDirectoryPicker;

wxString TranslateLabel(const char* english)
{
	if (*english == '\0')
		return wxString();
	return wxGetTranslation(wxString::FromUTF8(english));
}

void CloseWindow(wxTopLevelWindow& window)
{
	window.Close(false);
}

void SetWindowIcon(wxTopLevelWindow& window)
{
	const wxString file = ToWxString(programDir + u"backup-ok." + u"ico");
	if (!wxFileExists(file))
		return;
	wxIcon icon;
	if (icon.LoadFile(file, wxBITMAP_TYPE_ICO, -1, -1) && icon.IsOk())
		window.SetIcon(icon);
}

int ShowMessage(const wxString& message, long style)
{
	return showMessageBox(message, wxString::FromAscii(kMessageCaption), style);
}
