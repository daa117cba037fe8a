#include "gui/dialogs/config_path.h"

#include <wx/filefn.h>
#include <wx/utils.h>
#include <wx/weakref.h>

#include "gui/backend_connection.h"
#include "gui/core/dir_names.h"
#include "gui/dialogs/save_failure.h"
#include "gui/dialogs/typing_filters.h"
#include "gui/wx_text.h"

ConfigPath::ConfigPath(platform::Clock& clock)
	: ClosableOnError<GUIConfigPath>(TranslateLabel("Add/Remove backup paths")), clock_(clock)
{
	SetWindowIcon(*this);
	dirs = GetBackupDirs(clock_);
	if (lastExchangeFailed)
	{
		ShowBackendErrorAndClose();
		return;
	}
	// Names given here count for the later rows; they reach the backend only
	// when the window is modified before "Ok".
	for (BackupDir& dir : dirs)
	{
		m_dirs->Append(ToWxString(dir.path));
		if (dir.name.empty())
			dir.name = ::MakeUniqueDirName(dir.path, dirs);
	}
	m_name->SetValidator(MakeNameValidator());
	// GTK selects the list's first row when the list takes the focus as the
	// window appears, which would mark an untouched window modified; so the
	// window opens with the focus on "Ok" instead.
	m_ok->SetFocus();
	CentreOnDesktop(*this);
	Show(true);
}

std::u16string ConfigPath::MakeUniqueDirName(const std::u16string& path) const
{
	return ::MakeUniqueDirName(path, dirs);
}

bool ConfigPath::DirNameExists(const std::u16string& name) const
{
	return ::DirNameExists(name, dirs);
}

void ConfigPath::OnDirSelected(wxCommandEvent&)
{
	const int i = m_dirs->GetSelection();
	if (i < 0)
		return;
	m_name->Enable(true);
	nameRow = i;
	// SetValue raises the text event, so OnNameChanged stores the same name
	// and marks the window modified.
	m_name->SetValue(ToWxString(dirs[static_cast<size_t>(i)].name));
}

void ConfigPath::OnNameChanged(wxCommandEvent&)
{
	// The row whose name the field shows, not the list's selection now: the
	// two differ while the list changes under the field.
	if (nameRow < 0 || static_cast<size_t>(nameRow) >= dirs.size())
		return;
	dirs[static_cast<size_t>(nameRow)].name = FromWxString(m_name->GetValue());
	modified = true;
}

void ConfigPath::OnOk(wxCommandEvent&)
{
	if (modified)
	{
		// A list the backend did not take stays in the window for another try.
		const wxWeakRef<wxWindow> hadKeyboard(wxWindow::FindFocus());
		const ChangeAnswer answer = SaveBackupDirs(dirs, clock_);
		if (!answer.Ok())
		{
			ShowSaveFailure(hadKeyboard, kPathsNotSavedText, answer);
			return;
		}
	}
	CloseWindow(*this);
}

void ConfigPath::OnAbort(wxCommandEvent&)
{
	CloseWindow(*this);
}

void ConfigPath::OnAddPath(wxCommandEvent&)
{
	// The chooser starts in the selected entry's folder, else in the user's
	// home (left empty, GTK's chooser would open on its "Recent" list).
	wxString path = wxGetHomeDir();
	const int selected = m_dirs->GetSelection();
	if (selected >= 0 && static_cast<size_t>(selected) < dirs.size() &&
		wxDirExists(ToWxString(dirs[static_cast<size_t>(selected)].path)))
		path = ToWxString(dirs[static_cast<size_t>(selected)].path);
	if (!pickDirectory(this, TranslateLabel("Please select the directory that will be backed up."), &path))
		return;
	BackupDir dir;
	dir.path = FromWxString(path);
	dir.name = MakeUniqueDirName(dir.path);
	m_dirs->Append(path);
	dirs.push_back(dir);
	modified = true;
}

void ConfigPath::OnRemovePath(wxCommandEvent&)
{
	const int i = m_dirs->GetSelection();
	if (i < 0 || static_cast<size_t>(i) >= dirs.size())
		return;
	nameRow = -1;
	m_dirs->Delete(static_cast<unsigned int>(i));
	dirs.erase(dirs.begin() + i);
	modified = true;
	ShowSelectedName();
}

void ConfigPath::ShowSelectedName()
{
	const int i = m_dirs->GetSelection();
	if (i < 0 || static_cast<size_t>(i) >= dirs.size())
	{
		nameRow = -1;
		m_name->ChangeValue(wxEmptyString);
		m_name->Enable(false);
		return;
	}
	nameRow = i;
	m_name->Enable(true);
	m_name->ChangeValue(ToWxString(dirs[static_cast<size_t>(i)].name));
}
