/*
 * Builds the settings dialog's widgets: a notebook with file-backup, optional image-backup, client
 * and internet pages, and an Ok and Abort row below. The capability mask is read first, because
 * HasImagePart decides whether the image page and the internet page's image checkbox exist. Each
 * page is a panel with its own vertical sizer, filled with rows of a 300-wide label, a field or
 * checkbox and an optional unit; only after all pages exist are the labels widened alike and the
 * pages added. Events are connected last, to handlers that only hand the event to SkipEvent.
 */
#include "gui/dialogs/gui_settings.h"

#include <algorithm>
#include <vector>

#include "gui/backend_client.h"
#include "gui/dialogs/window_pattern.h"
#include "gui/my_timer.h"
#include "gui/tray_application.h"

namespace
{
	// Prefers the capabilities the tray's poller already holds; without a tray or poller it asks
	// the backend through GetCapabilityBits on the given clock.
	int CurrentCapabilities(const TrayApplication* tray, platform::Clock& clock)
	{
		if (tray != nullptr && tray->poller != nullptr)
			return tray->poller->capabilities;
		return GetCapabilityBits(clock);
	}

	// A page: a panel on the notebook with its own vertical sizer.
	wxPanel* NewPage(wxNotebook* notebook, wxBoxSizer** sizer)
	{
		// wxTAB_TRAVERSAL lets Tab move between the page's fields; the sizer handed back is
		// attached to the page only by FinishPage.
		wxPanel* page = new wxPanel(notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
		*sizer = new wxBoxSizer(wxVERTICAL);
		return page;
	}

	wxStaticText* NewLabel(wxWindow* page, wxBoxSizer* row, const char* english, int width)
	{
		// A width given at creation also becomes the label's minimum width, which WidenLabels uses
		// to find the 300-wide labels; -1 keeps the text's own width.
		wxStaticText* label = new wxStaticText(page, wxID_ANY, TranslateLabel(english), wxDefaultPosition, wxSize(width, -1), 0);
		// wxALIGN_CENTER centres the label vertically against the field beside it.
		row->Add(label, 0, wxALL | wxALIGN_CENTER, 5);
		return label;
	}

	wxTextCtrl* NewField(wxWindow* page, wxBoxSizer* row, int width, long style)
	{
		// Width -1 gives the toolkit's default width; 50 marks the narrow fields handled below.
		wxTextCtrl* field = new wxTextCtrl(page, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(width, -1), style);
		// The narrow fields (port, speeds) hold five digits; GTK's padding
		// would leave less than that in 50 pixels.
		if (width == 50)
			field->SetMinSize(wxSize(std::max(width, field->GetSizeFromTextSize(field->GetTextExtent("00000")).GetWidth()), -1));
		row->Add(field, 0, wxALL, 5);
		return field;
	}

	wxCheckBox* NewBox(wxWindow* page, wxBoxSizer* row)
	{
		// The box has no text of its own; its label is the row's separate label.
		wxCheckBox* box = new wxCheckBox(page, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0);
		row->Add(box, 0, wxALL, 5);
		return box;
	}

	// A row of label, text field and optional unit label; width -1 is the default width.
	wxTextCtrl* TextRow(wxWindow* page, wxBoxSizer* pageSizer, const char* label, wxStaticText** labelOut, int width,
		const char* unit = nullptr, wxStaticText** unitOut = nullptr, long style = 0)
	{
		// unitOut must point somewhere whenever unit is given.
		wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
		*labelOut = NewLabel(page, row, label, 300);
		wxTextCtrl* field = NewField(page, row, width, style);
		if (unit != nullptr)
			*unitOut = NewLabel(page, row, unit, -1);
		// Proportion 0: rows keep their height and the page's spacers take the spare.
		pageSizer->Add(row, 0, wxEXPAND, 5);
		return field;
	}

	wxCheckBox* BoxRow(wxWindow* page, wxBoxSizer* pageSizer, const char* label, wxStaticText** labelOut)
	{
		wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
		*labelOut = NewLabel(page, row, label, 300);
		wxCheckBox* box = NewBox(page, row);
		pageSizer->Add(row, 0, wxEXPAND, 5);
		return box;
	}

	void EmptyRow(wxWindow* page, wxBoxSizer* pageSizer)
	{
		wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
		// An empty text keeps a blank row of one text line's height between groups.
		row->Add(new wxStaticText(page, wxID_ANY, wxEmptyString), 0, wxALL, 5);
		pageSizer->Add(row, 0, wxEXPAND, 5);
	}

	// Labels are 300 wide so the fields line up; a translation longer than that
	// widens every label alike instead of being clipped.
	void WidenLabels(const std::vector<wxPanel*>& pages)
	{
		// Every label created 300 wide is collected from all pages, so fields line up across tabs
		// as well; unit labels, made with width -1, are left out.
		std::vector<wxStaticText*> labels;
		int widest = 300;
		for (wxPanel* page : pages)
			for (wxWindow* child : page->GetChildren())
				if (auto* label = dynamic_cast<wxStaticText*>(child))
					if (label->GetMinSize().GetWidth() == 300)
					{
						labels.push_back(label);
						widest = std::max(widest, label->GetBestSize().GetWidth());
					}
		// Example: if the widest translated label needs 340, every collected label gets a minimum
		// of 340; if none exceeds 300, nothing changes.
		if (widest == 300)
			return;
		for (wxStaticText* label : labels)
			label->SetMinSize(wxSize(widest, -1));
	}

	void FinishPage(wxPanel* page, wxBoxSizer* pageSizer)
	{
		page->SetSizer(pageSizer);
		page->Layout();
		// Fit sizes the page to its sizer's minimum; AddPages repeats the size hints after
		// widening.
		pageSizer->Fit(page);
	}
}

GUISettings::GUISettings(const wxString& title, const TrayApplication* tray, platform::Clock& clock, const wxSize& size)
	: wxDialog(nullptr, wxID_ANY, title, wxDefaultPosition, size, wxDEFAULT_DIALOG_STYLE, "dialog")
{
	SetSizeHints(wxDefaultSize, wxDefaultSize);
	// Set before any page is built, since HasImagePart is asked during building.
	capabilities = CurrentCapabilities(tray, clock);

	wxBoxSizer* outer = new wxBoxSizer(wxVERTICAL);
	m_notebook = new wxNotebook(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0);
	BuildFilesPage();
	if (HasImagePart())
		BuildImagesPage();
	BuildClientPage();
	BuildInternetPage();
	// Runs after every page exists, so WidenLabels sees all labels before the pages enter the
	// notebook.
	AddPages();
	// Proportion 0 and no flags: the notebook keeps its own fitted size.
	outer->Add(m_notebook, 0, 0, 0);
	outer->Add(BuildButtonRow(), 0, wxEXPAND | wxFIXED_MINSIZE, 5);

	SetSizer(outer);
	Layout();
	outer->Fit(this);
	// Centred after Fit so the final size is used.
	CentreOnDesktop(*this);
	// Connected last, once every widget, including the optional checkbox, exists.
	ConnectEvents();
}

void GUISettings::BuildFilesPage()
{
	wxBoxSizer* s = nullptr;
	m_pageFiles = NewPage(m_notebook, &s);
	m_update_freq_incr = TextRow(m_pageFiles, s, "Interval for incremental file backups:", &m_label_update_freq_incr, -1,
		"hours", &m_unit_update_freq_incr);
	m_update_freq_full = TextRow(m_pageFiles, s, "Interval for full file backups:", &m_label_update_freq_full, -1,
		"days", &m_unit_update_freq_full);
	// Blank rows separate the interval, count and pattern groups.
	EmptyRow(m_pageFiles, s);
	m_min_file_incr = TextRow(m_pageFiles, s, "Minimal number of incremental file backups:", &m_label_min_file_incr, -1);
	m_max_file_incr = TextRow(m_pageFiles, s, "Maximal number of incremental file backups:", &m_label_max_file_incr, -1);
	m_min_file_full = TextRow(m_pageFiles, s, "Minimal number of full file backups:", &m_label_min_file_full, -1);
	m_max_file_full = TextRow(m_pageFiles, s, "Maximal number of full file backups:", &m_label_max_file_full, -1);
	EmptyRow(m_pageFiles, s);
	// Pattern fields get a fixed width of 150.
	m_exclude_files = TextRow(m_pageFiles, s, "Exclude from backup (with wildcards):", &m_label_exclude_files, 150);
	m_include_files = TextRow(m_pageFiles, s, "Include in backup (with wildcards):", &m_label_include_files, 150);
	// The proportion 5 spacer takes the page's spare height below the rows.
	s->Add(0, 0, 5, wxEXPAND, 5);
	FinishPage(m_pageFiles, s);
}

void GUISettings::BuildImagesPage()
{
	wxBoxSizer* s = nullptr;
	m_pageImages = NewPage(m_notebook, &s);
	// Built by hand because this row also carries the Active checkbox after the unit.
	wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
	m_label_update_freq_image_incr = NewLabel(m_pageImages, row, "Interval for incremental image backups:", 300);
	m_update_freq_image_incr = NewField(m_pageImages, row, -1, 0);
	m_unit_update_freq_image_incr = NewLabel(m_pageImages, row, "days", -1);
	// The unit is at least 50 wide so the checkbox stays in place when the unit's translation is
	// short.
	m_unit_update_freq_image_incr->SetMinSize(wxSize(std::max(50, m_unit_update_freq_image_incr->GetBestSize().GetWidth()), -1));
	m_image_active = new wxCheckBox(m_pageImages, wxID_ANY, TranslateLabel("Active"), wxDefaultPosition, wxDefaultSize, 0);
	m_image_active->SetValue(true);
	row->Add(m_image_active, 0, wxALL | wxALIGN_CENTER, 5);
	s->Add(row, 0, wxEXPAND, 5);
	m_update_freq_image_full = TextRow(m_pageImages, s, "Interval for full image backups:", &m_label_update_freq_image_full,
		-1, "days", &m_unit_update_freq_image_full);
	EmptyRow(m_pageImages, s);
	m_min_image_incr = TextRow(m_pageImages, s, "Minimal number of incremental image backups:", &m_label_min_image_incr, -1);
	m_max_image_incr = TextRow(m_pageImages, s, "Maximal number of incremental image backups:", &m_label_max_image_incr, -1);
	m_min_image_full = TextRow(m_pageImages, s, "Minimal number of full image backups:", &m_label_min_image_full, -1);
	m_max_image_full = TextRow(m_pageImages, s, "Maximal number of full image backups:", &m_label_max_image_full, -1);
	wxBoxSizer* stretchRow = new wxBoxSizer(wxHORIZONTAL);
	// An empty text, stretched within its row, leaves a blank row before the volumes field.
	stretchRow->Add(new wxStaticText(m_pageImages, wxID_ANY, wxEmptyString), 1, wxALL | wxEXPAND, 5);
	s->Add(stretchRow, 0, wxEXPAND, 5);
	m_image_letters = TextRow(m_pageImages, s, "Volumes to backup:", &m_label_image_letters, 150);
	wxBoxSizer* lastRow = new wxBoxSizer(wxHORIZONTAL);
	lastRow->Add(new wxStaticText(m_pageImages, wxID_ANY, wxEmptyString), 0, wxALL, 5);
	// Proportion 5 lets this last blank row take the spare height.
	s->Add(lastRow, 5, wxALL, 5);
	FinishPage(m_pageImages, s);
}

void GUISettings::BuildClientPage()
{
	wxBoxSizer* s = nullptr;
	m_pageClient = NewPage(m_notebook, &s);
	m_computername = TextRow(m_pageClient, s, "Computer name:", &m_label_computername, 150);
	m_backup_window = TextRow(m_pageClient, s, "Backup window:", &m_label_backup_window, 150);
	m_startup_backup_delay = TextRow(m_pageClient, s, "Backup delay after system start:", &m_label_startup_backup_delay, -1,
		"min", &m_unit_startup_backup_delay);
	// Width 50 makes NewField widen it to hold five digits.
	m_local_speed = TextRow(m_pageClient, s, "Max backup speed for local network:", &m_label_local_speed, 50,
		"MBit/s", &m_unit_local_speed);
	s->Add(0, 0, 10, wxEXPAND, 5);
	FinishPage(m_pageClient, s);
}

void GUISettings::BuildInternetPage()
{
	wxBoxSizer* s = nullptr;
	m_pageInternet = NewPage(m_notebook, &s);
	m_internet_mode_enabled = BoxRow(m_pageInternet, s, "Enable backup via internet:", &m_label_internet_mode_enabled);
	m_internet_server = TextRow(m_pageInternet, s, "Internet server name/IP:", &m_label_internet_server, 150);
	m_internet_server_port = TextRow(m_pageInternet, s, "Internet server port:", &m_label_internet_server_port, 50);
	// wxTE_PASSWORD masks the typed password.
	m_internet_authkey = TextRow(m_pageInternet, s, "Internet server password:", &m_label_internet_authkey, 100,
		nullptr, nullptr, wxTE_PASSWORD);
	// Without the image part this row and its pointers are not created.
	if (HasImagePart())
		m_internet_image_backups = BoxRow(m_pageInternet, s, "Do image backups over internet:", &m_label_internet_image_backups);
	m_internet_full_file_backups = BoxRow(m_pageInternet, s, "Do full file backups over internet:",
		&m_label_internet_full_file_backups);
	m_internet_speed = TextRow(m_pageInternet, s, "Max backups speed for internet connection:", &m_label_internet_speed, 50,
		"KBit/s", &m_unit_internet_speed);
	m_internet_compress = BoxRow(m_pageInternet, s, "Compressed transfer:", &m_label_internet_compress);
	m_internet_encrypt = BoxRow(m_pageInternet, s, "Encrypted transfer:", &m_label_internet_encrypt);
	s->Add(0, 0, 10, wxEXPAND, 5);
	FinishPage(m_pageInternet, s);
}

void GUISettings::AddPages()
{
	// Order here matters only for widening and hints; the notebook's tab order is set below.
	std::vector<wxPanel*> pages = {m_pageFiles, m_pageClient, m_pageInternet};
	if (m_pageImages != nullptr)
		pages.push_back(m_pageImages);
	WidenLabels(pages);
	for (wxPanel* page : pages)
	{
		// Reapplied after widening so each page's minimum includes the wider labels.
		page->GetSizer()->SetSizeHints(page);
		page->Layout();
	}

	// false: adding selects no page; SetSelection(0) then shows the file page.
	m_notebook->AddPage(m_pageFiles, TranslateLabel("File backups"), false);
	if (m_pageImages != nullptr)
		m_notebook->AddPage(m_pageImages, TranslateLabel("Image backups"), false);
	m_notebook->AddPage(m_pageClient, TranslateLabel("Client"), false);
	m_notebook->AddPage(m_pageInternet, TranslateLabel("Internet"), false);
	m_notebook->SetSelection(0);
}

wxBoxSizer* GUISettings::BuildButtonRow()
{
	wxBoxSizer* buttons = new wxBoxSizer(wxHORIZONTAL);
	// Minimum height 50; with wxALIGN_BOTTOM the buttons sit at its foot.
	buttons->SetMinSize(wxSize(-1, 50));
	// The stretch spacer pushes both buttons to the right.
	buttons->Add(0, 0, 1, wxEXPAND, 5);
	m_ok = new wxButton(this, wxID_ANY, TranslateLabel("Ok"), wxDefaultPosition, wxDefaultSize, 0);
	m_ok->SetMinSize(wxSize(-1, 25));
	buttons->Add(m_ok, 0, wxALL | wxALIGN_BOTTOM, 5);
	m_abort = new wxButton(this, wxID_ANY, TranslateLabel("Abort"), wxDefaultPosition, wxDefaultSize, 0);
	m_abort->SetMinSize(wxSize(-1, 25));
	buttons->Add(m_abort, 0, wxALL | wxALIGN_BOTTOM, 5);
	return buttons;
}

void GUISettings::ConnectEvents()
{
	// The Active checkbox exists only with the image page.
	if (m_image_active != nullptr)
		m_image_active->Connect(wxEVT_COMMAND_CHECKBOX_CLICKED,
			wxCommandEventHandler(GUISettings::OnImageActiveToggled), nullptr, this);
	m_ok->Connect(wxEVT_COMMAND_BUTTON_CLICKED, wxCommandEventHandler(GUISettings::OnOk), nullptr, this);
	m_abort->Connect(wxEVT_COMMAND_BUTTON_CLICKED, wxCommandEventHandler(GUISettings::OnAbort), nullptr, this);
	// Abort is the Escape button and Ok the Enter button.
	UseDialogKeys(*this, m_abort, m_ok);
}

GUISettings::~GUISettings()
{
	// Disconnects exactly the connections ConnectEvents made.
	if (m_image_active != nullptr)
		m_image_active->Disconnect(wxEVT_COMMAND_CHECKBOX_CLICKED,
			wxCommandEventHandler(GUISettings::OnImageActiveToggled), nullptr, this);
	m_ok->Disconnect(wxEVT_COMMAND_BUTTON_CLICKED, wxCommandEventHandler(GUISettings::OnOk), nullptr, this);
	m_abort->Disconnect(wxEVT_COMMAND_BUTTON_CLICKED, wxCommandEventHandler(GUISettings::OnAbort), nullptr, this);
}

// Handlers only hand the event to SkipEvent.
void GUISettings::OnImageActiveToggled(wxCommandEvent& event) { SkipEvent(event); }
void GUISettings::OnOk(wxCommandEvent& event) { SkipEvent(event); }
void GUISettings::OnAbort(wxCommandEvent& event) { SkipEvent(event); }
