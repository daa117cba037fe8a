/*
 * Builds the status window: empty labels except the Internet caption, and a gauge. They are
 * stacked in rows: job line, estimate, gauge, last backup, servers, a spacer, Internet status.
 * Their texts are set by other code afterwards.
 */
#include "gui/dialogs/gui_status.h"

#include "gui/dialogs/window_pattern.h"

namespace
{
	wxStaticText* MakeLabel(wxWindow* parent, const wxString& text)
	{
		// Wrap(-1) turns wrapping off, so a label grows with its text instead of breaking lines.
		wxStaticText* label = new wxStaticText(parent, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, 0);
		label->Wrap(-1);
		return label;
	}

	// One row of labels, stretched across the window.
	void AddRow(wxBoxSizer* outer, std::initializer_list<wxStaticText*> labels)
	{
		wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
		// Labels sit left to right in the given order.
		for (wxStaticText* label : labels)
			row->Add(label, 0, wxALL, 5);
		outer->Add(row, 0, wxEXPAND, 5);
	}
}

GUIStatus::GUIStatus(const wxString& title)
	: wxDialog(nullptr, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE, "dialog")
{
	SetSizeHints(wxDefaultSize, wxDefaultSize);

	statusLabel = MakeLabel(this, wxEmptyString);
	etaLabel = MakeLabel(this, wxEmptyString);
	progressGauge = new wxGauge(this, wxID_ANY, 100, wxDefaultPosition, wxDefaultSize, wxGA_HORIZONTAL);
	// The 500-pixel minimum keeps the window wide although the labels start empty, so the Fit
	// below gives a usable width.
	progressGauge->SetMinSize(wxSize(500, -1));
	serversCaption = MakeLabel(this, wxEmptyString);
	serversLabel = MakeLabel(this, wxEmptyString);
	spacerLabel = MakeLabel(this, wxEmptyString);
	internetCaption = MakeLabel(this, TranslateLabel("Internet connection status:"));
	internetStatusLabel = MakeLabel(this, wxEmptyString);
	lastBackupLabel = MakeLabel(this, wxEmptyString);

	wxBoxSizer* outer = new wxBoxSizer(wxVERTICAL);
	AddRow(outer, {statusLabel});
	AddRow(outer, {etaLabel});
	outer->Add(progressGauge, 0, wxALL, 5);
	// The last-backup line sits above the servers, not in member order.
	AddRow(outer, {lastBackupLabel});
	AddRow(outer, {serversCaption, serversLabel});
	outer->Add(spacerLabel, 0, wxALL, 5);
	AddRow(outer, {internetCaption, internetStatusLabel});

	SetSizer(outer);
	Layout();
	outer->Fit(this);
	CentreOnDesktop(*this);
	// No Ok or Abort button is given; Escape closes the window.
	UseDialogKeys(*this, nullptr, nullptr);
}
