// Layout of the backup-paths window: the list of directories, the name field
// and the buttons "Ok", "Abort", "Add path", "Remove path". Widgets, event
// connections and the keys (Escape presses "Abort", Enter in the name field
// "Ok"; UseDialogKeys) only; behaviour is in ConfigPath (gui/dialogs/config_path.h).
// Widgets are children of the dialog and freed with it. GUI thread only.
#pragma once

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

class GUIConfigPath : public wxDialog
{
public:
	explicit GUIConfigPath(const wxString& title);
	~GUIConfigPath() override;

	virtual void OnDirSelected(wxCommandEvent& event);
	virtual void OnNameChanged(wxCommandEvent& event);
	virtual void OnOk(wxCommandEvent& event);
	virtual void OnAbort(wxCommandEvent& event);
	virtual void OnAddPath(wxCommandEvent& event);
	virtual void OnRemovePath(wxCommandEvent& event);

	wxListBox* m_dirs = nullptr;
	wxStaticText* m_nameLabel = nullptr;
	wxTextCtrl* m_name = nullptr;  // disabled until a row is selected
	wxButton* m_ok = nullptr;
	wxButton* m_abort = nullptr;
	wxButton* m_addPath = nullptr;
	wxButton* m_removePath = nullptr;
};
