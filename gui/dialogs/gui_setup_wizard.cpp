/*
 * Builds the setup wizard's only page: a file-set radio group and a volume radio group, each under
 * a larger heading, with a disabled letters field indented below the last volume choice. The page
 * goes into m_pages before its widgets are made. It is then sized, the wizard centred, and
 * consecutive pages are chained so the wizard can step between them. Every handler is bound in the
 * constructor and unbound in the destructor. Each base handler only hands its event to SkipEvent,
 * so an override in a derived class, reached through the virtual call, supplies the behaviour.
 */
#include "gui/dialogs/gui_setup_wizard.h"

#include <wx/font.h>

#include "gui/dialogs/window_pattern.h"

GUISetupWizard::GUISetupWizard(const wxString& title)
{
	// Two-step construction: the default-constructed wxWizard gets its parentless window here,
	// before any page can be parented to it.
	Create(nullptr, wxID_ANY, title, wxNullBitmap, wxDefaultPosition, wxDEFAULT_DIALOG_STYLE);
	SetSizeHints(wxDefaultSize, wxDefaultSize);

	// The page is a child window of the wizard and is destroyed with it; m_pages only points to
	// it, and the destructor's clear() deletes nothing.
	wxWizardPageSimple* page = new wxWizardPageSimple(this);
	m_pages.push_back(page);

	// Headings at 13 points and choices at 10, so each group's question stands above its answers.
	const wxFont headingFont(13, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, wxEmptyString);
	const wxFont buttonFont(10, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, wxEmptyString);
	// Both helpers parent their widget to page and use the fonts by reference, so they are valid
	// only inside this constructor.
	auto heading = [&](const char* text) {
		wxStaticText* label = new wxStaticText(page, wxID_ANY, TranslateLabel(text));
		label->Wrap(-1);
		label->SetFont(headingFont);
		return label;
	};
	// wxRB_GROUP starts a new exclusive group and 0 joins the last one started, so file and volume
	// choices form two groups: picking a volume leaves the file choice as it was.
	auto button = [&](const char* text, long style) {
		wxRadioButton* radio = new wxRadioButton(page, wxID_ANY, TranslateLabel(text), wxDefaultPosition,
			wxDefaultSize, style);
		radio->SetFont(buttonFont);
		return radio;
	};

	wxBoxSizer* pageSizer = new wxBoxSizer(wxVERTICAL);

	wxBoxSizer* fileGroup = new wxBoxSizer(wxVERTICAL);
	m_fileHeading = heading("Please select the file set you want to backup:");
	fileGroup->Add(m_fileHeading, 0, wxALL, 5);
	m_fileAll = button("Backup all files except temporary, cache, system and program files (recommended)", wxRB_GROUP);
	fileGroup->Add(m_fileAll, 0, wxALL, 5);
	m_fileUserFiles = button("Backup only documents, music, pictures, movies and the desktop of all users", 0);
	fileGroup->Add(m_fileUserFiles, 0, wxALL, 5);
	m_fileManual = button("Manually select the files to backup", 0);
	fileGroup->Add(m_fileManual, 0, wxALL, 5);
	// A stretching spacer keeps the file rows at the top of their half.
	fileGroup->Add(0, 0, 1, wxEXPAND, 5);
	// Both groups take proportion 1, so each gets half of the page's extra height.
	pageSizer->Add(fileGroup, 1, wxEXPAND, 5);

	wxBoxSizer* volumeGroup = new wxBoxSizer(wxVERTICAL);
	m_volumeHeading = heading("Please select the volumes to backup:");
	volumeGroup->Add(m_volumeHeading, 0, wxALL, 5);
	m_volumeSystem = button("Backup the system volume (recommended)", wxRB_GROUP);
	volumeGroup->Add(m_volumeSystem, 0, wxALL, 5);
	m_volumeAll = button("Backup all internal disk volumes", 0);
	volumeGroup->Add(m_volumeAll, 0, wxALL, 5);
	m_volumeManual = button("Manually list the volume letters to backup:", 0);
	volumeGroup->Add(m_volumeManual, 0, wxALL, 5);
	wxBoxSizer* lettersRow = new wxBoxSizer(wxHORIZONTAL);
	// A blank label whose only job is to indent the letters field under the manual choice.
	m_indent = new wxStaticText(page, wxID_ANY, TranslateLabel("     "));
	m_indent->Wrap(-1);
	lettersRow->Add(m_indent, 0, wxALL, 5);
	// Starts disabled, matching the system-volume choice the volume group opens with.
	m_letters = new wxTextCtrl(page, wxID_ANY, TranslateLabel("C;D"));
	m_letters->Enable(false);
	lettersRow->Add(m_letters, 0, wxALL, 5);
	volumeGroup->Add(lettersRow, 1, wxEXPAND, 5);
	pageSizer->Add(volumeGroup, 1, wxEXPAND, 5);

	page->SetSizer(pageSizer);
	page->Layout();
	pageSizer->Fit(page);
	// Centred only after Fit, so the final size is used.
	CentreOnDesktop(*this);

	// With one page the loop runs zero times; Chain links each page to the next in both
	// directions.
	for (size_t i = 1; i < m_pages.size(); ++i)
		wxWizardPageSimple::Chain(m_pages[i - 1], m_pages[i]);

	Bind(wxEVT_WIZARD_CANCEL, &GUISetupWizard::OnWizardCancel, this);
	Bind(wxEVT_WIZARD_FINISHED, &GUISetupWizard::OnWizardFinished, this);
	Bind(wxEVT_WIZARD_PAGE_CHANGED, &GUISetupWizard::OnWizardPageChanged, this);
	Bind(wxEVT_WIZARD_PAGE_CHANGING, &GUISetupWizard::OnWizardPageChanging, this);
	// Passing wxID_BACKWARD limits this handler to the "< Back" button's update-UI events.
	Bind(wxEVT_UPDATE_UI, &GUISetupWizard::OnBackUpdateUI, this, wxID_BACKWARD);
	// Radio events are bound on each volume button itself; the file buttons have no handler.
	m_volumeSystem->Bind(wxEVT_RADIOBUTTON, &GUISetupWizard::OnVolumeChoice, this);
	m_volumeAll->Bind(wxEVT_RADIOBUTTON, &GUISetupWizard::OnVolumeChoice, this);
	m_volumeManual->Bind(wxEVT_RADIOBUTTON, &GUISetupWizard::OnVolumeChoice, this);
}

