// Layout of the settings window: four notebook pages ("File backups", "Image
// backups", "Client", "Internet"); the image page, the image rows of the
// Internet page and the "Active" check box exist only when kCapaNoImages
// (gui/core/capabilities.h) is clear. Widgets, event connections and the keys
// (Escape presses "Abort", Enter in a field "Ok"; UseDialogKeys) only;
// behaviour is in Settings (gui/dialogs/settings.h). Widgets are children of
// the dialog and freed with it. GUI thread only.
#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "gui/core/capabilities.h"

namespace platform
{
	class Clock;
}

struct TrayApplication;

class GUISettings : public wxDialog
{
public:
	// The capability value comes from tray's status poller when one runs, else
	// from one "STATUS DETAIL" exchange on clock (0 when it fails). tray may
	// be null.
	GUISettings(const wxString& title, const TrayApplication* tray, platform::Clock& clock,
		const wxSize& size = wxSize(-1, -1));
	~GUISettings() override;

	virtual void OnImageActiveToggled(wxCommandEvent& event);
	virtual void OnOk(wxCommandEvent& event);
	virtual void OnAbort(wxCommandEvent& event);

	// The value the layout was built with; every later test of kCapaNoImages reads this.
	int capabilities = 0;
	// True when the image part was built (kCapaNoImages clear).
	bool HasImagePart() const { return ::HasImagePart(capabilities); }

	wxNotebook* m_notebook = nullptr;
	wxPanel* m_pageFiles = nullptr;
	wxPanel* m_pageImages = nullptr;  // null without the image part
	wxPanel* m_pageClient = nullptr;
	wxPanel* m_pageInternet = nullptr;

	// Page "File backups".
	wxStaticText* m_label_update_freq_incr = nullptr;
	wxTextCtrl* m_update_freq_incr = nullptr;
	wxStaticText* m_unit_update_freq_incr = nullptr;
	wxStaticText* m_label_update_freq_full = nullptr;
	wxTextCtrl* m_update_freq_full = nullptr;
	wxStaticText* m_unit_update_freq_full = nullptr;
	wxStaticText* m_label_min_file_incr = nullptr;
	wxTextCtrl* m_min_file_incr = nullptr;
	wxStaticText* m_label_max_file_incr = nullptr;
	wxTextCtrl* m_max_file_incr = nullptr;
	wxStaticText* m_label_min_file_full = nullptr;
	wxTextCtrl* m_min_file_full = nullptr;
	wxStaticText* m_label_max_file_full = nullptr;
	wxTextCtrl* m_max_file_full = nullptr;
	wxStaticText* m_label_exclude_files = nullptr;
	wxTextCtrl* m_exclude_files = nullptr;
	wxStaticText* m_label_include_files = nullptr;
	wxTextCtrl* m_include_files = nullptr;

	// Page "Image backups" (all null without the image part).
	wxStaticText* m_label_update_freq_image_incr = nullptr;
	wxTextCtrl* m_update_freq_image_incr = nullptr;
	wxStaticText* m_unit_update_freq_image_incr = nullptr;
	wxCheckBox* m_image_active = nullptr;
	wxStaticText* m_label_update_freq_image_full = nullptr;
	wxTextCtrl* m_update_freq_image_full = nullptr;
	wxStaticText* m_unit_update_freq_image_full = nullptr;
	wxStaticText* m_label_min_image_incr = nullptr;
	wxTextCtrl* m_min_image_incr = nullptr;
	wxStaticText* m_label_max_image_incr = nullptr;
	wxTextCtrl* m_max_image_incr = nullptr;
	wxStaticText* m_label_min_image_full = nullptr;
	wxTextCtrl* m_min_image_full = nullptr;
	wxStaticText* m_label_max_image_full = nullptr;
	wxTextCtrl* m_max_image_full = nullptr;
	wxStaticText* m_label_image_letters = nullptr;
	wxTextCtrl* m_image_letters = nullptr;

	// Page "Client".
	wxStaticText* m_label_computername = nullptr;
	wxTextCtrl* m_computername = nullptr;
	wxStaticText* m_label_backup_window = nullptr;
	wxTextCtrl* m_backup_window = nullptr;
	wxStaticText* m_label_startup_backup_delay = nullptr;
	wxTextCtrl* m_startup_backup_delay = nullptr;
	wxStaticText* m_unit_startup_backup_delay = nullptr;
	wxStaticText* m_label_local_speed = nullptr;
	wxTextCtrl* m_local_speed = nullptr;
	wxStaticText* m_unit_local_speed = nullptr;

	// Page "Internet".
	wxStaticText* m_label_internet_mode_enabled = nullptr;
	wxCheckBox* m_internet_mode_enabled = nullptr;
	wxStaticText* m_label_internet_server = nullptr;
	wxTextCtrl* m_internet_server = nullptr;
	wxStaticText* m_label_internet_server_port = nullptr;
	wxTextCtrl* m_internet_server_port = nullptr;
	wxStaticText* m_label_internet_authkey = nullptr;
	wxTextCtrl* m_internet_authkey = nullptr;
	wxStaticText* m_label_internet_image_backups = nullptr;  // null without the image part
	wxCheckBox* m_internet_image_backups = nullptr;          // null without the image part
	wxStaticText* m_label_internet_full_file_backups = nullptr;
	wxCheckBox* m_internet_full_file_backups = nullptr;
	wxStaticText* m_label_internet_speed = nullptr;
	wxTextCtrl* m_internet_speed = nullptr;
	wxStaticText* m_unit_internet_speed = nullptr;
	wxStaticText* m_label_internet_compress = nullptr;
	wxCheckBox* m_internet_compress = nullptr;
	wxStaticText* m_label_internet_encrypt = nullptr;
	wxCheckBox* m_internet_encrypt = nullptr;

	wxButton* m_ok = nullptr;
	wxButton* m_abort = nullptr;

private:
	// The constructor's steps, in its order: each page's panel with its rows
	// (the image page only with the image part), then the pages laid out
	// alike and added to the notebook, the row of "Ok" and "Abort" (handed
	// back for the outer sizer), and the event connections with the keys.
	void BuildFilesPage();
	void BuildImagesPage();
	void BuildClientPage();
	void BuildInternetPage();
	void AddPages();
	wxBoxSizer* BuildButtonRow();
	void ConnectEvents();
};