GUISetupWizard::~GUISetupWizard()
{
	// Each Unbind repeats its Bind's arguments, id included, or the connection stays; the radio
	// buttons still exist here because the base window destroys its children later.
	Unbind(wxEVT_WIZARD_CANCEL, &GUISetupWizard::OnWizardCancel, this);
	Unbind(wxEVT_WIZARD_FINISHED, &GUISetupWizard::OnWizardFinished, this);
	Unbind(wxEVT_WIZARD_PAGE_CHANGED, &GUISetupWizard::OnWizardPageChanged, this);
	Unbind(wxEVT_WIZARD_PAGE_CHANGING, &GUISetupWizard::OnWizardPageChanging, this);
	Unbind(wxEVT_UPDATE_UI, &GUISetupWizard::OnBackUpdateUI, this, wxID_BACKWARD);
	m_volumeSystem->Unbind(wxEVT_RADIOBUTTON, &GUISetupWizard::OnVolumeChoice, this);
	m_volumeAll->Unbind(wxEVT_RADIOBUTTON, &GUISetupWizard::OnVolumeChoice, this);
	m_volumeManual->Unbind(wxEVT_RADIOBUTTON, &GUISetupWizard::OnVolumeChoice, this);
	m_pages.clear();
}

// These bodies run only when a derived class does not override the handler.
void GUISetupWizard::OnWizardCancel(wxWizardEvent& event) { SkipEvent(event); }
void GUISetupWizard::OnWizardFinished(wxWizardEvent& event) { SkipEvent(event); }
void GUISetupWizard::OnWizardPageChanged(wxWizardEvent& event) { SkipEvent(event); }
void GUISetupWizard::OnWizardPageChanging(wxWizardEvent& event) { SkipEvent(event); }
void GUISetupWizard::OnBackUpdateUI(wxUpdateUIEvent& event) { SkipEvent(event); }
void GUISetupWizard::OnVolumeChoice(wxCommandEvent& event) { SkipEvent(event); }
